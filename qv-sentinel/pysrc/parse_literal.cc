// Literals: numbers, implicitly joined strings and bytes, and f-strings.
#include <fmt/format.h>

#include <cstdlib>

#include "qv-sentinel/convert.h"
#include "qv-sentinel/pysrc/parser_impl.h"
#include "qv-sentinel/pysrc/utf8_check.h"
#include "qv-sentinel/unitables.h"
#include "qv-sys/utf8.h"

namespace qv::pysrc::detail {

namespace {

// CPython refuses to read a decimal literal longer than this.
constexpr std::size_t kMaxIntDigits = 4300;

// Gives -1 for anything that is not a hex digit, so the escape decoder can tell a short or broken
// escape from the digit 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strtod knows neither digit separators nor the imaginary suffix and would stop at the first
// underscore, so both are dropped first: `1_0.5j` is read as 10.5. The suffix has to be remembered
// by the caller, which picks the complex form from the token kind.
double read_float(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != '_' && c != 'j' && c != 'J') clean += c;
  return std::strtod(clean.c_str(), nullptr);
}

// The order of the two fields matters: piece_text reads the text from index 0, and the merge loop
// in strings() reads the kind from index 1.
NodePtr str_constant(std::string text, std::optional<std::string> kind, Pos pos) {
  return make(K::Constant, pos, Field{"value", fv::Const{pyast::Const{pyast::Const::Str{std::move(text)}}}},
              Field{"kind", fv::Kind{std::move(kind)}});
}

bool is_literal_piece(const NodePtr& n) { return n->kind == K::Constant; }

// The node must be a constant that holds a Str, or std::get throws. The reference points into the
// node, so it lasts no longer than the node does.
std::string& piece_text(NodePtr& n) {
  return std::get<pyast::Const::Str>(std::get<fv::Const>(n->fields[0].second).c.v).text;
}

}  // namespace

// Fails at token t when the source bytes from `from` up to, but not including, `to` are not valid
// UTF-8. It returns nothing on success; decode_str copies the bytes itself afterwards.
void Parser::check_utf8(const Token& t, std::size_t from, std::size_t to, bool raw) {
  // CPython decodes a literal's text before its escapes. With escapes to
  // decode it takes each run of non-ASCII bytes on its own, so positions
  // count from the run; without, from the start of the text.
  std::string_view text = src_.substr(from, to - from);
  if (raw || text.find('\\') == std::string_view::npos) {
    if (auto e = utf8_error(text)) fail_tok(t, "(unicode error) " + *e);
    return;
  }
  // Take four ASCII bytes and then one bad byte. With no backslash among them, the branch above
  // passes all five bytes to utf8_error; with an escape among them, this loop passes the single
  // bad byte, so its position is counted from 0.
  for (std::size_t i = 0; i < text.size();) {
    if (!(static_cast<unsigned char>(text[i]) & 0x80)) {
      ++i;
      continue;
    }
    // The byte at i is known to be non-ASCII, so j ends at least one past i and the loop moves on.
    std::size_t j = i;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0x80)) ++j;
    if (auto e = utf8_error(text.substr(i, j - i))) fail_tok(t, "(unicode error) " + *e);
    i = j;
  }
}

// Decodes the body of a literal, with prefix and quotes already cut off by the caller. When an
// escape in an f-string part is bad, the text decoded so far is still returned and the message
// waits in fstring_decode_error_; strings() raises it when it reaches the f-string's end.
std::string Parser::decode_str(const Token& t, std::size_t from, std::size_t to, bool raw, bool bytes, bool fstring) {
  // Bytes literals skip this check because decode_escapes refuses their non-ASCII bytes itself,
  // with a message of its own.
  if (!bytes) check_utf8(t, from, to, raw);
  std::string out;
  out.reserve(to - from);
  std::string_view s = src_;
  struct Undecodable { std::string message; };
  // Here a is the offset of the backslash and b is one past the last byte at fault; both are
  // reported relative to the literal's body. For the body `ab\x4`, a is 2 and b is 5, so the
  // message says 2-4. The call always throws, which is why decode_escapes carries on after it
  // without a return.
  auto unicode_error = [&](std::size_t a, std::size_t b, const char* what) {
    throw Undecodable{fmt::format("(unicode error) 'unicodeescape' codec can't decode bytes in position {}-{}: {}",
                                  a - from, b - from - 1, what)};
  };
  try {
    decode_escapes(s, from, to, raw, bytes, fstring, t, out, unicode_error);
  } catch (const Undecodable& e) {
    // CPython decodes an f-string's parts once the whole f-string is read,
    // so it reports the error at the f-string's end.
    if (!fstring) fail_tok(t, e.message);
    // The first bad escape of an f-string wins; errors in later parts do not replace it.
    if (!fstring_decode_error_) fstring_decode_error_ = e.message;
  }
  return out;
}

