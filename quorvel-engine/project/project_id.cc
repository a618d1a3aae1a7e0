/*
 * Reads the project's id from a small JSON file, or makes an id and puts the file in place without
 * overwriting one made meanwhile. project_id loops over the file's state: a file that parses wins,
 * a damaged one is given time while it is young and is then unlinked, and a missing one leads to
 * new_project_id and create_id_file. Losing the race to create sends the loop back to read the
 * winner's file and adopt its id. Clock, random bytes and the rename go through sys::os(), which a
 * test can swap.
 */
#include "quorvel-engine/project/project_id.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-py/fs/beneath_error.h"
#include "qv-py/fs/beneath_read.h"
#include "qv-py/fs/beneath_write.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/os.h"

namespace qv::tier {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxFileBytes = 4096;
// The waits add up to about one second (40 times 25 ms), so they can run out before a file just
// written reaches the two-second age.
constexpr int kMaxWaits = 40;
constexpr auto kWaitStep = std::chrono::milliseconds(25);
constexpr auto kYoung = std::chrono::seconds(2);

bool valid_id(std::string_view id) { return sys::is_lower_hex(id, 32); }

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 of `data` under the key (k0, k1).
uint64_t siphash13(uint64_t k0, uint64_t k1, const uint8_t* data, size_t len) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  // Whole 8-byte words go in first, little-endian, and the tail shares its word with the low byte
  // of the length. For the 21 bytes of new_project_id, whole is 16, five bytes remain, and last
  // carries 21 in its top byte.
  size_t whole = len - len % 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= uint64_t{data[i + k]} << (8 * k);
    v3 ^= m, round(), v0 ^= m;
  }
  uint64_t last = uint64_t{len & 0xff} << 56;
  for (size_t k = 0; k < len % 8; ++k) last |= uint64_t{data[whole + k]} << (8 * k);
  v3 ^= last, round(), v0 ^= last;
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The errno of the random source when it fails.
std::expected<std::array<uint64_t, 2>, int> random_key() {
  std::array<uint64_t, 2> key{};
  if (auto r = sys::os().random_bytes({reinterpret_cast<unsigned char*>(key.data()), sizeof key}); !r)
    return std::unexpected(r.error());
  return key;
}

ProjectIdError io_refusal(const fs::path& file, const std::string& text) {
  return {false, fmt::format("{}: {}", file.string(), text), file.string()};
}

// Writes the file through a synced temporary that is linked into place only
// when no file of that name exists; EEXIST means another engine was first.
std::expected<void, beneath::SysError> create_id_file(const fs::path& file, const std::string& text) {
  int dir = open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(beneath::last_error());
  sys::Fd dir_fd(dir);
  auto temp = beneath::create_temp(dir);
  if (!temp) return std::unexpected(temp.error());
  auto fail = [&](beneath::SysError e) -> std::expected<void, beneath::SysError> {
    unlinkat(dir, temp->name.c_str(), 0);
    return std::unexpected(e);
  };
  if (auto w = beneath::write_all(temp->file.get(), text); !w) return fail(w.error());
  if (auto s = beneath::full_sync(temp->file.get()); !s) return fail(s.error());
  temp->file.reset();
  // With RENAME_NOREPLACE an existing name gives EEXIST, where a plain rename would silently
  // replace the other engine's id. The text is complete and synced before this point, so the name
  // does not appear over a half-written file.
  if (auto moved = sys::os().rename_at(dir, temp->name.c_str(), dir, file.filename().c_str(), RENAME_NOREPLACE);
      !moved)
    return fail(beneath::SysError::from_errno(moved.error()));
  beneath::sync_dir(dir);
  return {};
}

bool young(const struct stat& st) {
  auto now = sys::os().wall_clock().time_since_epoch();
  auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  auto age = now - mtime;
  // A modification time in the future gives a negative age and counts as old, so a clock that was
  // set back does not cause waiting.
  return age >= decltype(age)::zero() && age < kYoung;
}

