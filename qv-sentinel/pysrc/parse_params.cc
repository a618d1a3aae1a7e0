// Parameter lists of def and lambda, grouped as CPython's `arguments`.
#include "qv-sentinel/pysrc/parser_impl.h"

namespace qv::pysrc::detail {

// Builds the same seven fields in the same order as parameters(), so both kinds of node can be
// read alike.
NodePtr Parser::empty_arguments() {
  return make(K::arguments, std::nullopt, f_nodes("posonlyargs", {}), f_nodes("args", {}), f_opt("vararg", nullptr),
              f_nodes("kwonlyargs", {}), f_optnodes("kw_defaults", {}), f_opt("kwarg", nullptr), f_nodes("defaults", {}));
}

// Reads up to the closer, `)` for def or `:` for lambda, and leaves it for the caller. From `a, /,
// b=1, *, c, d=2` it makes posonlyargs [a], args [b], defaults [1], kwonlyargs [c, d] and
// kw_defaults [null, 2].
NodePtr Parser::parameters(bool lambda, std::string_view closer) {
  std::vector<NodePtr> posonly, args, kwonly, kw_defaults, defaults;
  NodePtr vararg, kwarg;
  bool seen_slash = false, seen_star = false, seen_default = false, bare_star = false;
  std::size_t star_tok = 0;
  // A lambda's parameter takes no annotation, because the colon there is the closer. A starred
  // annotation is accepted for the `*args` parameter alone.
  auto param = [&](bool star_annotation) {
    std::size_t s = i_;
    std::string name = expect_name();
    NodePtr ann;
    if (!lambda && accept_op(":")) ann = star_annotation && is_op("*") ? star_expression() : expression();
    return make(K::arg, span_from(s), f_str("arg", std::move(name)), f_opt("annotation", std::move(ann)),
                no_type_comment());
  };
  while (!is_op(closer)) {
    if (is_op("/")) {
      if (seen_slash) fail_tok(peek(), "/ may appear only once");
      if (seen_star) fail_tok(peek(), "/ must be ahead of *");
      if (args.empty()) fail_tok(peek(), "at least one argument must precede /");
      advance();
      seen_slash = true;
      // Everything read so far turns positional-only. seen_default and defaults carry on across
      // the slash, so `a=1, /, b` is still refused.
      posonly = std::move(args);
      args.clear();
    } else if (is_op("*")) {
      if (seen_star) fail_tok(peek(), "* argument may appear only once");
      star_tok = i_;
      advance();
      seen_star = true;
      // A star directly before a comma or the closer names no parameter; it just makes the ones
      // after it keyword-only.
      if (is_op(",") || is_op(closer)) {
        bare_star = true;
      } else {
        if (is_op("=")) fail_tok(peek(), "var-positional argument cannot have default value");
        vararg = param(true);
        if (is_op("=")) fail_tok(peek(), "var-positional argument cannot have default value");
      }
    } else if (is_op("**")) {
      advance();
      kwarg = param(false);
      if (is_op("=")) fail_tok(peek(), "var-keyword argument cannot have default value");
      if (accept_op(",")) {
        if (!is_op(closer)) fail_tok(peek(), "arguments cannot follow var-keyword argument");
      }
      // Nothing may follow `**kwargs` except one trailing comma, which has been consumed by now.
      break;
    } else {
      NodePtr p = param(false);
      NodePtr def;
      if (is_op("=")) {
        if (checks_ && (is_op(",", 1) || is_op(closer, 1))) fail_tok(peek(), "expected default value expression");
        advance();
        // CPython's parser runs out of levels past 745 nested lambda
        // defaults, long before this parser's stack would.
        if (lambda && ++lambda_defaults_ > kMaxLambdaDefaults) fail_too_complex();
        def = expression();
        if (lambda) --lambda_defaults_;
      }
      // kw_defaults gets an entry for every keyword-only parameter, null when there is no default,
      // so the two lists stay parallel. The defaults list below holds just the defaults present,
      // which belong to the last positional parameters.
      if (seen_star) {
        kwonly.push_back(std::move(p));
        kw_defaults.push_back(std::move(def));
      } else {
        if (def) {
          seen_default = true;
          defaults.push_back(std::move(def));
        } else if (seen_default) {
          if (!checks_) fail_generic();
          if (is_op(",") || is_op(closer)) fail_node(*p, "parameter without a default follows parameter with a default");
          fail_generic();
        }
        args.push_back(std::move(p));
      }
    }
    // After a trailing comma the loop condition sees the closer and ends the list.
    if (!accept_op(",")) break;
  }
  // Checked after the loop because `**kwargs` does not count as a named argument: `*, **k` fails
  // too, and the error points at the star.
  if (bare_star && kwonly.empty()) fail_tok(t_[star_tok], "named arguments must follow bare *");
  return make(K::arguments, std::nullopt, f_nodes("posonlyargs", std::move(posonly)), f_nodes("args", std::move(args)),
              f_opt("vararg", std::move(vararg)), f_nodes("kwonlyargs", std::move(kwonly)),
              f_optnodes("kw_defaults", std::move(kw_defaults)), f_opt("kwarg", std::move(kwarg)),
              f_nodes("defaults", std::move(defaults)));
}

}  // namespace qv::pysrc::detail
