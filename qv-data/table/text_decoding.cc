/*
 * Turns a CSV file's raw bytes into checked UTF-8 text or an error that names the file.
 * decode_csv_bytes chooses by the leading bytes: UTF-16 is converted by decode_text into the
 * caller's storage, and UTF-8 is checked in place and returned without a copy. The resulting view
 * is good only as long as the storage or the input bytes it points into.
 */
#include "qv-data/table/text_decoding.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qv-data/table/parallel.h"
#include "qv-sys/utf8.h"

namespace qv::table {

std::size_t first_invalid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    // Eight ASCII bytes at a time: the common case for price files.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII; the mask is the same for each
      // byte, so the machine's byte order does not matter.
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const sys::Utf8Sequence seq = sys::utf8_sequence(bytes, i);
    if (!seq.valid()) return i;
    i += seq.length;
  }
  return std::string_view::npos;
}

namespace {

// Large texts are checked in pieces side by side, each cut moved past
// continuation bytes so that no sequence is split.
std::size_t first_invalid_utf8_parallel(std::string_view bytes) {
  constexpr std::size_t kPiece = 8 << 20;
  if (bytes.size() < 2 * kPiece) return first_invalid_utf8(bytes);
  std::vector<std::size_t> cuts{0};
  while (cuts.back() + kPiece < bytes.size()) {
    std::size_t at = cuts.back() + kPiece;
    // A valid sequence has at most three continuation bytes, so three steps are enough to leave it
    // whole in the earlier piece.
    for (int k = 0; k < 3 && at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; ++k) ++at;
    cuts.push_back(at);
  }
  cuts.push_back(bytes.size());
  std::vector<std::size_t> found(cuts.size() - 1, std::string_view::npos);
  // Each piece writes only its own slot, so the workers need no lock, and reading the slots in
  // order gives the earliest bad byte whichever piece finishes first.
  sys::parallel_for(found.size(), sys::parallel_workers(), [&](std::size_t i) {
    auto bad = first_invalid_utf8(bytes.substr(cuts[i], cuts[i + 1] - cuts[i]));
    if (bad != std::string_view::npos) found[i] = cuts[i] + bad;
  });
  for (auto f : found)
    if (f != std::string_view::npos) return f;
  return std::string_view::npos;
}

}  // namespace

DataResult<std::string> decode_text(std::string_view bytes, bool little_endian, std::string_view path) {
  // The two-byte mark must be there, as remove_prefix may not take more than the view holds.
  bytes.remove_prefix(2);
  if (bytes.size() % 2) return error::value(fmt::format("{} is not valid UTF-16 (odd byte count)", path));
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto unit = [&](std::size_t i) -> char32_t {
    return little_endian ? (p[i] | (p[i + 1] << 8)) : ((p[i] << 8) | p[i + 1]);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate at the very end gets 0 as its partner, which the range test refuses.
      char32_t low = i + 2 < bytes.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF)
        return error::value(fmt::format("{} is not valid UTF-16; save it as CSV UTF-8", path));
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      sys::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return error::value(fmt::format("{} is not valid UTF-16; save it as CSV UTF-8", path));
    } else {
      sys::append_utf8(out, u);
    }
  }
  return out;
}

DataResult<std::string_view> decode_csv_bytes(std::string_view bytes, std::string_view path, std::string& storage) {
  std::string_view text;
  // Tested before UTF-16, because FF FE 00 00 also begins with the UTF-16 mark FF FE. The explicit
  // length keeps the NUL bytes, at which a plain literal would end.
  if (bytes.size() >= 4 && (bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4)) ||
                            bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4)))) {
    return error::value(fmt::format("{} is UTF-32; UTF-32 is not supported; save it as CSV UTF-8.", path));
  }
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    auto decoded = decode_text(bytes, bytes[0] == '\xFF', path);
    if (!decoded) return std::unexpected(decoded.error());
    storage = std::move(*decoded);
    text = storage;
  } else {
    // NUL is valid UTF-8, so the check below would let it through.
    if (contains_byte(bytes, '\0'))
      return error::value(fmt::format(
          "{} has NUL bytes; it looks like UTF-16 without a byte-order mark. Save it as CSV UTF-8.", path));
    if (auto bad = first_invalid_utf8_parallel(bytes); bad != std::string_view::npos) {
      auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bad), '\n');
      return error::value(fmt::format(
          "{} is not UTF-8 (line {}; looks like Windows-1252 / Excel ANSI); save it as CSV UTF-8.", path, line));
    }
    text = bytes;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

}  // namespace qv::table