// One pass from left to right that appends to out. Each round moves i forward by at least one byte
// and reads nothing at or beyond `to`. Errors in bytes literals fail at the token directly, while
// escape errors in text go through unicode_error so that decode_str can delay them for f-strings.
template <class OnError>
void Parser::decode_escapes(std::string_view s, std::size_t from, std::size_t to, bool raw, bool bytes, bool fstring,
                            const Token& t, std::string& out, OnError&& unicode_error) {
  for (std::size_t i = from; i < to;) {
    char c = s[i];
    // Doubled braces stand for one brace. The test comes before the raw check, so `{{` shrinks to
    // `{` in raw f-strings too.
    if (fstring && (c == '{' || c == '}') && i + 1 < to && s[i + 1] == c) {
      out += c;
      i += 2;
      continue;
    }
    // In a raw literal the backslash is an ordinary character and is copied here like the others.
    // The ASCII check therefore covers raw bytes literals as well.
    if (c != '\\' || raw) {
      if (bytes && static_cast<unsigned char>(c) >= 0x80) fail_tok(t, "bytes can only contain ASCII literal characters");
      out += c;
      ++i;
      continue;
    }
    // A backslash that ends the part stands for itself. Without this branch the next read would
    // look past the part, at a byte that belongs to something else.
    if (i + 1 >= to) {
      out += '\\';
      ++i;
      continue;
    }
    char n = s[i + 1];
    // esc stays on the backslash, where error positions begin, while i moves past the escape
    // letter to its digits or name.
    std::size_t esc = i;
    i += 2;
    switch (n) {
      // A backslash before a line break joins the two lines and adds nothing to the text.
      case '\n': break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      // Takes up to three octal digits. `\1234` gives 1, then 10, then 83, which is `S`, and
      // leaves the 4 as plain text. The largest value, `\777`, is 511: a bytes literal keeps its
      // low eight bits, 255, while a string gets the code point U+01FF.
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned v = static_cast<unsigned>(n - '0');
        for (int k = 0; k < 2 && i < to && s[i] >= '0' && s[i] <= '7'; ++k, ++i) v = v * 8 + static_cast<unsigned>(s[i] - '0');
        if (bytes) out += static_cast<char>(v & 0xFF);
        else sys::append_utf8(out, v);
        break;
      }
      case 'x': {
        // Both digits are bounds-checked against `to`, so an escape cut off by the end of the part
        // counts as a bad digit and does not borrow the closing quote or whatever follows.
        int h1 = i < to ? hex_value(s[i]) : -1, h2 = i + 1 < to ? hex_value(s[i + 1]) : -1;
        if (h1 < 0 || h2 < 0) {
          if (bytes) fail_tok(t, fmt::format("(value error) invalid \\x escape at position {}", esc - from));
          // The reported range stops before the first bad digit, so it takes in the first digit
          // when just the second is wrong.
          unicode_error(esc, i + (h1 < 0 ? 0 : 1), "truncated \\xXX escape");
        }
        unsigned v = static_cast<unsigned>(h1 * 16 + h2);
        i += 2;
        if (bytes) out += static_cast<char>(v);
        else sys::append_utf8(out, v);
        break;
      }
      case 'u': case 'U': {
        if (bytes) {
          out += '\\';
          out += n;
          break;
        }
        int len = n == 'u' ? 4 : 8;
        char32_t v = 0;
        for (int k = 0; k < len; ++k) {
          int h = i + k < to ? hex_value(s[i + k]) : -1;
          if (h < 0) unicode_error(esc, i + k, n == 'u' ? "truncated \\uXXXX escape" : "truncated \\UXXXXXXXX escape");
          v = v * 16 + static_cast<char32_t>(h);
        }
        i += len;
        // Four digits reach no further than 0xFFFF, so this can fail for the eight-digit form
        // alone. Eight digits still fit in char32_t, so v has not wrapped by the time it is
        // tested.
        if (v > 0x10FFFF) unicode_error(esc, i, "illegal Unicode character");
        sys::append_utf8(out, v);
        break;
      }
      case 'N': {
        if (bytes) {
          out += "\\N";
          break;
        }
        if (i >= to || s[i] != '{') unicode_error(esc, i, "malformed \\N character escape");
        std::size_t close = i + 1;
        while (close < to && s[close] != '}') ++close;
        // Refuses a name without a closing brace inside this part, and an empty name. For
        // `\N{DOT}` i is 2 and close is 6, so the lookup below gets the three bytes between the
        // braces.
        if (close >= to || close == i + 1) unicode_error(esc, close, "malformed \\N character escape");
        auto cp = unitables::lookup_name(s.substr(i + 1, close - i - 1));
        if (!cp) unicode_error(esc, close + 1, "unknown Unicode character name");
        sys::append_utf8(out, *cp);
        i = close + 1;
        break;
      }
      default:
        // An unknown escape keeps its backslash (CPython only warns).
        out += '\\';
        // Steps back to the character after the backslash so that the loop handles it by the usual
        // rules: in an f-string `\{{` becomes `\{`, and in a bytes literal a non-ASCII byte there
        // is still refused.
        i = esc + 1;
        break;
    }
  }
}

