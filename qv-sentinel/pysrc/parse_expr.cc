// Expressions, from star-expressions down to atoms, and assignment targets.
#include <fmt/format.h>

#include "qv-sentinel/pysrc/parser_impl.h"

namespace qv::pysrc::detail {

namespace {

const char* binary_op(std::string_view t) {
  static constexpr std::pair<std::string_view, const char*> table[] = {
      {"+", "Add"}, {"-", "Sub"}, {"*", "Mult"}, {"@", "MatMult"}, {"/", "Div"}, {"%", "Mod"},
      {"<<", "LShift"}, {">>", "RShift"}, {"|", "BitOr"}, {"^", "BitXor"}, {"&", "BitAnd"}, {"//", "FloorDiv"}};
  for (auto& [k, v] : table)
    if (k == t) return v;
  return nullptr;
}

}  // namespace

bool Parser::starts_expression(std::size_t k) {
  const Token& t = peek(k);
  switch (t.kind) {
    case Tok::Name: case Tok::Int: case Tok::Float: case Tok::Imag: case Tok::String: case Tok::FStart:
    case Tok::TStart:
      return true;
    case Tok::Keyword: {
      std::string_view s = text(t);
      return s == "not" || s == "lambda" || s == "await" || s == "None" || s == "True" || s == "False";
    }
    case Tok::Op: {
      std::string_view s = text(t);
      return s == "(" || s == "[" || s == "{" || s == "-" || s == "+" || s == "~" || s == "..." || s == "*";
    }
    default:
      return false;
  }
}

NodePtr Parser::star_expressions() {
  std::size_t s = i_;
  NodePtr e = star_expression();
  if (!is_op(",")) return e;
  std::vector<NodePtr> elts;
  elts.push_back(std::move(e));
  while (accept_op(",")) {
    if (!starts_expression()) break;
    elts.push_back(star_expression());
  }
  return make(K::Tuple, span_from(s), f_nodes("elts", std::move(elts)), f_op("ctx", "Load"));
}

NodePtr Parser::star_expression() {
  if (is_op("*")) {
    std::size_t s = i_;
    advance();
    NodePtr v = bitwise_or();
    return make(K::Starred, span_from(s), f_node("value", std::move(v)), f_op("ctx", "Load"));
  }
  return expression();
}

NodePtr Parser::star_named_expression() {
  if (is_op("*")) return star_expression();
  return named_expression();
}

NodePtr Parser::named_expression(bool eq_checks) {
  Guard g(*this);
  std::size_t s = i_;
  if (is(Tok::Name) && is_op(":=", 1)) {
    std::string name = identifier(peek());
    advance();
    NodePtr tgt = make(K::Name, span(s, s), f_str("id", std::move(name)), f_op("ctx", "Store"));
    advance();
    NodePtr v = expression();
    return make(K::NamedExpr, span_from(s), f_node("target", std::move(tgt)), f_node("value", std::move(v)));
  }
  NodePtr e = expression();
  if (checks_ && eq_checks && is_op(":=") && starts_expression(1))
    fail_node(*e, fmt::format("cannot use assignment expressions with {}", describe(*e)));
  if (checks_ && eq_checks && is_op("=")) single_equals(*e, s);
  return e;
}

// `if x = 1:` and the like: CPython points at the left side when a lone '='
// is followed by an operand that no second '=' continues.
void Parser::single_equals(const pyast::Node& e, std::size_t start) {
  bool fits = false;
  speculate([&] {
    advance();
    bitwise_or();
    fits = !is_op("=") && !is_op(":=");
  });
  if (!fits) return;
  if (e.kind == K::Name && start + 1 == i_)
    fail_tok(t_[start], "invalid syntax. Maybe you meant '==' or ':=' instead of '='?");
  const Token& first = t_[start];
  bool excluded = (first.kind == Tok::Op && (text(first) == "(" || text(first) == "[")) ||
                  (first.kind == Tok::Keyword && (text(first) == "True" || text(first) == "None" || text(first) == "False"));
  bool operand = e.kind != K::Compare && e.kind != K::BoolOp && e.kind != K::IfExp && e.kind != K::Lambda &&
                 !(e.kind == K::UnaryOp && std::get<fv::Op>(e.fields[0].second).name == std::string_view("Not"));
  if (!excluded && operand)
    fail_node(e, fmt::format("cannot assign to {} here. Maybe you meant '==' instead of '='?", describe(e)));
}

NodePtr Parser::expression() {
  Guard g(*this);
  if (is_kw("lambda")) return lambda_expr();
  std::size_t s = i_;
  if (checks_ && is(Tok::Name) && (text(peek()) == "print" || text(peek()) == "exec") && !is_op("(", 1) &&
      starts_expression(1))
    legacy_call();
  NodePtr body = disjunction();
  if (!is_kw("if")) {
    if (checks_ && brackets_ > 0 && starts_expression() && !is_op("*")) missing_comma(s);
    return body;
  }
  advance();
  // CPython backs the condition up to what parses (`c` of `c.`) and then
  // misses the else.
  auto operand_start = [&] {
    while (is_kw("not") || is_kw("await") || is_op("-") || is_op("+") || is_op("~")) advance();
    atom();
  };
  if (checks_ && !speculate([&] { disjunction(); }) && speculate(operand_start))
    fail_at(t_[s].start, "expected 'else' after 'if' expression");
  NodePtr test = disjunction();
  if (!is_kw("else")) {
    if (checks_ && !is_op(":")) fail_at(t_[s].start, "expected 'else' after 'if' expression");
    fail_generic();
  }
  advance();
  NodePtr orelse = expression();
  return make(K::IfExp, span_from(s), f_node("test", std::move(test)), f_node("body", std::move(body)),
              f_node("orelse", std::move(orelse)));
}

// Two expressions side by side inside brackets: CPython suggests a comma
// when the second one parses as an expression on its own.
void Parser::missing_comma(std::size_t a) {
  const Token& first = t_[a];
  if (first.kind == Tok::Name) {
    std::string_view w = text(first);
    if (w == "match" || w == "case" || w == "type" || w == "_" || w == "print" || w == "exec") return;
    const Token& second = t_[a + 1 < t_.size() ? a + 1 : a];
    if (second.kind == Tok::String || second.kind == Tok::FStart) {
      // CPython still reads the string (and the token after it) elsewhere.
      std::size_t k = a + 1;
      while (k < t_.size() && t_[k].kind == Tok::String) ++k;
      max_i_ = std::max(max_i_, std::min(k, t_.size() - 1));
      return;
    }
  }
  if (speculate([&] { expression(); })) fail_tok(first, "invalid syntax. Perhaps you forgot a comma?");
}

// `[x for a b in c]`: the loop variables, read as operands, are not
// followed by `in`.
void Parser::missing_in() {
  bool missing = false;
  speculate([&] {
    bitwise_or();
    while (accept_op(",")) {
      if (!starts_expression()) break;
      bitwise_or();
    }
    missing = !is_kw("in");
  });
  if (missing) fail_at_furthest("'in' expected after for-loop variables");
}

// `print x`: a Python 2 statement, named as CPython names it.
void Parser::legacy_call() {
  const Token& name = peek();
  bool parsed = speculate([&] { advance(); star_expressions(); });
  if (parsed)
    fail_tok(name, fmt::format("Missing parentheses in call to '{}'. Did you mean {}(...)?", text(name), text(name)));
}

NodePtr Parser::yield_expr() {
  std::size_t s = i_;
  advance();
  if (accept_kw("from")) {
    NodePtr v = expression();
    return make(K::YieldFrom, span_from(s), f_node("value", std::move(v)));
  }
  NodePtr v;
  if (starts_expression()) v = star_expressions();
  return make(K::Yield, span_from(s), f_opt("value", std::move(v)));
}

NodePtr Parser::lambda_expr() {
  std::size_t s = i_;
  advance();
  NodePtr args = is_op(":") ? empty_arguments() : parameters(true, ":");
  expect_op(":");
  NodePtr body = expression();
  return make(K::Lambda, span_from(s), f_node("args", std::move(args)), f_node("body", std::move(body)));
}

// `a or b or c` (and likewise `and`) is one BoolOp over all its operands.
NodePtr Parser::bool_chain(const char* keyword, const char* op, NodePtr (Parser::*operand)()) {
  std::size_t s = i_;
  NodePtr first = (this->*operand)();
  if (!is_kw(keyword)) return first;
  std::vector<NodePtr> values;
  values.push_back(std::move(first));
  while (accept_kw(keyword)) values.push_back((this->*operand)());
  return make(K::BoolOp, span_from(s), f_op("op", op), f_nodes("values", std::move(values)));
}

NodePtr Parser::disjunction() { return bool_chain("or", "Or", &Parser::conjunction); }

NodePtr Parser::conjunction() { return bool_chain("and", "And", &Parser::inversion); }

NodePtr Parser::inversion() {
  if (is_kw("not")) {
    Guard g(*this);
    std::size_t s = i_;
    advance();
    NodePtr v = inversion();
    return make(K::UnaryOp, span_from(s), f_op("op", "Not"), f_node("operand", std::move(v)));
  }
  return comparison();
}

NodePtr Parser::comparison() {
  std::size_t s = i_;
  NodePtr left = bitwise_or();
  std::vector<const char*> ops;
  std::vector<NodePtr> comparators;
  while (true) {
    const Token& t = peek();
    const char* op = nullptr;
    if (t.kind == Tok::Op) {
      std::string_view x = text(t);
      op = x == "==" ? "Eq" : x == "!=" ? "NotEq" : x == "<" ? "Lt" : x == "<=" ? "LtE" : x == ">" ? "Gt"
         : x == ">=" ? "GtE" : nullptr;
      if (op) advance();
    } else if (t.kind == Tok::Keyword) {
      std::string_view x = text(t);
      if (x == "in") { op = "In"; advance(); }
      else if (x == "not" && is_kw("in", 1)) { op = "NotIn"; advance(); advance(); }
      else if (x == "is") {
        advance();
        op = accept_kw("not") ? "IsNot" : "Is";
      }
    }
    if (!op) break;
    ops.push_back(op);
    comparators.push_back(bitwise_or());
  }
  if (ops.empty()) return left;
  return make(K::Compare, span_from(s), f_node("left", std::move(left)), Field{"ops", fv::Ops{std::move(ops)}},
              f_nodes("comparators", std::move(comparators)));
}

#define QV_BINARY_LEVEL(NAME, NEXT, ...)                                                        \
  NodePtr Parser::NAME() {                                                                      \
    std::size_t s = i_;                                                                         \
    NodePtr left = NEXT();                                                                      \
    while (peek().kind == Tok::Op) {                                                            \
      std::string_view x = text(peek());                                                        \
      bool match = false;                                                                       \
      for (std::string_view o : {__VA_ARGS__}) match = match || o == x;                         \
      if (!match) break;                                                                        \
      advance();                                                                                \
      NodePtr right = NEXT();                                                                   \
      left = make(K::BinOp, span_from(s), f_node("left", std::move(left)), f_op("op", binary_op(x)), \
                  f_node("right", std::move(right)));                                          \
    }                                                                                           \
    return left;                                                                                \
  }

QV_BINARY_LEVEL(bitwise_or, bitwise_xor, "|")
QV_BINARY_LEVEL(bitwise_xor, bitwise_and, "^")
QV_BINARY_LEVEL(bitwise_and, shift_expr, "&")
QV_BINARY_LEVEL(shift_expr, sum, "<<", ">>")
QV_BINARY_LEVEL(sum, term, "+", "-")
QV_BINARY_LEVEL(term, factor, "*", "/", "//", "%", "@")
#undef QV_BINARY_LEVEL

NodePtr Parser::factor() {
  const Token& t = peek();
  if (t.kind == Tok::Op) {
    std::string_view x = text(t);
    const char* op = x == "+" ? "UAdd" : x == "-" ? "USub" : x == "~" ? "Invert" : nullptr;
    if (op) {
      Guard g(*this);
      std::size_t s = i_;
      advance();
      NodePtr v = factor();
      return make(K::UnaryOp, span_from(s), f_op("op", op), f_node("operand", std::move(v)));
    }
  }
  return power();
}

NodePtr Parser::power() {
  std::size_t s = i_;
  NodePtr base = await_primary();
  if (!is_op("**")) return base;
  Guard g(*this);
  advance();
  NodePtr exp = factor();
  return make(K::BinOp, span_from(s), f_node("left", std::move(base)), f_op("op", "Pow"), f_node("right", std::move(exp)));
}

NodePtr Parser::await_primary() {
  if (is_kw("await")) {
    Guard g(*this);
    std::size_t s = i_;
    advance();
    NodePtr v = primary();
    return make(K::Await, span_from(s), f_node("value", std::move(v)));
  }
  return primary();
}

NodePtr Parser::primary() {
  std::size_t s = i_;
  NodePtr a = atom();
  return trailers(std::move(a), s);
}

NodePtr Parser::trailers(NodePtr a, std::size_t s) {
  while (peek().kind == Tok::Op) {
    std::string_view x = text(peek());
    if (x == ".") {
      advance();
      std::string name = expect_name();
      a = make(K::Attribute, span_from(s), f_node("value", std::move(a)), f_str("attr", std::move(name)), f_op("ctx", "Load"));
    } else if (x == "(") {
      a = call(std::move(a), s);
    } else if (x == "[") {
      advance();
      ++brackets_;
      NodePtr sl = slices();
      expect_op("]");
      --brackets_;
      a = make(K::Subscript, span_from(s), f_node("value", std::move(a)), f_node("slice", std::move(sl)), f_op("ctx", "Load"));
    } else {
      break;
    }
  }
  return a;
}

NodePtr Parser::call(NodePtr func, std::size_t s) {
  std::size_t open = i_;
  advance();
  ++brackets_;
  std::vector<NodePtr> args, keywords;
  bool seen_kw = false, seen_kw_unpack = false;
  int genexp_at = -1;
  while (!is_op(")")) {
    std::size_t as = i_;
    if (is_op("*")) {
      advance();
      NodePtr v = expression();
      NodePtr st = make(K::Starred, span_from(as), f_node("value", std::move(v)), f_op("ctx", "Load"));
      // A starred first argument with clauses reads to CPython as a
      // generator that unpacks.
      if (checks_ && keywords.empty() && at_comprehension() && speculate([&] { comprehension_clauses(); }))
        fail_node(*st, as == open + 1 ? "iterable unpacking cannot be used in comprehension"
                                      : "Generator expression must be parenthesized");
      // CPython names the comma that ends the keyword arguments before it.
      if (seen_kw_unpack) fail_at(t_[as - 1].start, "iterable argument unpacking follows keyword argument unpacking");
      args.push_back(std::move(st));
    } else if (is_op("**")) {
      advance();
      NodePtr v = expression();
      // g++ 12 with the sanitizers falsely reports the empty name as uninitialized here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
      keywords.push_back(make(K::keyword, span_from(as), f_optstr("arg", std::nullopt), f_node("value", std::move(v))));
#pragma GCC diagnostic pop
      seen_kw_unpack = true;
    } else if (is(Tok::Name) && is_op("=", 1)) {
      if (checks_ && (is_op(",", 2) || is_op(")", 2))) fail_tok(peek(), "expected argument value expression");
      std::string name = identifier(peek());
      advance();
      advance();
      NodePtr v = expression();
      keywords.push_back(make(K::keyword, span_from(as), f_optstr("arg", std::move(name)), f_node("value", std::move(v))));
      seen_kw = true;
    } else {
      NodePtr e = named_expression(false);
      if (at_comprehension()) {
        std::vector<NodePtr> gens = comprehension_clauses();
        e = make(K::GeneratorExp, span_from(as), f_node("elt", std::move(e)), f_nodes("generators", std::move(gens)));
        if (!args.empty() || !keywords.empty() || !is_op(")"))
          fail_node(*e, "Generator expression must be parenthesized");
        genexp_at = static_cast<int>(args.size());
      } else if (is_op("=")) {
        fail_node(*e, "expression cannot contain assignment, perhaps you meant \"==\"?");
      }
      if (seen_kw_unpack) misplaced_positional("positional argument follows keyword argument unpacking");
      if (seen_kw) misplaced_positional("positional argument follows keyword argument");
      args.push_back(std::move(e));
    }
    if (!accept_op(",")) break;
  }
  expect_op(")");
  --brackets_;
  if (genexp_at == 0 && args.size() == 1 && keywords.empty()) args[0]->pos = span(open, i_ - 1);
  return make(K::Call, span_from(s), f_node("func", std::move(func)), f_nodes("args", std::move(args)),
              f_nodes("keywords", std::move(keywords)));
}

void Parser::misplaced_positional(const char* msg) {
  // CPython names this error after reading the rest of the arguments, at the
  // last token it fetched.
  bool checks = checks_;
  checks_ = false;
  try {
    while (accept_op(",") && !is_op(")")) {
      if (is_op("*") || is_op("**")) {
        advance();
      } else if (is(Tok::Name) && is_op("=", 1)) {
        advance();
        advance();
      }
      named_expression(false);
    }
    // An expression right after an argument is read too (the missing-comma rule).
    if (starts_expression()) expression();
  } catch (const Failure& f) {
    checks_ = checks;
    if (!f.generic) throw;
  }
  checks_ = checks;
  fail_at_furthest(msg);
}

NodePtr Parser::slices() {
  std::size_t s = i_;
  NodePtr first = slice_item();
  if (!is_op(",")) {
    if (first->kind == K::Starred) {
      // A lone starred subscript is a one-element tuple.
      std::vector<NodePtr> elts;
      elts.push_back(std::move(first));
      return make(K::Tuple, span_from(s), f_nodes("elts", std::move(elts)), f_op("ctx", "Load"));
    }
    return first;
  }
  std::vector<NodePtr> elts;
  elts.push_back(std::move(first));
  while (accept_op(",")) {
    if (is_op("]")) break;
    elts.push_back(slice_item());
  }
  return make(K::Tuple, span_from(s), f_nodes("elts", std::move(elts)), f_op("ctx", "Load"));
}

NodePtr Parser::slice_item() {
  std::size_t s = i_;
  NodePtr lower;
  if (is_op("*")) return star_expression();
  if (!is_op(":")) {
    lower = named_expression();
    if (!is_op(":")) return lower;
  }
  advance();
  NodePtr upper, step;
  if (!is_op(":") && !is_op("]") && !is_op(",")) upper = expression();
  if (accept_op(":")) {
    if (!is_op("]") && !is_op(",")) step = expression();
  }
  return make(K::Slice, span_from(s), f_opt("lower", std::move(lower)), f_opt("upper", std::move(upper)),
              f_opt("step", std::move(step)));
}

std::vector<NodePtr> Parser::element_comprehension(const pyast::Node& first) {
  if (first.kind == K::Starred) fail_node(first, "iterable unpacking cannot be used in comprehension");
  return comprehension_clauses();
}

void Parser::more_elements(std::vector<NodePtr>& elts, std::string_view closer) {
  while (accept_op(",")) {
    if (is_op(closer)) break;
    elts.push_back(star_named_expression());
  }
}

std::vector<NodePtr> Parser::comprehension_clauses() {
  std::vector<NodePtr> out;
  while (at_comprehension()) {
    bool is_async = accept_kw("async");
    advance();
    if (checks_) missing_in();
    NodePtr tgt = star_targets("in");
    expect_kw("in");
    NodePtr iter = disjunction();
    std::vector<NodePtr> ifs;
    while (accept_kw("if")) ifs.push_back(disjunction());
    out.push_back(make(K::comprehension, std::nullopt, f_node("target", std::move(tgt)), f_node("iter", std::move(iter)),
                       f_nodes("ifs", std::move(ifs)), f_int("is_async", is_async ? 1 : 0)));
  }
  return out;
}

NodePtr Parser::target(const char* ctx) {
  std::size_t s = i_;
  NodePtr t;
  if (is_op("*") && std::string_view(ctx) == "Store") {
    advance();
    NodePtr v = target(ctx);
    t = make(K::Starred, span_from(s), f_node("value", std::move(v)), f_op("ctx", "Load"));
  } else {
    t = primary();
  }
  set_ctx(*t, ctx, std::string_view(ctx) == "Del" ? "delete" : "assign to");
  return t;
}

NodePtr Parser::star_targets(std::string_view stop) {
  std::size_t s = i_;
  NodePtr first = target();
  if (!is_op(",")) return first;
  std::vector<NodePtr> elts;
  elts.push_back(std::move(first));
  while (accept_op(",")) {
    if (is_kw(stop) || is_op("=") || !starts_expression()) break;
    elts.push_back(target());
  }
  return make(K::Tuple, span_from(s), f_nodes("elts", std::move(elts)), f_op("ctx", "Store"));
}

void Parser::set_ctx(pyast::Node& n, const char* ctx, const char* verb) {
  auto set = [&] {
    for (auto& [name, value] : n.fields)
      if (std::string_view(name) == "ctx") value = fv::Op{ctx};
  };
  switch (n.kind) {
    case K::Name: case K::Attribute: case K::Subscript:
      set();
      return;
    case K::Starred:
      if (std::string_view(ctx) == "Del") break;
      set();
      set_ctx(*std::get<fv::Node>(n.fields[0].second).n, ctx, verb);
      return;
    case K::List: case K::Tuple:
      set();
      for (auto& e : std::get<fv::Nodes>(n.fields[0].second).items) set_ctx(*e, ctx, verb);
      return;
    default:
      break;
  }
  fail_node(n, fmt::format("cannot {} {}", verb, describe(n)));
}

std::string Parser::describe(const pyast::Node& n) {
  switch (n.kind) {
    case K::Attribute: return "attribute";
    case K::Subscript: return "subscript";
    case K::Starred: return "starred";
    case K::Name: return "name";
    case K::List: return "list";
    case K::Tuple: return "tuple";
    case K::Lambda: return "lambda";
    case K::Call: return "function call";
    case K::BoolOp: case K::BinOp: case K::UnaryOp: return "expression";
    case K::GeneratorExp: return "generator expression";
    case K::Yield: case K::YieldFrom: return "yield expression";
    case K::Await: return "await expression";
    case K::ListComp: return "list comprehension";
    case K::SetComp: return "set comprehension";
    case K::DictComp: return "dict comprehension";
    case K::Dict: return "dict literal";
    case K::Set: return "set display";
    case K::JoinedStr: case K::FormattedValue: return "f-string expression";
    case K::Compare: return "comparison";
    case K::IfExp: return "conditional expression";
    case K::NamedExpr: return "named expression";
    case K::Constant: {
      const auto& c = std::get<fv::Const>(n.fields[0].second).c;
      if (std::holds_alternative<pyast::Const::None>(c.v)) return "None";
      if (auto* b = std::get_if<bool>(&c.v)) return *b ? "True" : "False";
      if (std::holds_alternative<pyast::Const::Ellipsis>(c.v)) return "ellipsis";
      return "literal";
    }
    default: return "expression";
  }
}

pyast::Const Parser::singleton(const Token& keyword) {
  std::string_view k = text(keyword);
  pyast::Const c;
  if (k == "None") c.v = pyast::Const::None{};
  else if (k == "True") c.v = true;
  else if (k == "False") c.v = false;
  else fail_generic();
  return c;
}

NodePtr Parser::atom() {
  const Token& t = peek();
  std::size_t s = i_;
  switch (t.kind) {
    case Tok::Name: {
      std::string name = identifier(t);
      advance();
      return make(K::Name, span(s, s), f_str("id", std::move(name)), f_op("ctx", "Load"));
    }
    case Tok::Keyword: {
      pyast::Const c = singleton(t);
      advance();
      return make(K::Constant, span(s, s), Field{"value", fv::Const{std::move(c)}}, Field{"kind", fv::Kind{}});
    }
    case Tok::Int: case Tok::Float: case Tok::Imag:
      return number();
    case Tok::String: case Tok::FStart: case Tok::TStart:
      return strings();
    case Tok::Op: {
      std::string_view x = text(t);
      if (x == "(") return paren_atom();
      if (x == "[") return list_atom();
      if (x == "{") return brace_atom();
      if (x == "...") {
        advance();
        return make(K::Constant, span(s, s), Field{"value", fv::Const{pyast::Const{pyast::Const::Ellipsis{}}}},
                    Field{"kind", fv::Kind{}});
      }
      fail_generic();
    }
    default:
      fail_generic();
  }
}

NodePtr Parser::paren_atom() {
  Guard g(*this);
  std::size_t s = i_;
  advance();
  ++brackets_;
  auto close = [&] { expect_op(")"); --brackets_; };
  if (is_op(")")) {
    close();
    return make(K::Tuple, span_from(s), f_nodes("elts", {}), f_op("ctx", "Load"));
  }
  if (is_kw("yield")) {
    NodePtr y = yield_expr();
    close();
    return y;
  }
  NodePtr first = star_named_expression();
  if (at_comprehension()) {
    std::vector<NodePtr> gens = element_comprehension(*first);
    close();
    return make(K::GeneratorExp, span_from(s), f_node("elt", std::move(first)), f_nodes("generators", std::move(gens)));
  }
  if (is_op(",")) {
    std::vector<NodePtr> elts;
    elts.push_back(std::move(first));
    more_elements(elts, ")");
    close();
    return make(K::Tuple, span_from(s), f_nodes("elts", std::move(elts)), f_op("ctx", "Load"));
  }
  if (first->kind == K::Starred) fail_node(*first, "cannot use starred expression here");
  close();
  return first;
}

NodePtr Parser::list_atom() {
  Guard g(*this);
  std::size_t s = i_;
  advance();
  ++brackets_;
  std::vector<NodePtr> elts;
  if (!is_op("]")) {
    NodePtr first = star_named_expression();
    if (at_comprehension()) {
      std::vector<NodePtr> gens = element_comprehension(*first);
      expect_op("]");
      --brackets_;
      return make(K::ListComp, span_from(s), f_node("elt", std::move(first)), f_nodes("generators", std::move(gens)));
    }
    elts.push_back(std::move(first));
    more_elements(elts, "]");
  }
  expect_op("]");
  --brackets_;
  return make(K::List, span_from(s), f_nodes("elts", std::move(elts)), f_op("ctx", "Load"));
}

void Parser::plain_dict_key() {
  // After a first item CPython reads a key without its error rules: a key
  // that parses but is not followed by ':' is named as such.
  std::optional<std::uint32_t> key_end;  // of a key that ':' does not follow
  speculate([&] {
    NodePtr key = expression();
    if (!is_op(":")) key_end = offset_of(Pos{key->pos->end_lineno, key->pos->end_col_offset, 0, 0});
  });
  if (key_end) fail_at(*key_end - 1, "':' expected after dictionary key");
}

NodePtr Parser::brace_atom() {
  Guard g(*this);
  std::size_t s = i_;
  advance();
  ++brackets_;
  auto close = [&] { expect_op("}"); --brackets_; };
  std::vector<NodePtr> keys, values;
  if (is_op("}")) {
    close();
    return make(K::Dict, span_from(s), f_optnodes("keys", {}), f_nodes("values", {}));
  }
  auto dict_item = [&] {
    if (accept_op("**")) {
      keys.push_back(nullptr);
      values.push_back(bitwise_or());
      return;
    }
    if (checks_) plain_dict_key();
    NodePtr key = expression();
    if (!is_op(":")) fail_generic();
    keys.push_back(std::move(key));
    advance();
    if (is_op("}") || is_op(",")) fail_tok(t_[i_ - 1], "expression expected after dictionary key and ':'");
    values.push_back(expression());
  };
  if (is_op("**")) {
    std::size_t star = i_;
    dict_item();
    if (checks_ && at_comprehension() && speculate([&] {
          comprehension_clauses();
          expect_op("}");
        }))
      fail_tok(t_[star], "dict unpacking cannot be used in dict comprehension");
  } else {
    NodePtr first = star_named_expression();
    if (is_op(":") && first->kind != K::Starred) {
      advance();
      if (is_op("}") || is_op(",")) fail_tok(t_[i_ - 1], "expression expected after dictionary key and ':'");
      NodePtr v = expression();
      if (at_comprehension()) {
        std::vector<NodePtr> gens = comprehension_clauses();
        close();
        return make(K::DictComp, span_from(s), f_opt("key", std::move(first)), f_node("value", std::move(v)),
                    f_nodes("generators", std::move(gens)));
      }
      keys.push_back(std::move(first));
      values.push_back(std::move(v));
    } else {
      if (at_comprehension()) {
        std::vector<NodePtr> gens = element_comprehension(*first);
        close();
        return make(K::SetComp, span_from(s), f_node("elt", std::move(first)), f_nodes("generators", std::move(gens)));
      }
      std::vector<NodePtr> elts;
      elts.push_back(std::move(first));
      more_elements(elts, "}");
      close();
      return make(K::Set, span_from(s), f_nodes("elts", std::move(elts)));
    }
  }
  while (accept_op(",")) {
    if (is_op("}")) break;
    dict_item();
  }
  close();
  return make(K::Dict, span_from(s), f_optnodes("keys", std::move(keys)), f_nodes("values", std::move(values)));
}

}  // namespace qv::pysrc::detail
