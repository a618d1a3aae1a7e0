#include "qv-journal/journal/written_run.h"

#include <charconv>
#include <cstring>
#include <span>

namespace qv::chain {

namespace {

using pyjson::PyJson;

// Longer integers go the general way, which bounds and canonicalizes them.
constexpr std::size_t kMaxIntChars = 20;
bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads the written form's tokens; any byte outside it fails the read.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool done() const { return p_ == end_; }

  bool lit(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0) return false;
    p_ += s.size();
    return true;
  }

  bool peek(char c) const { return p_ != end_ && *p_ == c; }

  // A quoted text of printable ASCII, no escapes: its bytes are its value.
  bool text(std::string_view& out) {
    if (!peek('"')) return false;
    const char* start = ++p_;
    for (; p_ != end_; ++p_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
    }
    return false;
  }

  // A JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(std::string_view& out, bool& integral) {
    const char* start = p_;
    if (peek('-')) ++p_;
    if (peek('0')) {
      ++p_;
    } else {
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    integral = true;
    if (peek('.')) {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
      integral = false;
    }
    if (peek('e') || peek('E')) {
      ++p_;
      if (peek('+') || peek('-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
      integral = false;
    }
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

// The double the reader gives a number's text; nothing where it would need
// its slower rounding of out-of-range texts.
std::optional<double> double_of(std::string_view t) {
  double d;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return d;
}

std::optional<double> number(Cursor& c) {
  std::string_view t;
  bool integral;
  if (!c.number(t, integral)) return std::nullopt;
  return double_of(t);
}

// Digits of an unsigned integer without a leading zero, within 64 bits.
std::optional<std::uint64_t> count(Cursor& c) {
  std::string_view t;
  bool integral;
  if (!c.number(t, integral) || !integral || t.starts_with('-') || t.size() > kMaxIntChars) return std::nullopt;
  std::uint64_t out;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return out;
}

bool text(Cursor& c, std::optional<std::string_view>& out) {
  std::string_view t;
  if (!c.text(t)) return false;
  out = t;
  return true;
}

// A parameter of a plain value: text, integer, finite number, bool or null.
bool plain_value(Cursor& c, PyJson& out) {
  std::string_view t;
  if (c.peek('"')) {
    if (!c.text(t)) return false;
    out = PyJson::str(std::string(t));
    return true;
  }
  for (const bool b : {true, false})
    if (c.lit(b ? "true" : "false")) {
      out = PyJson::boolean(b);
      return true;
    }
  if (c.lit("null")) {
    out = PyJson::null();
    return true;
  }
  bool integral;
  if (!c.number(t, integral)) return false;
  if (integral) {
    if (t.size() > kMaxIntChars || t == "-0") return false;
    out = PyJson::integer_text(std::string(t));
    return true;
  }
  auto d = double_of(t);
  if (!d) return false;
  out = PyJson::number(*d);
  return true;
}

template <typename Member>
bool repeats(std::span<const Member> members) {
  for (std::size_t i = 1; i < members.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (members[i].first == members[j].first) return true;
  return false;
}

// An object at its opening brace, each member added by add(key, cursor).
template <typename Add>
bool members(Cursor& c, Add add) {
  if (!c.lit("{")) return false;
  if (c.lit("}")) return true;
  std::size_t n = 0;
  do {
    std::string_view key;
    if (n++ == kWrittenMembers || !c.text(key) || !c.lit(":") || !add(key, c)) return false;
  } while (c.lit(","));
  return c.lit("}");
}

}  // namespace

bool read_written_run(std::string_view bytes, WrittenRun& run) {
  Cursor c(bytes);
  run.params.clear();
  run.metric_count = 0;
  run.data_fingerprint.reset();
  run.ret.reset();
  run.by.reset();
  run.shown.reset();
  auto param = [&](std::string_view key, Cursor& at) {
    auto& member = run.params.emplace_back();
    member.first.assign(key);
    return plain_value(at, member.second);
  };
  auto metric = [&](std::string_view key, Cursor& at) {
    auto d = number(at);
    if (d) run.metrics[run.metric_count++] = {key, *d};
    return d.has_value();
  };
  std::optional<double> ts, per_year;
  std::optional<std::uint64_t> n_obs, seq;
  if (!c.lit(R"({"run_id":)") || !c.text(run.run_id) || !c.lit(R"(,"ts":)") || !(ts = number(c)) ||
      !c.lit(R"(,"file":)") || !c.text(run.file) || !c.lit(R"(,"code_hash":)") || !c.text(run.code_hash) ||
      !c.lit(R"(,"structure_hash":)") || !c.text(run.structure_hash) || !c.lit(R"(,"params":)") ||
      !members(c, param) || !c.lit(R"(,"data_fingerprint":)"))
    return false;
  if (!c.lit("null") && !text(c, run.data_fingerprint)) return false;
  if (!c.lit(R"(,"periods_per_year":)") || !(per_year = number(c)) || !c.lit(R"(,"n_obs":)") || !(n_obs = count(c)) ||
      !c.lit(R"(,"metrics":)") || !members(c, metric) || !c.lit(R"(,"seq":)") || !(seq = count(c)))
    return false;
  if (c.lit(R"(,"ret":)") && !text(c, run.ret)) return false;
  if (!c.lit(R"(,"trial":)") || !c.text(run.trial)) return false;
  if (c.lit(R"(,"by":)") && !text(c, run.by)) return false;
  if (c.lit(R"(,"trials_shown":)") && !(run.shown = count(c))) return false;
  // The format the journal writes such a line in; any other goes the general way.
  static_assert(kFormat == 3);
  if (run.shown) (void)c.lit(R"(,"fmt":3)");
  if (!c.lit(R"(,"prev":)") || !c.text(run.prev) || !c.lit("}") || !c.done()) return false;
  if (repeats<pyjson::Member>(run.params) ||
      repeats<std::pair<std::string_view, double>>(std::span(run.metrics.data(), run.metric_count)))
    return false;
  run.ts = *ts;
  run.periods_per_year = *per_year;
  run.n_obs = *n_obs;
  run.seq = *seq;
  return true;
}

RunLine WrittenRun::run_line() const {
  RunLine out;
  JournalEntry& e = out.entry;
  e.run_id = run_id;
  e.ts = ts;
  e.file = file;
  e.code_hash = code_hash;
  e.structure_hash = structure_hash;
  e.params.reserve(params.size());
  e.params.assign(params.begin(), params.end());
  if (data_fingerprint) e.data_fingerprint = std::string(*data_fingerprint);
  e.periods_per_year = periods_per_year;
  e.n_obs = n_obs;
  e.metrics.reserve(metric_count);
  for (std::size_t i = 0; i < metric_count; ++i) e.metrics.emplace_back(metrics[i].first, metrics[i].second);
  out.seq = seq;
  if (by) out.by = std::string(*by);
  if (ret) out.ret = std::string(*ret);
  out.shown = shown;
  return out;
}

}  // namespace qv::chain