// The caller must stand on a number token, because any kind other than Int and Float is taken as
// imaginary. The value goes in field 0, where value_expr_pattern looks for it when it checks the
// parts of a complex literal.
NodePtr Parser::number() {
  const Token& t = peek();
  std::size_t s = i_;
  std::string_view x = text(t);
  pyast::Const c;
  if (t.kind == Tok::Int) {
    // The OR with 0x20 folds upper case to lower, so `0X1F` counts as prefixed just like `0x1f`.
    // Prefixed literals are exempt from the digit limit.
    bool prefixed = x.size() >= 2 && x[0] == '0' && ((x[1] | 0x20) == 'x' || (x[1] | 0x20) == 'o' || (x[1] | 0x20) == 'b');
    if (!prefixed) {
      std::size_t digits = 0;
      // Underscores do not count towards the limit: `1_000` has four digits.
      for (char ch : x) digits += ch != '_';
      if (digits > kMaxIntDigits)  // CPython gives no column for this one
        fail_at(line_starts_[t.line - 1], fmt::format("Exceeds the limit ({} digits) for integer string conversion: value has {} digits; use "
                                "sys.set_int_max_str_digits() to increase the limit - Consider hexadecimal for huge "
                                "integer literals to avoid decimal conversion limits.", kMaxIntDigits, digits));
    }
    auto v = convert::parse_int_literal(x);
    c.v = v ? std::move(*v) : num::BigInt(0);
  } else if (t.kind == Tok::Float) {
    c.v = read_float(x);
  } else {
    c.v = pyast::Const::Complex{read_float(x)};
  }
  advance();
  return make(K::Constant, span(s, s), Field{"value", fv::Const{std::move(c)}}, Field{"kind", fv::Kind{}});
}

