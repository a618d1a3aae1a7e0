/*
 * Splits CSV text into fields and records, using a byte loop that understands quotes and the
 * byte-order mark, and a faster loop that reads eight bytes at a time for quote-free text. Both
 * add a record's fields first and then close it with end_record, which fixes where the record
 * ends. read_records cuts a large quote-free chunk at line breaks, reads the pieces in parallel
 * with the byte loop and joins them in text order. Fields stay views throughout, so joining moves
 * vectors and list nodes and leaves the text where it is.
 */
#include "qv-data/table/csv_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "qv-data/table/parallel.h"

namespace qv::table {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Price files run to about eight bytes a field and fifty a record; the
// vectors grow past this when a file is denser.
void reserve_for(Records& out, std::size_t bytes) {
  // Limits the up-front reservation for a huge chunk to 67108864 entries per vector. A 4 MiB
  // stretch reserves 699066 fields and 104873 records.
  constexpr std::size_t kReserveCap = std::size_t{1} << 26;
  out.reserve(std::min(kReserveCap, bytes / 6 + 16), std::min(kReserveCap, bytes / 40 + 16));
}

static_assert(std::endian::native == std::endian::little, "the byte scan reads words low byte first");

// High bit set in each byte of x equal to the byte of `pattern`; exact for
// the lowest such byte, which is all the scan uses.
std::uint64_t equal_bytes(std::uint64_t x, std::uint64_t pattern) {
  // A matching byte becomes 0 in y, and subtracting 1 from it sets its high bit; `& ~y` discards
  // bytes whose high bit was set already. The borrow can also mark a 0x01 byte just above a match:
  // searching for ',' in ",-" marks both. False marks therefore lie only above a true one.
  std::uint64_t y = x ^ pattern;
  return (y - 0x0101010101010101ULL) & ~y & 0x8080808080808080ULL;
}

}  // namespace

void Records::reserve(std::size_t fields, std::size_t records) {
  parts_.back().fields.reserve(fields);
  // One entry more than there are records, because starts opens with a 0.
  parts_.back().starts.reserve(records + 1);
  parts_.back().quoted.reserve(records);
}

void Records::end_record(bool quoted) {
  Part& p = parts_.back();
  p.quoted.push_back(quoted);
  // The end of this record is also the start of the next. Records of 2 and 3 fields leave starts
  // at 0, 2, 5, so record 1 is fields 2 to 4.
  p.starts.push_back(p.fields.size());
  ++total_;
}

void Records::replace_first_field(std::size_t record, std::string_view f) {
  auto [p, k] = locate(record);
  // locate returns a pointer to const, so the part's index is worked out from it to reach the
  // writable part. The caller keeps the text behind `f` alive, for instance through own().
  parts_[static_cast<std::size_t>(p - parts_.data())].fields[p->starts[k]] = f;
}

std::pair<const Records::Part*, std::size_t> Records::locate_slow(std::size_t i) const {
  // Finds the first part that begins after i; the one before it holds i. With parts beginning at
  // 0, 100 and 250, record 100 is position 0 of the second. The first part begins at 0, so `it -
  // 1` is valid.
  auto it = std::upper_bound(parts_.begin(), parts_.end(), i, [](std::size_t v, const Part& p) { return v < p.first; });
  const Part& p = *(it - 1);
  return {&p, i - p.first};
}

void Records::append(Records&& other) {
  for (auto& part : other.parts_) {
    if (part.quoted.empty()) continue;
    part.first = total_;
    total_ += part.quoted.size();
    // Taking over an empty first part, like skipping empty ones above, lets a single-part result
    // keep the direct path in locate.
    if (parts_.size() == 1 && parts_[0].quoted.empty()) {
      parts_[0] = std::move(part);
    } else {
      parts_.push_back(std::move(part));
    }
  }
  // Splicing relinks the nodes without moving the strings, so views into them hold, even for short
  // strings stored inside the string object.
  owned_.splice(owned_.end(), other.owned_);
}

void Records::clear() {
  // Drops the later parts but keeps the first one's vectors and their capacity. Clearing owned_
  // below ends the life of rebuilt fields, so views taken from earlier records must no longer be
  // used.
  parts_.resize(1);
  Part& p = parts_[0];
  p.first = 0;
  p.fields.clear();
  p.starts.assign(1, 0);
  p.quoted.clear();
  total_ = 0;
  owned_.clear();
}

DataResult<Records> read_record_stretch(std::string_view chunk, std::size_t begin, char delim, RecordSwitches sw,
                                        std::string_view path) {
  Records out;
  if (auto failure = read_record_stretch_into(out, chunk, begin, delim, sw, path)) return std::unexpected(*failure);
  return out;
}

