#include "qv-json/rpc_line.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "qv-json/reader.h"
#include "qv-json/scanner.h"

namespace qv::json::rpc {
namespace {

bool is_blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

// A member given twice counts with its last value for the answer's id; the
// strict reading below then refuses the repeat.
const Value* last(const Object& o, std::string_view key) {
  const Value* found = nullptr;
  for (const auto& [k, v] : o)
    if (k == key) found = &v;
  return found;
}

bool listed(std::span<const std::string_view> names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// Whether the strict reading would find nothing to refuse.
bool plain_members(const Object& o, const Shape& shape) {
  for (std::size_t i = 0; i < o.size(); ++i) {
    if (!shape.members.empty() && !listed(shape.members, o[i].first)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (o[j].first == o[i].first) return false;
  }
  return true;
}

// An id as the reader would give it; one beyond a double keeps its text, with
// `too_large` set, so that the refusal still names it as it was sent.
struct ProbedId {
  Value id;
  bool too_large = false;
};

std::optional<ProbedId> number_id(std::string_view text, bool integral) {
  std::int64_t i = 0;
  std::uint64_t u = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (integral && text[0] == '-' && std::from_chars(b, e, i).ptr == e) return ProbedId{i == 0 ? Value(-0.0) : Value(i)};
  if (integral && text[0] != '-' && std::from_chars(b, e, u).ptr == e)
    return ProbedId{Value(static_cast<unsigned long long>(u))};
  const double d = std::strtod(std::string(text).c_str(), nullptr);
  if (std::isinf(d)) return ProbedId{Value(BigInteger{std::string(text), d}), true};
  if (integral) return ProbedId{Value(BigInteger{std::string(text), d})};
  return ProbedId{Value(d)};
}

// The top-level `id` (its last value) of a line that is one well-formed JSON
// object however deep it nests and however large its numbers, as a reader
// without limits would read it; none when the line is not such an object or
// its id is neither number nor text. Iterative, so no depth costs stack.
std::optional<ProbedId> probe_id(std::string_view line) {
  Scanner s(line);
  std::vector<char> open;  // '{' or '[' of each level
  std::optional<ProbedId> id;
  std::string text;
  bool top_object = false;
  // After `{` or `,` in an object: one key and its colon; whether it is the id.
  auto key = [&](bool& is_id) {
    s.skip_whitespace();
    if (s.at_end() || s.peek() != '"' || s.scan_string(text, LoneSurrogates::refuse, true) != Fault::none) return false;
    is_id = open.size() == 1 && text == "id";
    s.skip_whitespace();
    if (s.at_end() || s.peek() != ':') return false;
    s.advance();
    return true;
  };
  bool is_id = false;
  s.skip_whitespace();
  for (;;) {
    // A value.
    s.skip_whitespace();
    if (s.at_end()) return std::nullopt;
    const unsigned char c = s.peek();
    std::optional<ProbedId> value;
    if (c == '{' || c == '[') {
      if (is_id) id.reset();
      if (open.empty()) top_object = c == '{';
      open.push_back(static_cast<char>(c));
      s.advance();
      s.skip_whitespace();
      if (!s.at_end() && s.peek() == (c == '{' ? '}' : ']')) {
        s.advance();
        open.pop_back();
      } else {
        if (c == '{' && !key(is_id)) return std::nullopt;
        if (c == '[') is_id = false;
        continue;
      }
    } else if (c == '"') {
      if (s.scan_string(text, LoneSurrogates::refuse, true) != Fault::none) return std::nullopt;
      value = ProbedId{Value(text)};
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      NumberToken token;
      if (s.scan_number(NumberGrammar::strict, token) != Fault::none) return std::nullopt;
      value = number_id(token.text, token.integral);
    } else if (!s.consume("null") && !s.consume("true") && !s.consume("false")) {
      return std::nullopt;
    }
    if (is_id) id = value;
    is_id = false;
    // What follows a value: commas and closings, up to the next value.
    for (;;) {
      s.skip_whitespace();
      if (open.empty()) {
        if (!s.at_end() || !top_object) return std::nullopt;
        return id;
      }
      if (s.at_end()) return std::nullopt;
      const char close = open.back() == '{' ? '}' : ']';
      if (s.peek() == close) {
        s.advance();
        open.pop_back();
        continue;
      }
      if (s.peek() != ',') return std::nullopt;
      s.advance();
      if (open.back() == '{' && !key(is_id)) return std::nullopt;
      break;
    }
  }
}

}  // namespace

Refusal invalid_request(Value id, std::string message) {
  return Refusal{std::move(id), kInvalidRequest, "invalid_request", std::move(message)};
}

Refusal too_long() {
  return Refusal{Value(), kParseError, "parse_error",
                 fmt::format("line longer than {} bytes; pass big data as a file path", kMaxLine)};
}

std::variant<Blank, Object, Refusal> check_line(std::string_view line, const Shape& shape) {
  if (is_blank(line)) return Blank{};
  ReadOptions exact;
  exact.exact_integers = true;
  auto parsed = read(line, exact);
  if (!parsed) {
    // Its sender waits for an answer under that id.
    std::optional<ProbedId> probed = shape.id_beyond_limits ? probe_id(line) : std::nullopt;
    if (probed && probed->too_large)
      return invalid_request(std::move(probed->id),
                             "id is a number too large to answer with; send a smaller number or a string");
    return Refusal{probed ? std::move(probed->id) : Value(), kParseError, "parse_error",
                   "invalid JSON: " + parsed.error().message()};
  }
  if (parsed->is_array()) return invalid_request(Value(), "batch requests are not supported");
  if (!parsed->is_object()) return invalid_request(Value(), "a request must be a JSON object");
  Object& o = parsed->as_object();

  const Value* id = last(o, "id");
  if (id && !id->is_number() && !id->is_string()) return invalid_request(Value(), "id must be a number or a string");
  Value answer_id = id ? *id : Value();

  const Value* jsonrpc = last(o, "jsonrpc");
  if (!jsonrpc || !jsonrpc->is_string() || jsonrpc->as_string() != "2.0")
    return invalid_request(answer_id, "jsonrpc must be \"2.0\"");
  const Value* method = last(o, "method");
  const bool answer = shape.answers && !method && (last(o, "result") || last(o, "error"));
  if (!answer) {
    if (!method || !method->is_string()) return invalid_request(answer_id, "method must be a string");
    const Value* params = last(o, "params");
    if (params && !params->is_null() && !params->is_object() && !params->is_array())
      return invalid_request(answer_id, "params must be an object or an array");
  }

  if (!plain_members(o, shape)) {
    // Without a closed list, every name the line uses is allowed once.
    std::vector<std::string_view> names(shape.members.begin(), shape.members.end());
    if (names.empty())
      for (const auto& [k, v] : o) names.push_back(k);
    ReadOptions strict;
    strict.strict_top = names;
    strict.check_top = true;
    auto again = read(line, strict);
    if (!again) return invalid_request(answer_id, "bad request: " + again.error().message());
  }
  return std::move(o);
}

}  // namespace qv::json::rpc
