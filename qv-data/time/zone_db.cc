/*
 * Reads the installed time-zone database: the list of names once, and each zone's compiled file
 * when it is first asked for. A name's position in the sorted list is its id, which find() returns
 * and zone() takes. zone() reads the file and hands the bytes to parse_tzif(), whose ZoneData then
 * answers offset_at() from the table, or from the footer rule past the last transition. Loaded
 * data stays in memory for the life of the process, so pointers to it can be kept.
 */
#include "qv-data/time/zone_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qv::time {
namespace {

constexpr const char* kZoneDir = "/usr/share/zoneinfo";
// The limit of 1 MiB applies to the name list as well as to the zone files; a larger file counts
// as unreadable.
constexpr off_t kMaxZoneFile = 1 << 20;

// Reads a whole regular file; O_NONBLOCK so that a FIFO cannot hang us.
std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the same file that is read next.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxZoneFile) {
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // read() may return less than asked for. A file that ends early or fails midway gives none
    // instead of a partial text.
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == data.size()) out = std::move(data);
  }
  ::close(fd);
  return out;
}

// Zone ("Z name ...") and link ("L target name") lines of the compact source.
std::vector<std::string> read_name_list() {
  std::vector<std::string> names;
  auto text = read_small_file(std::string(kZoneDir) + "/tzdata.zi");
  if (!text) return names;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    std::string_view name;
    // Lines of other kinds leave the name empty and are passed over.
    if (line.starts_with("Z ")) {
      line.remove_prefix(2);
      name = line.substr(0, line.find(' '));
    } else if (line.starts_with("L ")) {
      line.remove_prefix(2);
      auto sp = line.find(' ');
      if (sp == std::string_view::npos) continue;
      line.remove_prefix(sp + 1);
      name = line.substr(0, line.find(' '));
    }
    if (!name.empty()) names.emplace_back(name);
  }
  // find() searches by halves and needs this order, and removing duplicates gives a name a single
  // id.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::int64_t be(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  // A four-byte value has to be narrowed first to get its sign: FF FF B9 B0 is 4294949296 unsigned
  // and -18000 as an offset.
  if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::int32_t ZoneData::offset_at(std::int64_t t) const {
  if (!transitions.empty() && t < transitions.front()) return offset_before;
  if (transitions.empty() || t > transitions.back()) return footer ? footer->offset_at(t) : offset_after;
  // upper_bound finds the first transition after t, and the one before it is in force. With
  // transitions 100 and 200, t = 100 gives index 1 - 1 = 0, and t = 200 gives 2 - 1 = 1. The
  // transitions must be in ascending order.
  auto it = std::upper_bound(transitions.begin(), transitions.end(), t);
  return offsets[static_cast<std::size_t>(it - transitions.begin()) - 1];
}

std::optional<ZoneData> parse_tzif(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  struct Counts {
    std::int64_t isut, isstd, leap, time, type, chars;
  };
  auto header = [&](std::size_t at, Counts& c) {
    if (size < at + 44 || std::memcmp(data + at, "TZif", 4) != 0) return false;
    const unsigned char* p = data + at + 20;
    c = {be(p, 4), be(p + 4, 4), be(p + 8, 4), be(p + 12, 4), be(p + 16, 4), be(p + 20, 4)};
    // A transition names its type in one byte, hence at most 256 types. With four-byte counts and
    // these limits the sums in block_size() stay far within 64 bits.
    return c.isut >= 0 && c.isstd >= 0 && c.leap >= 0 && c.time >= 0 && c.type >= 1 && c.chars >= 0 &&
           c.type <= 256 && c.time <= 1 << 20;
  };
  auto block_size = [](const Counts& c, int time_bytes) {
    return c.time * time_bytes + c.time + c.type * 6 + c.chars + c.leap * (time_bytes + 4) + c.isstd + c.isut;
  };

  Counts c{};
  if (!header(0, c)) return std::nullopt;
  char version = static_cast<char>(data[4]);
  std::size_t at = 44;
  int time_bytes = 4;
  // From version 2 on, the data comes twice: a first block with four-byte times, skipped here, and
  // a second header and block with eight-byte times. The second header replaces the counts of the
  // first.
  if (version >= '2') {
    at += static_cast<std::size_t>(block_size(c, 4));
    if (!header(at, c)) return std::nullopt;
    at += 44;
    time_bytes = 8;
  }
  std::size_t block = static_cast<std::size_t>(block_size(c, time_bytes));
  // This has to come before the pointers below are read, as they trust the counts.
  if (size < at + block) return std::nullopt;

  const unsigned char* times = data + at;
  const unsigned char* idx = times + c.time * time_bytes;
  const unsigned char* types = idx + c.time;
  std::vector<std::int32_t> type_offset(static_cast<std::size_t>(c.type));
  std::vector<bool> type_dst(static_cast<std::size_t>(c.type));
  for (std::int64_t i = 0; i < c.type; ++i) {
    type_offset[i] = static_cast<std::int32_t>(be(types + 6 * i, 4));
    type_dst[i] = types[6 * i + 4] != 0;
  }

  ZoneData z;
  z.transitions.reserve(static_cast<std::size_t>(c.time));
  z.offsets.reserve(static_cast<std::size_t>(c.time));
  for (std::int64_t i = 0; i < c.time; ++i) {
    if (idx[i] >= c.type) return std::nullopt;
    z.transitions.push_back(be(times + i * time_bytes, time_bytes));
    z.offsets.push_back(type_offset[idx[i]]);
  }
  // Before the first transition: the first standard-time type, as zoneinfo does.
  z.offset_before = z.offsets.empty() ? type_offset[0] : z.offsets.front();
  for (std::size_t i = 0; i < type_dst.size(); ++i) {
    if (!type_dst[i]) {
      z.offset_before = type_offset[i];
      break;
    }
  }
  z.offset_after = z.offsets.empty() ? type_offset.back() : z.offsets.back();

  if (version >= '2') {
    std::size_t f = at + block;
    // The footer stands between two newlines. If it is empty or does not parse, the zone still
    // loads, and offset_after serves past the last transition.
    if (f < size && data[f] == '\n') {
      auto end = bytes.find('\n', f + 1);
      if (end != std::string_view::npos && end > f + 1) z.footer = PosixTz::parse(bytes.substr(f + 1, end - f - 1));
    }
  }
  return z;
}

// A once_flag can be neither copied nor moved, so the vector holds pointers to slots and not the
// slots themselves.
struct ZoneDb::Slot {
  std::once_flag once;
  std::optional<ZoneData> data;
};

ZoneDb::ZoneDb() : names_(read_name_list()) {
  slots_.reserve(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) slots_.push_back(new Slot);
}

const ZoneDb& ZoneDb::instance() {
  static const ZoneDb* db = new ZoneDb;
  return *db;
}

std::optional<std::uint32_t> ZoneDb::find(std::string_view name) const {
  auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it == names_.end() || *it != name) return std::nullopt;
  return static_cast<std::uint32_t>(it - names_.begin());
}

const ZoneData* ZoneDb::zone(std::uint32_t id) const {
  if (id >= slots_.size()) return nullptr;
  Slot& s = *slots_[id];
  // Threads asking for the same zone wait for one load, while other zones load independently. A
  // failed load is remembered too: later calls return null without opening the file again.
  std::call_once(s.once, [&] {
    // The name is one of the database's own, so this path stays inside the zone folder.
    if (auto bytes = read_small_file(std::string(kZoneDir) + "/" + names_[id])) s.data = parse_tzif(*bytes);
  });
  return s.data ? &*s.data : nullptr;
}

}  // namespace qv::time