// Reads a run of adjacent string tokens into one node. Without an f-string the result is a
// Constant built from `joined`; with one it is a JoinedStr built from `pieces`. The caller must
// have seen a string token, as an empty run would give an empty constant.
NodePtr Parser::strings() {
  std::size_t s = i_;
  bool any_f = false, any_bytes = false, any_str = false;
  std::optional<std::string> kind;
  std::string joined;
  std::vector<NodePtr> pieces;
  bool first = true;
  while (true) {
    const Token& t = peek();
    if (t.kind == Tok::TStart) fail_unsupported(t.start + t.prefix, "template strings need Python 3.14");
    if (t.kind != Tok::String && t.kind != Tok::FStart) break;
    bool bytes = t.flags & kBytes;
    if (bytes) any_bytes = true;
    else any_str = true;
    // Only a lower-case u prefix marks the constant's kind.
    if (first && (t.flags & kUnicode) && src_[t.start] == 'u') kind.emplace(1, 'u');
    if (t.kind == Tok::String) {
      std::size_t q = t.flags & kTriple ? 3 : 1;
      // Cuts off the prefix letters and the quotes on both sides. For `rb'''x'''` the prefix is 2
      // and q is 3, so the body runs from offset 5 to offset 6 of the nine characters.
      std::string text = decode_str(t, t.start + t.prefix + q, t.end - q, t.flags & kRaw, bytes, false);
      bool u = (t.flags & kUnicode) && src_[t.start] == 'u';
      // The text of a bytes literal is stored as a Str here too. That does no harm: pieces are
      // used when there is an f-string, and bytes next to an f-string fail the mixing check before
      // that.
      pieces.push_back(str_constant(text, u ? std::optional<std::string>("u") : std::nullopt,
                                    span(i_, i_)));
      joined += text;
      advance();
    } else {
      any_f = true;
      // The flags of the opening token, raw among them, govern the decoding of every text part
      // inside, so they are handed down from here.
      std::uint8_t flags = t.flags;
      advance();
      std::vector<NodePtr> elems;
      fstring_elements(elems, false, flags);
      if (!is(Tok::FEnd)) fail_generic();
      // A bad escape noted by decode_str is raised now that the current token is the f-string's
      // end. The slot is emptied before the throw, since the parser may catch the failure and go
      // on, and a later f-string must not inherit the message.
      if (fstring_decode_error_) {
        std::string message = std::move(*fstring_decode_error_);
        fstring_decode_error_.reset();
        fail_tok(peek(), std::move(message));
      }
      advance();
      // Empty text parts are dropped, but replacement fields are kept whatever they hold.
      for (auto& e : elems)
        if (!is_literal_piece(e) || !piece_text(e).empty()) pieces.push_back(std::move(e));
    }
    first = false;
  }
  // CPython joins the parts first and then complains at the token after them.
  if (any_bytes && any_str) fail_at_furthest("cannot mix bytes and nonbytes literals");
  if (!any_f) {
    pyast::Const c;
    if (any_bytes) c.v = pyast::Const::Bytes{std::move(joined)};
    else c.v = pyast::Const::Str{std::move(joined)};
    return make(K::Constant, span_from(s), Field{"value", fv::Const{std::move(c)}}, Field{"kind", fv::Kind{kind}});
  }
  // Merge each run of literal pieces into one constant.
  std::vector<NodePtr> values;
  // For `'a' f'b{x}' 'c'` the pieces are `a`, `b`, the field and `c`; the result holds `ab`, the
  // field and `c`.
  for (std::size_t k = 0; k < pieces.size();) {
    if (!is_literal_piece(pieces[k])) {
      values.push_back(std::move(pieces[k++]));
      continue;
    }
    std::size_t e = k;
    std::string text;
    while (e < pieces.size() && is_literal_piece(pieces[e])) text += piece_text(pieces[e++]);
    // A run made up of empty strings leaves no constant behind, so `'' f'{x}'` holds just the
    // field.
    if (!text.empty()) {
      // The merged constant takes its kind from the first piece of the run, so `u'a' f'b'` is
      // marked `u` and `f'b' u'a'` is not.
      auto run_kind = std::get<fv::Kind>(pieces[k]->fields[1].second).s;
      values.push_back(str_constant(std::move(text), run_kind, join(*pieces[k]->pos, *pieces[e - 1]->pos)));
    }
    k = e;
  }
  return make(K::JoinedStr, span_from(s), f_nodes("values", std::move(values)));
}

// Appends text parts and replacement fields to pieces until some other token turns up, and leaves
// that token for the caller to judge: strings() wants the f-string's end, fstring_field the
// closing brace. It recurses through fstring_field, whose format spec is read by this method
// again.
void Parser::fstring_elements(std::vector<NodePtr>& pieces, bool in_spec, std::uint8_t flags) {
  while (true) {
    const Token& t = peek();
    if (t.kind == Tok::FMiddle) {
      // CPython's tokenizer ends a format spec's text after each \N{...}.
      std::size_t from = t.start;
      if (in_spec && !(flags & kRaw)) {
        // Finds each `\N{...}` that has more text behind it and cuts there. The spec text
        // `\N{DOT}ab` gives two pieces, one for the name and one for `ab`; a name at the very end
        // is left to the decoding after the loop.
        for (std::size_t k = t.start; k + 1 < t.end; ++k) {
          if (src_[k] != '\\') continue;
          if (src_[k + 1] == 'N' && k + 2 < t.end && src_[k + 2] == '{') {
            std::size_t close = src_.find('}', k + 3);
            if (close == std::string_view::npos || close + 1 >= t.end) break;
            pieces.push_back(str_constant(decode_str(t, from, close + 1, false, false, true), std::nullopt, span(i_, i_)));
            from = close + 1;
            k = close;
          } else {
            // Skips the escaped character, so that in `\\N{` the second backslash is not mistaken
            // for the start of a named escape.
            ++k;
          }
        }
      }
      std::string text = decode_str(t, from, t.end, flags & kRaw, false, true);
      pieces.push_back(str_constant(std::move(text), std::nullopt, span(i_, i_)));
      advance();
    } else if (t.kind == Tok::Op && text(t) == "{") {
      // For a field such as `{x=}` the call itself pushes the text `x=` onto pieces. That happens
      // before the returned node is pushed, so the text comes ahead of the value.
      pieces.push_back(fstring_field(pieces, in_spec, flags));
    } else {
      return;
    }
  }
}