std::optional<DataError> read_record_stretch_into(Records& out, std::string_view chunk, std::size_t begin, char delim,
                                                  RecordSwitches sw, std::string_view path) {
  out.clear();
  const bool leading_bom = begin == 0 && chunk.starts_with(kBom);
  // A mark alone on its line would vanish, since the loop below starts after it and skips the line
  // break as blank. It is stored as a record of its own here.
  if (sw.keep_bom && leading_bom && (chunk.size() == 3 || chunk[3] == '\n' || chunk[3] == '\r')) {
    out.add_field(kBom);
    out.end_record(false);
  }
  std::size_t pos = leading_bom ? 3 : begin;
  const std::size_t n = chunk.size();
  const char* s = chunk.data();
  // The bytes that end an unquoted run: the delimiter, line breaks, a quote.
  std::array<bool, 256> stops{};
  for (char c : {delim, '\n', '\r', '"'}) stops[static_cast<unsigned char>(c)] = true;
  reserve_for(out, n - pos);
  // A nonzero size means the mark has already been stored as its own record and must not be added
  // again.
  bool bom_pending = sw.keep_bom && leading_bom && out.size() == 0;
  while (pos < n) {
    // Lines with nothing on them make no record.
    if (s[pos] == '\n' || s[pos] == '\r') {
      ++pos;
      continue;
    }
    bool quoted_mark = false, text_after_quote = false, open_at_end = false;
    // One field a turn. After a delimiter the loop runs again even at the end of the text, so "d,"
    // gives "d" and an empty field.
    for (;;) {
      std::size_t start = pos;
      std::string_view field;
      if (pos < n && s[pos] == '"') {
        quoted_mark = true;
        std::size_t p = pos + 1;
        std::string rebuilt;
        bool needs_rebuild = false;
        std::size_t seg = p;
        bool closed = false;
        while (p < n) {
          const void* q = std::memchr(s + p, '"', n - p);
          if (!q) {
            p = n;
            break;
          }
          p = static_cast<const char*>(q) - s;
          if (p + 1 < n && s[p + 1] == '"') {
            needs_rebuild = true;
            // For "b""c" in quotes this appends b and one quote, then seg moves on to c, which is
            // appended once the closing quote is found.
            rebuilt.append(s + seg, p + 1 - seg);  // keeps one quote of the pair
            p += 2;
            seg = p;
            continue;
          }
          closed = true;
          break;
        }
        if (!closed) {
          // The field takes the rest of the text, delimiters and line breaks included; whether
          // that is an error is decided after the record is closed.
          open_at_end = true;
          if (needs_rebuild) {
            rebuilt.append(s + seg, n - seg);
            field = out.own(std::move(rebuilt));
          } else {
            field = std::string_view(s + seg, n - seg);
          }
          pos = n;
        } else {
          std::size_t after = p + 1;
          std::size_t tail_end = after;
          while (tail_end < n && s[tail_end] != delim && s[tail_end] != '\n' && s[tail_end] != '\r') ++tail_end;
          if (tail_end > after) text_after_quote = true;
          // A field in one piece stays a view into the chunk. Text after the closing quote is
          // joined on, so "ab" followed by c becomes abc, which needs a string of its own.
          if (needs_rebuild || tail_end > after) {
            rebuilt.append(s + seg, p - seg);
            rebuilt.append(s + after, tail_end - after);
            field = out.own(std::move(rebuilt));
          } else {
            field = std::string_view(s + seg, p - seg);
          }
          pos = tail_end;
        }
      } else {
        std::size_t p = pos;
        for (;;) {
          while (p < n && !stops[static_cast<unsigned char>(s[p])]) ++p;
          if (p < n && s[p] == '"') {
            quoted_mark = true;  // a quote inside a field is an ordinary character
            ++p;
            continue;
          }
          break;
        }
        field = std::string_view(s + start, p - start);
        pos = p;
      }
      out.add_field(field);
      if (pos < n && s[pos] == delim) {
        ++pos;
        continue;
      }
      break;
    }
    // The record ends at LF, CR or CR LF.
    if (pos < n && s[pos] == '\r') {
      ++pos;
      if (pos < n && s[pos] == '\n') ++pos;
    } else if (pos < n && s[pos] == '\n') {
      ++pos;
    }
    out.end_record(quoted_mark);

    // Tested before text_after_quote, so an open quote wins when a record has both flaws. On
    // failure `out` still holds the records read so far, including this one.
    if (open_at_end && (sw.open_quote_check || sw.strict_quotes)) {
      return DataError::parse(
          fmt::format("Error tokenizing data in {}: {} (a quote is still open at the end of the file)", path,
                      sw.strict_quotes ? "unexpected end of data" : "EOF inside string"));
    }
    if (text_after_quote && sw.strict_quotes) {
      return DataError::parse(fmt::format("Error tokenizing data in {}: '{}' expected after '\"'", path, delim));
    }
    // The mark is put back only after the record is cut, so that a quote right behind it still
    // opens a quoted field.
    if (bom_pending) {
      auto first = out.record(out.size() - 1)[0];
      out.replace_first_field(out.size() - 1, out.own(std::string(kBom) + std::string(first)));
      bom_pending = false;
    }
  }
  return std::nullopt;
}

