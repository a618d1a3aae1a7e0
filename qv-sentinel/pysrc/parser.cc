#include "qv-sentinel/pysrc/parser.h"

#include <fmt/format.h>

#include "qv-sentinel/pysrc/lexer.h"
#include "qv-sentinel/pysrc/parser_impl.h"
#include "qv-sentinel/unitables.h"

#include <algorithm>

namespace qv::pysrc {

namespace detail {

// Deeper nesting than this is refused rather than recursed into.
constexpr int kMaxDepth = 6000;

Guard::Guard(Parser& parser) : p(parser) {
  if (++p.depth_ > kMaxDepth) {
    --p.depth_;
    // CPython gives up at the same depth with a MemoryError of this text.
    throw Failure{SyntaxError{p.peek().start, "Parser stack overflowed - Python source too complex to parse", false}, false, false};
  }
}

Parser::Parser(std::string_view src, const Lexed& lexed) : src_(src), lx_(lexed) {
  t_.reserve(lexed.tokens.size());
  for (const Token& t : lexed.tokens)
    if (t.kind != Tok::Comment && t.kind != Tok::NL) t_.push_back(t);
  line_starts_.push_back(0);
  for (std::uint32_t k = 0; k < src.size(); ++k)
    if (src[k] == '\n') line_starts_.push_back(k + 1);
}

void Parser::advance() {
  if (i_ + 1 < t_.size()) ++i_;
  if (i_ > max_i_) max_i_ = i_;
}

void Parser::expect_op(std::string_view op) {
  if (!is_op(op)) fail_generic();
  advance();
}

void Parser::expect_kw(std::string_view kw) {
  if (!is_kw(kw)) fail_generic();
  advance();
}

std::string Parser::expect_name() {
  if (!is(Tok::Name)) fail_generic();
  std::string s = identifier(peek());
  advance();
  return s;
}

void Parser::fail_generic() {
  const Token& t = t_[max_i_];
  if (t.kind == Tok::Indent)
    throw Failure{SyntaxError{t.end > 0 ? t.end - 1 : 0, "unexpected indent", true}, false, false};
  if (t.kind == Tok::Dedent) throw Failure{SyntaxError{t.start, "unexpected unindent", true}, false, false};
  throw Failure{SyntaxError{t.start, "invalid syntax", false}, true, false};
}

void Parser::lex_failure() {
  if (lx_.eof_in_brackets)
    fail_at(lx_.open_bracket, fmt::format("'{}' was never closed", lx_.open_bracket_char));
  throw Failure{*lx_.error, false, false};
}

void Parser::fail_at(std::uint32_t offset, std::string msg) {
  throw Failure{SyntaxError{offset, std::move(msg), false}, false, false};
}

void Parser::fail_indent(const Token& t, std::string msg) {
  throw Failure{SyntaxError{t.start, std::move(msg), true}, false, false};
}

void Parser::fail_unsupported(std::uint32_t offset, std::string msg) {
  throw Failure{SyntaxError{offset, std::move(msg), false}, false, true};
}

std::uint32_t Parser::offset_of(const Pos& p) const { return line_starts_[p.lineno - 1] + p.col_offset; }

Pos Parser::pos_of(std::uint32_t a, std::uint32_t b) const {
  auto at = [&](std::uint32_t off, std::uint32_t& line, std::uint32_t& col) {
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), off);
    line = static_cast<std::uint32_t>(it - line_starts_.begin());
    col = off - line_starts_[line - 1];
  };
  Pos p{};
  at(a, p.lineno, p.col_offset);
  at(b, p.end_lineno, p.end_col_offset);
  return p;
}

std::string Parser::identifier(const Token& t) const {
  std::string_view s = text(t);
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return unitables::nfkc(s);
  return std::string(s);
}

void Parser::fail_node(const pyast::Node& n, std::string msg) {
  fail_at(n.pos ? offset_of(*n.pos) : peek().start, std::move(msg));
}

NodePtr Parser::module() {
  std::vector<NodePtr> body;
  while (!is(Tok::EndMarker)) statement(body);
  return make(K::Module, std::nullopt, f_nodes("body", std::move(body)), f_nodes("type_ignores", {}));
}

}  // namespace detail

Parse parse_module(std::string_view source) {
  Parse out;
  Lexed lx = lex(source);
  detail::Parser parser(source, lx);
  try {
    out.module = parser.module();
  } catch (const detail::Failure& f) {
    if (f.generic && lx.error && !lx.eof_in_brackets) {
      // CPython tokenises the rest of the file after a plain syntax error and
      // reports a lexical error found there instead.
      out.errors.push_back(*lx.error);
    } else if (f.unsupported) {
      out.unsupported.push_back(f.error);
    } else {
      out.errors.push_back(f.error);
    }
  }
  out.tokens = std::move(lx.tokens);
  return out;
}

std::optional<std::uint32_t> first_error_offset(const Parse& parse) {
  std::optional<std::uint32_t> best;
  for (const auto* list : {&parse.errors, &parse.unsupported})
    for (const SyntaxError& e : *list)
      if (!best || e.offset < *best) best = e.offset;
  return best;
}

}  // namespace qv::pysrc
