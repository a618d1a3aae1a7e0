/*
 * Builds the texts whose digests identify a trial and its returns, and computes a run's metrics. A
 * trial digest covers a four-part list that holds the sorted parameter text and, when given, the
 * returns hash, so a change in either text carries through to the trial key. The exact bytes are
 * the contract: another space, order or number format gives another digest for the same run. The
 * parameter and trial texts put a space after each comma, while the index description has none.
 * The only state kept between calls is a pair of per-thread buffers, cleared before each use.
 */
#include "qv-journal/journal/journal_keys.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "qv-journal/store/chain_hash.h"
#include "qv-json/pyjson_writer.h"
#include "qv-json/writer.h"

namespace qv {

namespace {

using pyjson::PyJson;

// Declared ahead because this and first_repeat_in call each other to walk nested values.
std::optional<std::string> first_repeat(const PyJson& v);

std::optional<std::string> first_repeat_in(std::span<const pyjson::Member> members) {
  // A new set for each object, so a key may recur at another level. It holds views of the members'
  // keys, which must outlive the call.
  std::unordered_set<std::string_view> seen;
  seen.reserve(members.size());
  for (const auto& [key, value] : members) {
    // The key is checked before its value is searched, so a repeated key is reported ahead of any
    // repeat inside its own value, but after repeats inside earlier members.
    if (!seen.insert(key).second) return key;
    if (auto inner = first_repeat(value)) return inner;
  }
  return std::nullopt;
}

std::optional<std::string> first_repeat(const PyJson& v) {
  if (v.kind() == PyJson::Kind::Object) return first_repeat_in(v.as_object());
  if (v.kind() == PyJson::Kind::Array)
    for (const auto& item : v.as_array())
      if (auto inner = first_repeat(item)) return inner;
  return std::nullopt;
}

// Standard JSON string: only the quote, the backslash and controls escaped.
void plain_json_str(std::string& out, std::string_view text) { json::write_string(out, text, json::Separators::raw); }

// Every returns file's hash writes its whole index here: digits straight into
// the text, without a string for each value.
void int_list(std::string& out, const std::vector<std::int64_t>& values) {
  // The longest value, -9223372036854775808, takes 20 characters, and the 2 is for the brackets.
  // This is only an estimate; the string still grows if the commas need more.
  out.reserve(out.size() + values.size() * 20 + 2);
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    // Room for any 64-bit value with its sign, so to_chars cannot run out of space and its error
    // code is not looked at. It writes no terminator; the returned end marks the length.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, values[i]).ptr;
    out.append(digits, end);
  }
  out += ']';
}

// Compact JSON with a fixed member order, since it is hashed as text. A range of start 0 and step
// 1 gives {"kind":"range","start":0,"step":1}; its length is not in the text and reaches the hash
// only through the values that follow.
std::string index_description(const ReturnsIndex& index) {
  std::string out;
  if (const auto* range = std::get_if<RangeIndex>(&index)) {
    out = "{\"kind\":\"range\",\"start\":" + std::to_string(range->start) + ",\"step\":" + std::to_string(range->step) +
          "}";
  } else if (const auto* ints = std::get_if<IntIndex>(&index)) {
    out = "{\"kind\":\"int\",\"values\":";
    int_list(out, ints->labels);
    out += '}';
  } else {
    // Taken without a test: if ReturnsIndex gains another alternative, this throws
    // std::bad_variant_access until a branch is added above.
    const auto& stamps = std::get<TimestampIndex>(index);
    out = "{\"kind\":\"timestamp\",\"unit\":\"" + std::string(unit_text(stamps.unit)) + "\",\"tz\":";
    // A missing zone is a bare null, which stays distinct from a zone whose name is the quoted
    // text "null".
    if (stamps.tz) plain_json_str(out, *stamps.tz);
    else out += "null";
    out += ",\"values\":";
    int_list(out, stamps.values);
    out += '}';
  }
  return out;
}

}  // namespace

