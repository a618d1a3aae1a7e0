#include "quorvel-mcp/tools/review/python_text.h"

#include <algorithm>

namespace qv::mcp::review {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

constexpr std::string_view kAcceptedEncodings[] = {"utf8",      "utf-8",   "ascii",     "latin1",    "latin-1",
                                                    "us-ascii",  "utf-8-sig", "iso8859-1", "iso-8859-1"};

// Whether every "coding" declaration in the comment names an encoding the
// scan reads like UTF-8.
bool encodings_accepted(std::string_view comment) {
  for (std::size_t at = comment.find("coding"); at != std::string_view::npos; at = comment.find("coding", at + 1)) {
    std::size_t i = at + 6;
    if (i >= comment.size() || (comment[i] != '=' && comment[i] != ':')) continue;
    ++i;
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::string name;
    for (; i < comment.size() && is_name_byte(comment[i]); ++i) name += comment[i] == '_' ? '-' : comment[i];
    if (name.empty()) return false;
    if (std::find(std::begin(kAcceptedEncodings), std::end(kAcceptedEncodings), name) ==
        std::end(kAcceptedEncodings)) {
      return false;
    }
  }
  return true;
}

// The first four pieces of the text cut at every line feed and carriage return.
bool declared_encoding_ok(std::string_view text) {
  std::size_t start = 0;
  for (int piece = 0; piece < 4 && start <= text.size(); ++piece) {
    const std::size_t end = std::min(text.find_first_of("\n\r", start), text.size());
    std::string line = lowered(text.substr(start, end - start));
    std::size_t k = 0;
    while (k < line.size() && is_blank(line[k])) ++k;
    if (k < line.size() && line[k] == '#' && !encodings_accepted(std::string_view(line).substr(k + 1))) return false;
    start = end + 1;
  }
  return true;
}

bool reads_own_text(std::string_view text) {
  const std::string low = lowered(text);
  for (std::string_view name : {"__doc__", "getdoc", "getsource", "getcomments"}) {
    if (low.find(name) != std::string::npos) return true;
  }
  return false;
}

bool is_prefix_run(std::string_view run) {
  if (run.empty() || run.size() > 2) return false;
  return std::all_of(run.begin(), run.end(), [](char c) {
    const char l = lower(c);
    return l == 'b' || l == 'f' || l == 'r' || l == 't' || l == 'u';
  });
}

bool formatted_prefix(std::string_view prefix) {
  return std::any_of(prefix.begin(), prefix.end(), [](char c) { return lower(c) == 'f' || lower(c) == 't'; });
}

bool closes_at(std::string_view text, std::size_t i, char quote, bool triple) {
  return text[i] == quote && (!triple || text.substr(i, 3) == std::string(3, quote));
}

// Walks a string from just after its opening quote(s) to just after its
// closing ones. In a formatted string, replacement fields nest, and the
// string's own quote or a "#" inside one cannot be followed.
bool skip_string(std::string_view text, std::size_t& i, char quote, bool triple, bool formatted) {
  int fields = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (!triple && (c == '\n' || c == '\r')) return false;
    if (fields == 0) {
      if (closes_at(text, i, quote, triple)) {
        i += triple ? 3 : 1;
        return true;
      }
      if (formatted && c == '{') {
        const bool literal = i + 1 < text.size() && text[i + 1] == '{';
        i += literal ? 2 : 1;
        fields = literal ? 0 : 1;
        continue;
      }
    } else {
      if (c == quote || c == '#') return false;
      if (c == '{') ++fields;
      if (c == '}') --fields;
    }
    ++i;
  }
  return false;
}

bool ends_statement(std::string_view text, std::size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i == text.size() || text[i] == '\n' || text[i] == '\r' || text[i] == '#' || text[i] == ';';
}

// The scan itself; none when the text cannot be followed.
std::optional<std::string> without_comments(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  bool statement_start = true;
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (is_blank(c)) {
      out += c;
      ++i;
    } else if (c == '\n' || c == '\r') {
      out += c;
      ++i;
      if (depth == 0) statement_start = true;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '(' || c == '[' || c == '{') {
      out += c;
      ++i;
      ++depth;
      statement_start = false;
    } else if (c == ')' || c == ']' || c == '}') {
      out += c;
      ++i;
      if (depth > 0) --depth;
      statement_start = false;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      if (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
        i += 3;
      } else if (text[i + 1] == '\n' || text[i + 1] == '\r') {
        i += 2;
      } else {
        return std::nullopt;
      }
      out += ' ';
    } else if (is_word_byte(u)) {
      std::size_t end = i;
      while (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
      const std::string_view run = text.substr(i, end - i);
      if (is_prefix_run(run) && end < text.size() && (text[end] == '\'' || text[end] == '"')) {
        i = end;
        if (!string_token(text, i, run, statement_start, out)) return std::nullopt;
      } else {
        out += run;
        i = end;
      }
      statement_start = false;
    } else if (c == '\'' || c == '"') {
      if (!string_token(text, i, "", statement_start, out)) return std::nullopt;
      statement_start = false;
    } else {
      out += c;
      ++i;
      statement_start = false;
    }
  }
  return out;
}

bool name_byte_around(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool string_token(std::string_view text, std::size_t& i, std::string_view prefix, bool statement_start,
                  std::string& out) {
  const std::size_t start = i;
  const char quote = text[i];
  const bool triple = text.substr(i, 3) == std::string(3, quote);
  i += triple ? 3 : 1;
  if (formatted_prefix(prefix)) {
    if (!skip_string(text, i, quote, triple, true)) return false;
    out += prefix;
    out += text.substr(start, i - start);
    return true;
  }
  if (!skip_string(text, i, quote, triple, false)) return false;
  if (statement_start && ends_statement(text, i)) {
    out += ' ';
  } else {
    out += prefix;
    out += text.substr(start, i - start);
  }
  return true;
}

std::string code_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || !declared_encoding_ok(text) || reads_own_text(text)) {
    return std::string(text);
  }
  auto stripped = without_comments(text);
  return stripped ? std::move(*stripped) : std::string(text);
}

std::vector<std::string_view> names_skipped(std::string_view text) {
  const std::string low = lowered(code_text(text));
  std::vector<std::string_view> found;
  for (std::string_view name : kNamedFolders) {
    for (std::size_t at = low.find(name); at != std::string::npos; at = low.find(name, at + 1)) {
      const bool free_before = at == 0 || !name_byte_around(static_cast<unsigned char>(low[at - 1]));
      const std::size_t after = at + name.size();
      const bool free_after = after == low.size() || !name_byte_around(static_cast<unsigned char>(low[after]));
      if (free_before && free_after) {
        found.push_back(name);
        break;
      }
    }
  }
  return found;
}

}  // namespace qv::mcp::review