std::string read_small(const fs::path& file) {
  // The file may have changed since the caller's lstat: O_NOFOLLOW makes a link fail to open, and
  // O_NONBLOCK keeps a FIFO from blocking.
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  sys::Fd held(fd);
  // Asking for one byte more than the limit tells a file of exactly 4096 bytes, which is accepted,
  // from a longer one. Failures come back as empty text, which the caller treats as damage.
  auto bytes = beneath::read_up_to(fd, kMaxFileBytes + 1);
  if (!bytes || bytes->size() > kMaxFileBytes) return {};
  return *bytes;
}

}  // namespace

std::string parse_project_file(std::string_view text) {
  auto value = json::read(text);
  if (!value) return {};
  std::string id;
  if (value->is_array()) {
    const auto& items = value->as_array();
    if (items.size() != 1 || !items[0].is_string()) return {};
    id = items[0].as_string();
  } else if (!json::Record("ProjectFile").required("id", id).read(*value)) {
    return {};
  }
  return valid_id(id) ? id : std::string();
}

std::expected<std::string, int> new_project_id() {
  auto now = sys::os().wall_clock().time_since_epoch();
  auto ns = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Bytes 0 to 15 hold the time, 16 to 19 the process id and byte 20 the half's number. Each half
  // draws its own key and prints its 64-bit hash as 16 zero-padded digits, so the two make the 32
  // that valid_id wants.
  uint8_t input[21] = {};
  auto wide = static_cast<unsigned __int128>(ns);
  for (int i = 0; i < 16; ++i) input[i] = static_cast<uint8_t>(wide >> (8 * i));
  auto pid = static_cast<uint32_t>(getpid());
  for (int i = 0; i < 4; ++i) input[16 + i] = static_cast<uint8_t>(pid >> (8 * i));
  std::string id;
  for (uint8_t half = 0; half < 2; ++half) {
    input[20] = half;
    auto key = random_key();
    if (!key) return std::unexpected(key.error());
    id += fmt::format("{:016x}", siphash13((*key)[0], (*key)[1], input, sizeof input));
  }
  return id;
}

std::expected<std::string, ProjectIdError> project_id(const fs::path& root) {
  const fs::path file = root / ".quorvel" / "project.json";
  int waits = 0, clashes = 0;
  for (;;) {
    // The first EEXIST leads to another look at the file; the second ends the call, so a file that
    // keeps coming and going cannot hold the loop.
    if (clashes >= 2) return std::unexpected(io_refusal(file, "the project id kept changing"));
    struct stat st;
    if (lstat(file.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode))
        return std::unexpected(
            ProjectIdError{true, fmt::format("{} must be a plain file (not a link)", file.string()), file.string()});
      if (static_cast<uint64_t>(st.st_size) <= kMaxFileBytes) {
        std::string id = parse_project_file(read_small(file));
        if (!id.empty()) return id;
      }
      // A damaged file this young may still be in the middle of being written, so it gets another
      // look before it is removed. waits is not reset between turns, which bounds the total delay.
      if (young(st) && waits < kMaxWaits) {
        std::this_thread::sleep_for(kWaitStep);
        ++waits;
        continue;
      }
      // ENOENT is no failure here: the file is already gone, which is what the creation below
      // needs.
      if (unlink(file.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(io_refusal(file, beneath::last_error().text()));
    } else if (errno != ENOENT) {
      return std::unexpected(io_refusal(file, beneath::last_error().text()));
    }
    auto id = new_project_id();
    if (!id) return std::unexpected(io_refusal(file, beneath::SysError::from_errno(id.error()).text()));
    auto made = create_id_file(file, json::write(json::Object{{"id", *id}}));
    if (made) return *id;
    if (made.error().os_code == EEXIST) {
      ++clashes;
      continue;
    }
    return std::unexpected(io_refusal(file, made.error().text()));
  }
}

}  // namespace qv::tier