// Reads one `{...}`: the expression, then an optional `=`, an optional conversion and an optional
// format spec, in that order. The pieces argument is needed for the `=` form, which adds a text
// constant next to the returned node.
NodePtr Parser::fstring_field(std::vector<NodePtr>& pieces, bool in_spec, std::uint8_t flags) {
  (void)in_spec;
  (void)flags;
  std::size_t open = i_;
  const Token brace = peek();
  advance();
  ++brackets_;
  if (is_op("}")) fail_tok(peek(), "f-string: valid expression required before '}'");
  if (is_op("!") || is_op(":") || is_op("="))
    fail_tok(peek(), fmt::format("f-string: valid expression required before '{}'", text(peek())));
  if (is_kw("lambda")) {
    // A lambda's colon would start the format spec.
    std::size_t save = i_;
    advance();
    if (!is_op(":")) parameters(true, ":");
    // The parameters are read just to find the lambda's colon. If text or a field follows that
    // colon, the tokens after it are already those of a format spec, so the lambda has no body. In
    // every other case the position goes back and the expression is parsed normally.
    if (is_op(":") && (is(Tok::FMiddle, 1) || is_op("{", 1)))
      fail_tok(t_[save], "f-string: lambda expressions are not allowed without parentheses");
    i_ = save;
  }
  NodePtr value = is_kw("yield") ? yield_expr() : star_expressions();
  bool debug = false;
  if (is_op("=")) {
    advance();
    debug = true;
    // The text runs from just after the opening brace to the start of the token after `=`, spaces
    // included: `{ x = }` yields ` x = `.
    std::uint32_t from = brace.end, to = peek().start;
    std::string dbg(src_.substr(from, to - from));
    pieces.push_back(str_constant(std::move(dbg), std::nullopt, pos_of(from, to)));
  }
  // -1 means that no conversion was written; otherwise the field holds the character code of `s`,
  // `r` or `a`.
  std::int64_t conversion = -1;
  if (is_op("!")) {
    std::uint32_t bang_end = peek().end;
    advance();
    if (!is(Tok::Name)) fail_tok(peek(), "f-string: missing conversion character");
    // The letter must touch the mark, so `{x! r}` is refused. The error points at the mark, one
    // before bang_end.
    if (peek().start != bang_end) fail_at(bang_end - 1, "f-string: conversion type must come right after the exclamanation mark");
    std::string_view c = text(peek());
    if (c != "s" && c != "r" && c != "a")
      fail_tok(peek(), fmt::format("f-string: invalid conversion character '{}': expected 's', 'r', or 'a'", c));
    conversion = c[0];
    advance();
  }
  NodePtr spec;
  if (is_op(":")) {
    const Token colon = peek();
    advance();
    std::vector<NodePtr> elems;
    fstring_elements(elems, true, flags);
    std::vector<NodePtr> values;
    // Empty text is dropped here too. `{x:}` thus gets a JoinedStr without values, and its spec is
    // still not null.
    for (auto& e : elems)
      if (!is_literal_piece(e) || !piece_text(e).empty()) values.push_back(std::move(e));
    Pos at = pos_of(colon.start, peek().start);
    // Several literal parts (split at \N{...}) and nothing else are joined by
    // CPython into one plain constant.
    bool all_literal = values.size() > 1;
    for (const auto& v : values) all_literal = all_literal && is_literal_piece(v);
    if (all_literal) {
      std::string joined;
      for (auto& v : values) joined += piece_text(v);
      spec = str_constant(std::move(joined), std::nullopt, join(*values.front()->pos, *values.back()->pos));
    } else {
      std::vector<NodePtr> merged;
      // Joins neighbouring literals that the split at `\N{...}` left apart when the spec also
      // holds a field. The merged position covers both.
      for (auto& v : values) {
        if (!merged.empty() && is_literal_piece(v) && is_literal_piece(merged.back())) {
          Pos joined = join(*merged.back()->pos, *v->pos);
          merged.back() = str_constant(piece_text(merged.back()) + piece_text(v), std::nullopt, joined);
        } else {
          merged.push_back(std::move(v));
        }
      }
      spec = make(K::JoinedStr, at, f_nodes("values", std::move(merged)));
    }
  }
  if (!is_op("}")) {
    if (is(Tok::FEnd) || is(Tok::EndMarker)) fail_tok(peek(), "f-string: expecting '}'");
    fail_generic();
  }
  advance();
  --brackets_;
  // `{x=}` shows the repr of the value. A written conversion or a spec turns this default off,
  // even an empty spec as in `{x=:}`.
  if (debug && conversion == -1 && !spec) conversion = 'r';
  return make(K::FormattedValue, span(open, i_ - 1), f_node("value", std::move(value)), f_int("conversion", conversion),
              f_opt("format_spec", std::move(spec)));
}

}  // namespace qv::pysrc::detail