void read_plain_stretch_into(Records& out, std::string_view chunk, std::size_t begin, char delim) {
  out.clear();
  const std::size_t n = chunk.size();
  const char* s = chunk.data();
  reserve_for(out, n - begin);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t d = kOnes * static_cast<unsigned char>(delim), lf = kOnes * '\n', cr = kOnes * '\r';
  // The first delimiter or line break at or after p, eight bytes a step.
  auto stop = [&](std::size_t p) {
    // Whole words are read only while eight bytes remain, so nothing past the chunk is touched;
    // the loop below finishes the tail. The lowest hit is exact in each mask and so in their
    // union. A match in the third byte sets bit 23, and 23 >> 3 is 2.
    for (; p + 8 <= n; p += 8) {
      std::uint64_t w;
      std::memcpy(&w, s + p, 8);
      if (std::uint64_t hit = equal_bytes(w, d) | equal_bytes(w, lf) | equal_bytes(w, cr))
        return p + static_cast<std::size_t>(std::countr_zero(hit) >> 3);
    }
    while (p < n && s[p] != delim && s[p] != '\n' && s[p] != '\r') ++p;
    return p;
  };
  std::size_t pos = begin;
  while (pos < n) {
    // Lines with nothing on them make no record.
    if (s[pos] == '\n' || s[pos] == '\r') {
      ++pos;
      continue;
    }
    for (;;) {
      std::size_t p = stop(pos);
      out.add_field(std::string_view(s + pos, p - pos));
      pos = p;
      if (pos < n && s[pos] == delim) {
        ++pos;
        continue;
      }
      break;
    }
    if (pos < n && s[pos] == '\r') {
      ++pos;
      if (pos < n && s[pos] == '\n') ++pos;
    } else if (pos < n) {
      // Only LF can stand here, as stop() halts at nothing else and the delimiter and CR are
      // already handled.
      ++pos;
    }
    out.end_record(false);
  }
}

std::vector<std::size_t> line_cuts(std::string_view text, std::size_t piece) {
  std::vector<std::size_t> cuts{0};
  while (cuts.back() + piece < text.size()) {
    std::size_t at = cuts.back() + piece;
    while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    if (at >= text.size()) break;
    // A cut may fall between CR and LF; the next stretch then skips the LF as a blank line.
    // "ab\ncd\nef\n" with piece 4 gives 0, 6, 9. If the break found is the last byte, the final
    // stretch is empty.
    cuts.push_back(at + 1);
  }
  cuts.push_back(text.size());
  return cuts;
}

DataResult<Records> read_records(std::string_view chunk, char delim, RecordSwitches sw, std::string_view path) {
  // Without any double quote every line break ends a record, so a large chunk
  // can be cut at line breaks and its pieces read side by side.
  constexpr std::size_t kPiece = 4 << 20;
  if (chunk.size() < 2 * kPiece || contains_byte(chunk, '"'))
    return read_record_stretch(chunk, 0, delim, sw, path);
  auto cuts = line_cuts(chunk, kPiece);
  std::vector<DataResult<Records>> pieces(cuts.size() - 1);
  sys::parallel_for(pieces.size(), sys::parallel_workers(), [&](std::size_t i) {
    // The view still starts at the chunk's front and only its end is cut, so begin is 0 for the
    // first piece alone and the mark rules apply once. Workers write separate slots and need no
    // lock.
    pieces[i] = read_record_stretch(chunk.substr(0, cuts[i + 1]), cuts[i], delim, sw, path);
  });
  for (const auto& p : pieces)
    if (!p) return std::unexpected(p.error());
  Records out = std::move(*pieces[0]);
  // Appending in text order is what keeps the record numbers right.
  for (std::size_t i = 1; i < pieces.size(); ++i) out.append(std::move(*pieces[i]));
  return out;
}

}  // namespace qv::table
