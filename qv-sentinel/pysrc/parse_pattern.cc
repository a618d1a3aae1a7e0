// Patterns of match statements.
#include <fmt/format.h>

#include "qv-sentinel/pysrc/parser_impl.h"

namespace qv::pysrc::detail {

// Reads the top-level pattern of a case, where a sequence needs no brackets. A single pattern
// without a comma is returned as it is.
NodePtr Parser::patterns() {
  std::size_t s = i_;
  NodePtr first = maybe_star_pattern();
  if (!is_op(",")) {
    // A star stands only in a sequence: alone it needs a comma.
    if (first->kind == K::MatchStar) fail_generic();
    return first;
  }
  std::vector<NodePtr> items;
  items.push_back(std::move(first));
  while (accept_op(",")) {
    // Allows a trailing comma before the guard or the colon, so `case a,:` matches a sequence of
    // one item.
    if (is_op(":") || is_kw("if")) break;
    items.push_back(maybe_star_pattern());
  }
  return make(K::MatchSequence, span_from(s), f_nodes("patterns", std::move(items)));
}

// The name is null for `*_`, which takes the rest of the sequence without binding it.
NodePtr Parser::maybe_star_pattern() {
  if (!is_op("*")) return pattern();
  std::size_t s = i_;
  advance();
  if (!is(Tok::Name)) fail_generic();
  std::string name = identifier(peek());
  advance();
  return make(K::MatchStar, span_from(s),
              f_optstr("name", name == "_" ? std::nullopt : std::optional<std::string>(std::move(name))));
}

// `as` applies to the whole alternation before it: `1 | 2 as x` gives a MatchAs around the
// MatchOr.
NodePtr Parser::pattern() {
  Guard g(*this);
  std::size_t s = i_;
  NodePtr p = or_pattern();
  if (!is_kw("as")) return p;
  advance();
  if (!is(Tok::Name)) fail_generic();
  if (text(peek()) == "_") fail_tok(peek(), "cannot use '_' as a target");
  std::string name = identifier(peek());
  advance();
  return make(K::MatchAs, span_from(s), f_opt("pattern", std::move(p)), f_optstr("name", std::move(name)));
}

// One alternative is returned unwrapped, so a MatchOr has at least two.
NodePtr Parser::or_pattern() {
  std::size_t s = i_;
  NodePtr first = closed_pattern();
  if (!is_op("|")) return first;
  std::vector<NodePtr> alts;
  alts.push_back(std::move(first));
  while (accept_op("|")) alts.push_back(closed_pattern());
  return make(K::MatchOr, span_from(s), f_nodes("patterns", std::move(alts)));
}

// A literal or dotted-name expression as used by value patterns and keys.
NodePtr Parser::value_expr_pattern() {
  std::size_t s = i_;
  const Token& t = peek();
  if (t.kind == Tok::String || t.kind == Tok::FStart || t.kind == Tok::TStart) {
    // ast.parse takes an f-string here; only the compiler refuses it.
    return strings();
  }
  if (t.kind == Tok::Name) {
    std::string name = identifier(t);
    advance();
    NodePtr e = make(K::Name, span(s, s), f_str("id", std::move(name)), f_op("ctx", "Load"));
    // Each dot wraps what was read so far, so `a.b.c` becomes an Attribute c on an Attribute b on
    // the Name a, all starting at the first token.
    while (accept_op(".")) {
      std::string attr = expect_name();
      e = make(K::Attribute, span_from(s), f_node("value", std::move(e)), f_str("attr", std::move(attr)), f_op("ctx", "Load"));
    }
    return e;
  }
  bool neg = false;
  // One minus is allowed, and a number has to follow it.
  if (is_op("-")) {
    neg = true;
    advance();
  }
  if (!is(Tok::Int) && !is(Tok::Float) && !is(Tok::Imag)) fail_generic();
  NodePtr num = number();
  if (neg) num = make(K::UnaryOp, span_from(s), f_op("op", "USub"), f_node("operand", std::move(num)));
  // At most one sum is read, real part first: `-1+2j` becomes a BinOp with the negated 1 on the
  // left and 2j on the right.
  if (is_op("+") || is_op("-")) {
    const char* op = is_op("+") ? "Add" : "Sub";
    // Looks through the minus to the number itself. This relies on the operand being field 1 of
    // the UnaryOp built above and the value being field 0 of the Constant from number().
    const pyast::Node& real = neg ? *std::get<fv::Node>(num->fields[1].second).n : *num;
    if (std::holds_alternative<pyast::Const::Complex>(std::get<fv::Const>(real.fields[0].second).c.v))
      fail_node(*num, "real number required in complex literal");
    advance();
    if (!is(Tok::Imag)) {
      if (is(Tok::Int) || is(Tok::Float)) fail_tok(peek(), "imaginary number required in complex literal");
      fail_generic();
    }
    NodePtr imag = number();
    num = make(K::BinOp, span_from(s), f_node("left", std::move(num)), f_op("op", op), f_node("right", std::move(imag)));
  }
  return num;
}

// Reads one pattern that needs no operator around it. Brackets lead back to maybe_star_pattern and
// so to this method, which is why it takes a depth guard of its own.
NodePtr Parser::closed_pattern() {
  Guard g(*this);
  std::size_t s = i_;
  const Token& t = peek();
  if (t.kind == Tok::Op) {
    std::string_view x = text(t);
    if (x == "*") fail_generic();
    if (x == "(") {
      advance();
      ++brackets_;
      // `()` is the empty sequence, not an empty group.
      if (accept_op(")")) {
        --brackets_;
        return make(K::MatchSequence, span_from(s), f_nodes("patterns", {}));
      }
      NodePtr first = maybe_star_pattern();
      // Parentheses around one pattern merely group. The inner node is returned unchanged, so its
      // position leaves out the parentheses.
      if (is_op(")")) {
        // A parenthesised star without a comma is no sequence.
        if (first->kind == K::MatchStar) fail_generic();
        advance();
        --brackets_;
        return first;
      }
      std::vector<NodePtr> items;
      items.push_back(std::move(first));
      while (accept_op(",")) {
        // A comma makes the parentheses a sequence, even with nothing after it: `(a,)` has one
        // item.
        if (is_op(")")) break;
        items.push_back(maybe_star_pattern());
      }
      expect_op(")");
      --brackets_;
      return make(K::MatchSequence, span_from(s), f_nodes("patterns", std::move(items)));
    }
    if (x == "[") {
      advance();
      ++brackets_;
      std::vector<NodePtr> items;
      // Square brackets make a sequence without needing a comma, so `[*rest]` is fine where
      // `(*rest)` is not.
      while (!is_op("]")) {
        items.push_back(maybe_star_pattern());
        if (!accept_op(",")) break;
      }
      expect_op("]");
      --brackets_;
      return make(K::MatchSequence, span_from(s), f_nodes("patterns", std::move(items)));
    }
    if (x == "{") return mapping_pattern();
  }
  if (t.kind == Tok::Keyword) {
    pyast::Const c = singleton(t);
    advance();
    return make(K::MatchSingleton, span_from(s), Field{"value", fv::Const{std::move(c)}});
  }
  // A plain name captures the value. With a dot or an opening parenthesis behind it, the name is
  // the start of a value or class pattern and is left to the code below.
  if (t.kind == Tok::Name && !is_op(".", 1) && !is_op("(", 1)) {
    std::string name = identifier(t);
    advance();
    // The wildcard is a MatchAs with neither pattern nor name.
    if (name == "_") return make(K::MatchAs, span_from(s), f_opt("pattern", nullptr), f_optstr("name", std::nullopt));
    return make(K::MatchAs, span_from(s), f_opt("pattern", nullptr), f_optstr("name", std::move(name)));
  }
  // A bare Name comes back from this call just when a parenthesis follows, so a MatchValue does
  // not end up holding one. The start index s is passed on so that the class pattern begins at its
  // class name.
  NodePtr v = value_expr_pattern();
  if ((v->kind == K::Name || v->kind == K::Attribute) && is_op("(")) return class_pattern(std::move(v), s);
  return make(K::MatchValue, span_from(s), f_node("value", std::move(v)));
}

// keys and pats grow together, one entry each per `key: pattern` pair. Keys are literals or dotted
// names, while the values are full patterns.
NodePtr Parser::mapping_pattern() {
  std::size_t s = i_;
  advance();
  ++brackets_;
  std::vector<NodePtr> keys, pats;
  std::optional<std::string> rest;
  while (!is_op("}")) {
    if (accept_op("**")) {
      // `**_` is refused here, although `*_` is allowed in a sequence.
      if (is(Tok::Name) && text(peek()) == "_") fail_generic();
      rest = expect_name();
      accept_op(",");
      // `**rest` has to come last; after an optional comma just the closing brace is accepted.
      break;
    }
    const Token& t = peek();
    NodePtr key;
    if (t.kind == Tok::Keyword && (text(t) == "None" || text(t) == "True" || text(t) == "False")) key = atom();
    else key = value_expr_pattern();
    // A plain name as key would look like a capture, so a name needs at least one dot to serve as
    // a key.
    if (key->kind == K::Name) fail_generic();
    expect_op(":");
    keys.push_back(std::move(key));
    pats.push_back(pattern());
    if (!accept_op(",")) break;
  }
  expect_op("}");
  --brackets_;
  return make(K::MatchMapping, span_from(s), f_nodes("keys", std::move(keys)), f_nodes("patterns", std::move(pats)),
              f_optstr("rest", std::move(rest)));
}

// Starts on the opening parenthesis, with the class already parsed and s at its first token. `P(1,
// x=2)` gives patterns [1], kwd_attrs [x] and kwd_patterns [2]; the last two lists are parallel.
NodePtr Parser::class_pattern(NodePtr cls, std::size_t s) {
  advance();
  ++brackets_;
  std::vector<NodePtr> pats, kwd_pats;
  std::vector<std::string> kwd_attrs;
  while (!is_op(")")) {
    // Looks one token past the name, because a name without `=` behind it is a positional capture
    // or the start of a longer pattern.
    if (is(Tok::Name) && is_op("=", 1)) {
      kwd_attrs.push_back(identifier(peek()));
      advance();
      advance();
      kwd_pats.push_back(pattern());
    } else {
      NodePtr p = pattern();
      // The pattern is parsed before this test so that the error can cover all of it.
      if (!kwd_attrs.empty()) fail_node(*p, "positional patterns follow keyword patterns");
      pats.push_back(std::move(p));
    }
    if (!accept_op(",")) break;
  }
  expect_op(")");
  --brackets_;
  return make(K::MatchClass, span_from(s), f_node("cls", std::move(cls)), f_nodes("patterns", std::move(pats)),
              f_strs("kwd_attrs", std::move(kwd_attrs)), f_nodes("kwd_patterns", std::move(kwd_pats)));
}

}  // namespace qv::pysrc::detail