namespace chain {

std::optional<std::uint64_t> as_u64(const PyJson& v) {
  if (v.kind() != PyJson::Kind::Int) return std::nullopt;
  std::string_view t = v.int_text();
  if (t.starts_with('+')) t.remove_prefix(1);
  // Refuses a lone "+" and any minus sign, so "-1" never reaches the conversion.
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t out;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  // Overflow ends here: 18446744073709551615 is accepted and 18446744073709551616 is not. The
  // result is read only after this check, as from_chars leaves it unset on failure.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return out;
}

std::optional<std::string> duplicate_key(std::span<const pyjson::Member> members) { return first_repeat_in(members); }

std::optional<std::string> duplicate_key_in(const PyJson& v) { return first_repeat(v); }

std::string trial_key(const JournalEntry& entry, const std::optional<std::string>& returns_hash) {
  return digest_str(trial_digest(entry.code_hash, entry.params, entry.data_fingerprint, returns_hash));
}

// For code hash "sha256:abc" and one parameter n = 3, with neither optional given, the hashed text
// is ["sha256:abc", "[[\"n\", 3]]", null, null]. Absent parts keep their place as null, so a
// fingerprint cannot be taken for a returns hash.
Digest trial_digest(std::string_view code_hash, std::span<const pyjson::Member> params,
                    std::optional<std::string_view> data_fingerprint, std::optional<std::string_view> returns_hash) {
  // Each scanning thread writes its keys' texts into one buffer.
  thread_local std::string text;
  text.clear();
  text += '[';
  pyjson::write_str(text, code_hash);
  text += ", ";
  // The parameter key is itself a text in the list.
  thread_local std::string params_text;
  // Needs a buffer apart from the outer text, because the finished key is then escaped into that
  // text as one string. Clearing keeps the capacity for the next call on this thread.
  params_text.clear();
  journal::write_param_key(params_text, params);
  pyjson::write_str(text, params_text);
  text += ", ";
  if (data_fingerprint) pyjson::write_str(text, *data_fingerprint);
  else text += "null";
  text += ", ";
  if (returns_hash) pyjson::write_str(text, *returns_hash);
  else text += "null";
  text += ']';
  return sys::sha256(text);
}

// Hashes the index text, a newline, then 8 bytes for each value. An empty series still gets a hash
// that depends on its index. The bits are hashed as they are, so 0.0 and -0.0 give different
// results.
std::expected<std::string, JournalError> returns_hash(const Returns& returns) {
  sys::Sha256 state;
  state.update(index_description(returns.index)).update("\n");
  if constexpr (std::endian::native == std::endian::little) {
    state.update(std::string_view(reinterpret_cast<const char*>(returns.values.data()), returns.values.size() * 8));
  } else {
    for (double v : returns.values) {
      // Swapped to little-endian order, so both branches feed the same bytes and a hash does not
      // depend on the machine.
      auto bits = std::byteswap(std::bit_cast<std::uint64_t>(v));
      state.update(std::string_view(reinterpret_cast<const char*>(&bits), 8));
    }
  }
  return digest_str(state);
}

}  // namespace chain

namespace journal {

std::string param_key(std::span<const pyjson::Member> params) {
  std::string out;
  write_param_key(out, params);
  return out;
}

// Appends without clearing, and sorts pointers so the caller's members stay as they are. Names
// compare by bytes: slow = 50 and fast = 10 become [["fast", 10], ["slow", 50]]. Equal names keep
// their given order, which makes the text well defined for them too.
void write_param_key(std::string& out, std::span<const pyjson::Member> params) {
  // A run's few parameters are ordered on the stack.
  constexpr std::size_t kOnStack = 32;
  const pyjson::Member* small[kOnStack];
  std::vector<const pyjson::Member*> large;
  std::span<const pyjson::Member*> sorted(small, params.size() <= kOnStack ? params.size() : 0);
  if (params.size() > kOnStack) {
    large.resize(params.size());
    // Set only after the resize, which allocates the storage this span points into.
    sorted = large;
  }
  for (std::size_t i = 0; i < params.size(); ++i) sorted[i] = &params[i];
  const auto before = [](const auto* a, const auto* b) { return a->first < b->first; };
  if (params.size() > kOnStack) {
    std::stable_sort(sorted.begin(), sorted.end(), before);
  } else {
    // Insertion keeps equal names in order, as the stable sort does, without
    // the buffer that sort takes.
    for (std::size_t i = 1; i < sorted.size(); ++i)
      for (std::size_t j = i; j > 0 && before(sorted[j], sorted[j - 1]); --j) std::swap(sorted[j], sorted[j - 1]);
  }
  out += '[';
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ", ";
    out += '[';
    pyjson::write_str(out, sorted[i]->first);
    out += ", ";
    pyjson::write_value(out, sorted[i]->second, ", ", ": ");
    out += ']';
  }
  out += ']';
}

// Returns are compounded: 0.01 and 0.02 give 1.01 * 1.02 - 1, about 0.0302, and an empty series
// gives 0. The ratio is left out, without an error, when the series has no usable spread.
std::expected<std::vector<std::pair<std::string, double>>, JournalError> run_metrics(std::span<const double> r,
                                                                                   double periods_per_year) {
  double growth = 1.0;
  for (double x : r) growth *= 1.0 + x;
  std::vector<std::pair<std::string, double>> out{{"total_return", growth - 1.0}};
  const std::size_t n = r.size();
  // The variance below divides by n - 1, so it needs at least two values.
  if (n <= 1) return out;
  double sum = 0;
  for (double x : r) sum += x;
  const double mean = sum / static_cast<double>(n);
  double s2 = 0;
  for (double x : r) s2 += (x - mean) * (x - mean);
  // Compared exactly, because rounding in the mean can leave a tiny variance for equal values. It
  // also returns before the check on periods, so a constant series never fails.
  if (std::all_of(r.begin(), r.end(), [&](double x) { return x == r[0]; })) return out;
  const double variance = s2 / static_cast<double>(n - 1);
  const double sd = std::sqrt(variance);
  // The first test catches NaN. The second is relative to the mean: with a mean of 0.015, a
  // deviation up to 1.5e-14 counts as rounding noise.
  if (!(variance >= 0) || sd <= std::fabs(mean) * 1e-12) return out;
  if (periods_per_year < 0) return std::unexpected(JournalError::invalid("math domain error"));
  // The division comes first; regrouping the product could change the last digit.
  out.emplace_back("sharpe", std::sqrt(periods_per_year) * (mean / sd));
  return out;
}

}  // namespace journal
}  // namespace qv
