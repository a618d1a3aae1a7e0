/*
 * Turns Python source into a module tree, or into at most one reported error. `parse_lexed` runs a
 * quick pass with the checks off; only when that throws a `Failure` does it run a second `Parser`
 * with the checks on, handing it the furthest token index the first one reached. Both passes
 * filter the same tokens the same way, so an index from one is valid in the other. It then weighs
 * the parser's failure against what the lexer recorded and fills in `Parse`.
 */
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

// A destructor does not run for an object whose constructor throws, so the count is taken back
// here before failing. Without that, `depth_` would stay one too high after the throw.
Guard::Guard(Parser& parser) : p(parser) {
  if (++p.depth_ > kMaxDepth) {
    --p.depth_;
    p.fail_too_complex();
  }
}

void Parser::fail_too_complex() {
  // CPython gives up at the same depth with a MemoryError of this text.
  Failure f{SyntaxError{peek().start, "Parser stack overflowed - Python source too complex to parse", false}, false, false};
  f.too_complex = true;
  throw f;
}

Parser::Parser(std::string_view src, const Lexed& lexed, bool checks, std::size_t first_pass_furthest)
    : src_(src), lx_(lexed), checks_(checks), first_furthest_(first_pass_furthest) {
  t_.reserve(lexed.tokens.size());
  line_starts_.push_back(0);
  for (std::uint32_t k = 0; k < src.size(); ++k)
    if (src[k] == '\n') line_starts_.push_back(k + 1);
  // The previous raw token, comments included, although comments never enter `t_`. `err_at_` gets
  // one entry per token in `t_`, so the two share indexes.
  const Token* prev = nullptr;
  for (const Token& t : lexed.tokens) {
    if (t.kind != Tok::Comment && t.kind != Tok::NL) {
      t_.push_back(t);
      std::uint32_t at = t.start;
      if (t.kind == Tok::Newline && prev && prev->kind == Tok::Comment && prev->line == t.line) at = prev->start;
      // With a line starting at offset 10 and an indent ending at 14, the error goes to 13.
      if (t.kind == Tok::Indent) at = t.end > line_starts_[t.line - 1] ? t.end - 1 : t.end;
      // CPython places an error at a dedent one byte before the line's first
      // character; at the end of the text, at its last line break.
      bool at_end = t.start >= src.size();
      if (t.kind == Tok::Dedent && !at_end) at = t.start > line_starts_[t.line - 1] ? t.start - 1 : t.start;
      if ((t.kind == Tok::Dedent || t.kind == Tok::EndMarker) && at_end && !src.empty() && src.back() == '\n')
        at = static_cast<std::uint32_t>(src.size() - 1);
      err_at_.push_back(at);
    }
    prev = &t;
  }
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

// Only the last throw sets `generic`, the flag that lets `speculate` turn a failure into false.
// The indent failures leave it unset, so they pass through a speculative parse.
void Parser::fail_generic() {
  // The second pass reports a plain error where the first one stopped.
  std::size_t k = checks_ ? first_furthest_ : max_i_;
  const Token& t = t_[k];
  if (t.kind == Tok::Indent || t.kind == Tok::Dedent) {
    Failure f{SyntaxError{err_at_[k], t.kind == Tok::Indent ? "unexpected indent" : "unexpected unindent", true},
              false, false};
    f.final = true;
    throw f;
  }
  // A plain error at the end of the text is placed at the start of its last line.
  std::uint32_t at = err_at_[k];
  // For "@d\n" the end marker's error offset is 2. The line starts are 0 and 3, and looking up
  // offset 2 rather than 3 gives line start 0 instead of the empty line after the break.
  if (t.kind == Tok::EndMarker && !src_.empty() && at + 1 >= src_.size())
    at = *std::prev(std::upper_bound(line_starts_.begin(), line_starts_.end(), static_cast<std::uint32_t>(src_.size() - 1)));
  throw Failure{SyntaxError{at, "invalid syntax", false}, true, false};
}

void Parser::fail_at_furthest(std::string msg) { fail_at(err_at_[std::max(first_furthest_, max_i_)], std::move(msg)); }

// Reached from `peek` on an error token. The open bracket case leaves `from_lexer` unset, so
// `parse_lexed` still compares lines before choosing the error.
void Parser::lex_failure() {
  if (lx_.eof_in_brackets)
    fail_at(lx_.open_bracket, fmt::format("'{}' was never closed", lx_.open_bracket_char));
  Failure f{*lx_.error, false, false};
  f.from_lexer = true;
  throw f;
}

void Parser::fail_at(std::uint32_t offset, std::string msg) {
  throw Failure{SyntaxError{offset, std::move(msg), false}, false, false};
}

void Parser::fail_indent(std::string msg) {
  // Called for its effects: it records the furthest token and throws the lexer's failure instead
  // if the current token is an error.
  peek();
  throw Failure{SyntaxError{err_at_[std::min(i_, t_.size() - 1)], std::move(msg), true}, false, false};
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

// NFKC leaves ASCII unchanged, so only names with a byte of 0x80 or above are normalised.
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
  if (source.find('\0') != std::string_view::npos) {
    out.errors.push_back(SyntaxError{0, "source code string cannot contain null bytes", false});
    return out;
  }
  return parse_lexed(source, lex(source));
}

Parse parse_lexed(std::string_view source, Lexed lx) {
  Parse out;
  std::size_t furthest = 0;
  try {
    detail::Parser first(source, lx, false);
    try {
      out.module = first.module();
    } catch (const detail::Failure&) {
      // Saved here because `first` is destroyed before the outer handler runs.
      furthest = first.furthest();
      throw;
    }
  } catch (const detail::Failure& first_failure) {
    detail::Parser parser(source, lx, true, furthest);
    // Kept as the answer if the second pass does not throw; that pass's tree is discarded and
    // `out.module` stays null.
    detail::Failure f = first_failure;
    try {
      parser.module();
    } catch (const detail::Failure& second) {
      f = second;
    }
    std::size_t last = std::max(furthest, parser.furthest());
    // After a parser error CPython tokenises the rest of the file: a lexical
    // error found there wins, and so does a bracket left open on an earlier
    // line than the error.
    if (f.from_lexer || f.final) {
      out.errors.push_back(f.error);
    } else if (lx.error && lx.error_overrides && !lx.eof_in_brackets && !lx.error_in_fstring) {
      out.errors.push_back(*lx.error);
    } else if (lx.eof_in_brackets && parser.tok(last).line > lx.open_bracket_line) {
      out.errors.push_back(SyntaxError{lx.open_bracket, fmt::format("'{}' was never closed", lx.open_bracket_char)});
    } else if (f.unsupported) {
      out.unsupported.push_back(f.error);
    } else {
      out.errors.push_back(f.error);
    }
    // A lexical or bracket error may have replaced the nesting failure above, so the flag is set
    // only if the reported error matches it in offset and message.
    out.too_complex = f.too_complex && !out.errors.empty() && out.errors.front().offset == f.error.offset &&
                      out.errors.front().message == f.error.message;
    // These tests match the lexer's message wording, so the two must change together.
    bool lexer_ran_out = lx.eof_in_brackets || (lx.error && (lx.error->message.rfind("unexpected EOF", 0) == 0 ||
                                                               lx.error->message.find("triple-quoted") != std::string::npos));
    out.ended_early = lexer_ran_out || (!f.from_lexer && parser.tok(last).start >= source.size());
  }
  // Moved last, since the parsers and the choices above read `lx`. Tokens are returned on failure
  // too.
  out.tokens = std::move(lx.tokens);
  return out;
}

// The result points into `parse` and must not outlive it. On equal offsets the strict comparison
// keeps the entry from `errors`.
const SyntaxError* first_error(const Parse& parse) {
  const SyntaxError* best = nullptr;
  for (const auto* list : {&parse.errors, &parse.unsupported})
    for (const SyntaxError& e : *list)
      if (!best || e.offset < best->offset) best = &e;
  return best;
}

std::optional<std::uint32_t> first_error_offset(const Parse& parse) {
  const SyntaxError* first = first_error(parse);
  return first ? std::optional<std::uint32_t>(first->offset) : std::nullopt;
}

}  // namespace qv::pysrc
