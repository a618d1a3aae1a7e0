// Statements: simple statements, blocks and the compound statements.
#include <fmt/format.h>

#include "qv-sentinel/pysrc/parser_impl.h"

namespace qv::pysrc::detail {

namespace {

// Null means that the operator is no augmented assignment; expression_statement relies on this to
// try the other statement forms.
const char* augmented_op(std::string_view t) {
  static constexpr std::pair<std::string_view, const char*> table[] = {
      {"+=", "Add"}, {"-=", "Sub"}, {"*=", "Mult"}, {"@=", "MatMult"}, {"/=", "Div"}, {"%=", "Mod"},
      {"**=", "Pow"}, {"<<=", "LShift"}, {">>=", "RShift"}, {"|=", "BitOr"}, {"^=", "BitXor"},
      {"&=", "BitAnd"}, {"//=", "FloorDiv"}};
  for (auto& [k, v] : table)
    if (k == t) return v;
  return nullptr;
}

}  // namespace

// Stops in front of the Dedent and leaves it there for block() to consume. The end marker stops it
// as well, so the loop cannot run off the end of the tokens.
std::vector<NodePtr> Parser::statements_until_dedent() {
  std::vector<NodePtr> body;
  while (!is(Tok::Dedent) && !is(Tok::EndMarker)) statement(body);
  return body;
}

// Relies on compound_statement leaving the position where it was when it returns null; the same
// tokens are then read as simple statements.
void Parser::statement(std::vector<NodePtr>& out) {
  Guard g(*this);
  if (NodePtr c = compound_statement()) {
    out.push_back(std::move(c));
    return;
  }
  simple_statements(out);
}

// Reads one logical line, which may hold several statements split by `;`, and consumes its
// Newline. That is why one call can append more than one node to out.
void Parser::simple_statements(std::vector<NodePtr>& out) {
  while (true) {
    out.push_back(simple_statement());
    if (!accept_op(";")) break;
    // A semicolon at the end of the line is allowed and adds no statement.
    if (is(Tok::Newline)) break;
  }
  if (!is(Tok::Newline)) fail_generic();
  advance();
}

// A colon CPython's grammar insists on: its absence is named at once.
void Parser::forced_colon() {
  if (!is_op(":")) fail_tok(peek(), "expected ':'");
  advance();
}

// The colon after a statement header: named when the line ends instead.
void Parser::header_colon() {
  if (!is_op(":")) {
    if (checks_ && is(Tok::Newline)) fail_at_furthest("expected ':'");
    fail_generic();
  }
  advance();
}

// Reads the body after a colon, either indented on the following lines or as simple statements on
// the same line. The what and line arguments serve only the message about missing indentation, so
// callers must note the line of the header before they parse on.
std::vector<NodePtr> Parser::block(const char* what, std::uint32_t line) {
  std::vector<NodePtr> body;
  if (is(Tok::Newline)) {
    advance();
    if (!is(Tok::Indent)) fail_indent(fmt::format("expected an indented block after {} on line {}", what, line));
    advance();
    body = statements_until_dedent();
    // The body may have ended at the end marker, in which case there is no Dedent to take.
    if (is(Tok::Dedent)) advance();
    return body;
  }
  // Compound statements are not tried here, so `if a: if b: pass` is refused.
  simple_statements(body);
  return body;
}

// Picks the statement by its first token, and returns null with the position unchanged when that
// token starts no compound statement.
NodePtr Parser::compound_statement() {
  const Token& t = peek();
  std::size_t start = i_;
  if (t.kind == Tok::Op && text(t) == "@") return decorated();
  if (t.kind == Tok::Keyword) {
    std::string_view k = text(t);
    if (k == "def") return function_def(start, {}, false);
    if (k == "class") return class_def(start, {});
    if (k == "if") return if_stmt(start);
    if (k == "while") return while_stmt();
    if (k == "for") return for_stmt(start, false);
    if (k == "with") return with_stmt(start, false);
    if (k == "try") return try_stmt();
    if (k == "async") {
      // start was taken before this advance, so the node of an async statement begins at `async`
      // and not at the keyword after it.
      if (is_kw("def", 1)) { advance(); return function_def(start, {}, true); }
      if (is_kw("for", 1)) { advance(); return for_stmt(start, true); }
      if (is_kw("with", 1)) { advance(); return with_stmt(start, true); }
      advance();
      fail_generic();
    }
    return nullptr;
  }
  // `match` is an ordinary name too. `match = 1` and `match` alone on a line are ruled out by one
  // token of lookahead; other forms, such as the call `match(x)`, are tried by match_stmt, which
  // goes back and returns null when the header does not fit.
  if (t.kind == Tok::Name && text(t) == "match" && !is_op("=", 1) && !is(Tok::Newline, 1)) {
    if (NodePtr m = match_stmt()) return m;
  }
  return nullptr;
}

// Reads one decorator per line and hands the list on to the definition.
NodePtr Parser::decorated() {
  std::vector<NodePtr> decorators;
  while (accept_op("@")) {
    decorators.push_back(named_expression());
    if (!is(Tok::Newline)) fail_generic();
    advance();
  }
  // Taken after the decorators, so the definition's position begins at `def`, `async` or `class`
  // and not at the first `@`.
  std::size_t start = i_;
  if (is_kw("def")) return function_def(start, std::move(decorators), false);
  if (is_kw("async") && is_kw("def", 1)) {
    advance();
    return function_def(start, std::move(decorators), true);
  }
  if (is_kw("class")) return class_def(start, std::move(decorators));
  fail_generic();
}

// The start index may lie before the current token, as it does for `async def`. Decorators are
// passed in ready-made and just stored in the node.
NodePtr Parser::function_def(std::size_t start, std::vector<NodePtr> decorators, bool is_async) {
  // Noted before the header is read, because the header may span several lines and the message
  // about a missing block names the line of `def`.
  std::uint32_t line = peek().line;
  expect_kw("def");
  std::string name = expect_name();
  // Type parameters that do not parse are skipped, and the '(' that CPython
  // insists on is then missed at the bracket.
  if (is_op("[") && !speculate([&] { type_params_opt(); }, checks_)) fail_tok(peek(), "expected '('");
  std::vector<NodePtr> tparams = type_params_opt();
  if (!is_op("(")) fail_tok(peek(), "expected '('");
  advance();
  ++brackets_;
  NodePtr args = parameters(false, ")");
  expect_op(")");
  --brackets_;
  NodePtr returns;
  if (is_op("->")) {
    // A return annotation that does not parse is left out, so the colon
    // CPython insists on is missed at the arrow.
    std::size_t arrow = i_;
    try {
      advance();
      returns = expression();
    } catch (const Failure& f) {
      // An error with a message of its own, found inside the annotation, is passed on. Only the
      // plain syntax failure is turned into a missing colon.
      if (!f.generic) throw;
      i_ = arrow;
    }
  }
  forced_colon();
  std::vector<NodePtr> body = block("function definition", line);
  return make(is_async ? K::AsyncFunctionDef : K::FunctionDef, span_from(start), f_str("name", std::move(name)),
              f_node("args", std::move(args)), f_nodes("body", std::move(body)),
              f_nodes("decorator_list", std::move(decorators)), f_opt("returns", std::move(returns)),
              no_type_comment(), f_nodes("type_params", std::move(tparams)));
}

// The optional parentheses are parsed by call(), so bases and keywords follow the rules for call
// arguments.
NodePtr Parser::class_def(std::size_t start, std::vector<NodePtr> decorators) {
  std::uint32_t line = peek().line;
  expect_kw("class");
  std::string name = expect_name();
  std::vector<NodePtr> tparams = type_params_opt();
  std::vector<NodePtr> bases, keywords;
  if (is_op("(")) {
    std::size_t cs = i_;
    // call() needs a callee node, so a Name without fields stands in for it. The call node is
    // dropped once its argument lists have been moved out.
    NodePtr c = call(make(K::Name, span(cs, cs)), cs);
    for (auto& [fname, value] : c->fields) {
      if (std::string_view(fname) == "args") bases = std::move(std::get<fv::Nodes>(value).items);
      if (std::string_view(fname) == "keywords") keywords = std::move(std::get<fv::Nodes>(value).items);
    }
    // A call takes a bare generator as its only argument; a class's bases do not.
    if (bases.size() == 1 && bases[0]->kind == K::GeneratorExp && bases[0]->pos &&
        bases[0]->pos->lineno == t_[cs].line && bases[0]->pos->col_offset == t_[cs].col)
      fail_at(bare_generator_for(cs), "invalid syntax");
  }
  header_colon();
  std::vector<NodePtr> body = block("class definition", line);
  return make(K::ClassDef, span_from(start), f_str("name", std::move(name)), f_nodes("bases", std::move(bases)),
              f_nodes("keywords", std::move(keywords)), f_nodes("body", std::move(body)),
              f_nodes("decorator_list", std::move(decorators)), f_nodes("type_params", std::move(tparams)));
}

// Finds where to report a generator written straight into a class's parentheses: the source offset
// of the first `for` or `async` outside any inner brackets. In `(f(x for x in a) for y in b)` the
// first `for` is at depth 1 and the second, at depth 0, is the one returned. Counting starts after
// the opening bracket, which is also the fallback.
std::uint32_t Parser::bare_generator_for(std::size_t open) const {
  int depth = 0;
  for (std::size_t k = open + 1; k < t_.size(); ++k) {
    const Token& t = t_[k];
    std::string_view x = text(t);
    if (t.kind == Tok::Op && (x == "(" || x == "[" || x == "{")) ++depth;
    if (t.kind == Tok::Op && (x == ")" || x == "]" || x == "}")) --depth;
    if (depth == 0 && t.kind == Tok::Keyword && (x == "for" || x == "async")) return t.start;
  }
  return t_[open].start;
}

// Returns an empty list and consumes nothing when there is no bracket. A plain parameter may have
// a bound and then a default, in that order; the starred kinds take a default but no bound.
std::vector<NodePtr> Parser::type_params_opt() {
  std::vector<NodePtr> out;
  if (!is_op("[")) return out;
  advance();
  ++brackets_;
  if (is_op("]")) fail_tok(peek(), "Type parameter list cannot be empty");
  while (!is_op("]")) {
    std::size_t s = i_;
    if (accept_op("*")) {
      std::string name = expect_name();
      if (is_op(":")) fail_tok(peek(), "cannot use bound with TypeVarTuple");
      NodePtr def;
      // The default of a `*Ts` parameter may itself be starred, unlike those of the other two
      // kinds.
      if (accept_op("=")) def = star_expression();
      out.push_back(make(K::TypeVarTuple, span_from(s), f_str("name", std::move(name)), f_opt("default_value", std::move(def))));
    } else if (accept_op("**")) {
      std::string name = expect_name();
      if (is_op(":")) fail_tok(peek(), "cannot use bound with ParamSpec");
      NodePtr def;
      if (accept_op("=")) def = expression();
      out.push_back(make(K::ParamSpec, span_from(s), f_str("name", std::move(name)), f_opt("default_value", std::move(def))));
    } else {
      std::string name = expect_name();
      NodePtr bound, def;
      if (accept_op(":")) bound = expression();
      if (accept_op("=")) def = expression();
      out.push_back(make(K::TypeVar, span_from(s), f_str("name", std::move(name)), f_opt("bound", std::move(bound)),
                         f_opt("default_value", std::move(def))));
    }
    if (!accept_op(",")) break;
  }
  expect_op("]");
  --brackets_;
  return out;
}

// For clauses whose header is just a keyword and a colon, such as `try`, `else` and `finally`. The
// caller has checked the keyword, which is skipped here once its line is noted.
std::vector<NodePtr> Parser::clause_block(const char* what) {
  std::uint32_t line = peek().line;
  advance();
  forced_colon();
  return block(what, line);
}

NodePtr Parser::if_stmt(std::size_t start) {
  // Each elif becomes an If nested in the orelse of the one before; all of
  // them end where the whole statement ends, so positions are set last.
  struct Clause { std::size_t start; NodePtr test; std::vector<NodePtr> body; };
  std::vector<Clause> clauses;
  std::uint32_t line = peek().line;
  advance();
  NodePtr test = named_expression();
  header_colon();
  // The block is parsed while the list is being built; the test was moved out beforehand and the
  // nodes are made only at the end.
  clauses.push_back({start, std::move(test), block("'if' statement", line)});
  std::vector<NodePtr> orelse;
  while (is_kw("elif")) {
    // CPython's parser takes a level for each elif of the chain.
    if (depth_ + static_cast<int>(clauses.size()) > kMaxElifDepth) fail_too_complex();
    std::size_t s = i_;
    line = peek().line;
    advance();
    NodePtr t = named_expression();
    header_colon();
    clauses.push_back({s, std::move(t), block("'elif' statement", line)});
  }
  if (is_kw("else")) orelse = clause_block("'else' statement");
  // The last token consumed may be a Newline or Dedent that closed the block. Stepping back over
  // these makes the statement end at its last real token.
  std::size_t end = i_ - 1;
  while (end > 0 && (t_[end].kind == Tok::Dedent || t_[end].kind == Tok::Newline || t_[end].kind == Tok::Indent)) --end;
  NodePtr node;
  // Goes from the last clause to the first. For `if a`, `elif b`, `else`, the first round gives b
  // the else body, and the second puts that If alone into the orelse of a.
  for (std::size_t k = clauses.size(); k-- > 0;) {
    if (node) {
      orelse.clear();
      orelse.push_back(std::move(node));
    }
    node = make(K::If, span(clauses[k].start, end), f_node("test", std::move(clauses[k].test)),
                f_nodes("body", std::move(clauses[k].body)), f_nodes("orelse", std::move(orelse)));
    // The list was moved from, so it is cleared to be known empty before the next round uses it.
    orelse.clear();
  }
  return node;
}

NodePtr Parser::while_stmt() {
  std::size_t start = i_;
  std::uint32_t line = peek().line;
  advance();
  NodePtr test = named_expression();
  header_colon();
  std::vector<NodePtr> body = block("'while' statement", line), orelse;
  if (is_kw("else")) orelse = clause_block("'else' statement");
  return make(K::While, span_from(start), f_node("test", std::move(test)), f_nodes("body", std::move(body)),
              f_nodes("orelse", std::move(orelse)));
}

NodePtr Parser::for_stmt(std::size_t start, bool is_async) {
  std::uint32_t line = peek().line;
  expect_kw("for");
  // Runs just in the pass that names errors. It reports a target that cannot be assigned to, or
  // returns with nothing reported so that the normal parse below goes on.
  if (checks_) invalid_for_target();
  NodePtr tgt = star_targets("in");
  expect_kw("in");
  NodePtr iter = star_expressions();
  header_colon();
  std::vector<NodePtr> body = block("'for' statement", line), orelse;
  if (is_kw("else")) orelse = clause_block("'else' statement");
  return make(is_async ? K::AsyncFor : K::For, span_from(start), f_node("target", std::move(tgt)),
              f_node("iter", std::move(iter)), f_nodes("body", std::move(body)), f_nodes("orelse", std::move(orelse)),
              no_type_comment());
}

namespace {

// The part of a for-loop's target that cannot be assigned to, as CPython
// finds it: `a in b` parses as a comparison whose left side is the target.
const pyast::Node* bad_for_target(const pyast::Node& e) {
  switch (e.kind) {
    case K::Tuple:
    case K::List:
      // Goes into the elements in order, so the leftmost bad part is the one reported.
      for (const auto& elt : e.list("elts"))
        if (const pyast::Node* bad = bad_for_target(*elt)) return bad;
      return nullptr;
    case K::Starred: return bad_for_target(e.n("value"));
    // For `for f() in y` the expression parser reads `f() in y` as one comparison; the target is
    // its left side, so `f()` is named. If the first operator is not `in`, nothing is blamed.
    case K::Compare: {
      const auto* ops = std::get_if<fv::Ops>(e.field("ops"));
      if (ops && !ops->names.empty() && std::string_view(ops->names[0]) == "In") return bad_for_target(e.n("left"));
      return nullptr;
    }
    case K::Name: case K::Subscript: case K::Attribute: return nullptr;
    // Calls, literals, operators and the like cannot be assigned to, so the node itself is the
    // culprit.
    default: return &e;
  }
}

}  // namespace

// Makes up to two trial parses: one as a target, and one as an expression if that did not work
// out. A bad part found in the second ends in an error; otherwise it returns normally and for_stmt
// parses the target for real.
void Parser::invalid_for_target() {
  // Only when the target itself does not parse does CPython read it as an
  // expression and name the part that cannot be assigned to.
  bool target_ok = false;
  bool target_parsed = speculate([&] {
    star_targets("in");
    // A target that parses but is not followed by `in` counts as failed too, because the target
    // reader may have stopped partway through a longer expression.
    target_ok = is_kw("in");
  });
  // A target that does not parse at all is read again with the checks on,
  // so that an error they name inside it is the one reported.
  NodePtr e;
  // e stays null when the target was fine or the expression does not parse either, and then
  // nothing is reported here.
  if (!target_ok) speculate([&] { e = star_expressions(); }, !target_parsed);
  if (const pyast::Node* bad = e ? bad_for_target(*e) : nullptr) fail_node(*bad, "cannot assign to " + describe(*bad));
}

// Tries two readings of an opening parenthesis. `with (a, b):` has two items, while in `with (a,
// b) as c:` the tuple is a single item; the difference shows only after the closing parenthesis.
NodePtr Parser::with_stmt(std::size_t start, bool is_async) {
  std::uint32_t line = peek().line;
  expect_kw("with");
  std::vector<NodePtr> items;
  // Appends to the list it is given, so that the trial reading can collect its items apart from
  // the final ones.
  auto item = [&](std::vector<NodePtr>& into) {
    NodePtr ctx = expression();
    NodePtr vars;
    if (accept_kw("as")) vars = target();
    into.push_back(make(K::withitem, std::nullopt, f_node("context_expr", std::move(ctx)),
                        f_opt("optional_vars", std::move(vars))));
  };
  bool done = false;
  if (is_op("(")) {
    // Parenthesised items first, as CPython tries them; otherwise the
    // parenthesis belongs to the first item's expression.
    std::size_t save = i_;  // the furthest token read stays, as in CPython
    try {
      advance();
      ++brackets_;
      std::vector<NodePtr> tmp;
      while (true) {
        item(tmp);
        if (!accept_op(",")) break;
        if (is_op(")")) break;
      }
      expect_op(")");
      --brackets_;
      // The colon must follow at once. `with (a, b) as c:` fails here and is then read again with
      // the parenthesis as part of the expression.
      if (!is_op(":")) fail_generic();
      // Handed over just when the whole trial has worked out, so the second reading starts with an
      // empty list.
      items = std::move(tmp);
      done = true;
    } catch (const Failure& f) {
      // Errors with a message of their own end the parse; only the plain syntax error leads to the
      // second reading.
      if (f.error.message != "invalid syntax") throw;
      i_ = save;
      // The trial may have thrown from inside several open brackets, whose closing decrements were
      // skipped. A statement begins outside all brackets, so 0 is the right count to go back to.
      brackets_ = 0;
    }
  }
  if (!done) {
    while (true) {
      item(items);
      // Without the parentheses a trailing comma is not allowed: another item has to follow it.
      if (!accept_op(",")) break;
    }
  }
  header_colon();
  std::vector<NodePtr> body = block("'with' statement", line);
  return make(is_async ? K::AsyncWith : K::With, span_from(start), f_nodes("items", std::move(items)),
              f_nodes("body", std::move(body)), no_type_comment());
}

// Needs at least one handler or a `finally`, and accepts `else` only after a handler.
NodePtr Parser::try_stmt() {
  std::size_t start = i_;
  std::vector<NodePtr> body = clause_block("'try' statement"), handlers, orelse, finalbody;
  int star = -1;  // unknown until the first handler
  while (is_kw("except")) {
    std::size_t hs = i_;
    std::uint32_t hline = peek().line;
    advance();
    bool this_star = accept_op("*");
    // star holds -1 before the first handler, then 0 for `except` or 1 for `except*`. Every later
    // handler must agree with it, and the error points at the `except` that does not.
    if (star >= 0 && this_star != (star == 1))
      fail_tok(t_[hs], "cannot have both 'except' and 'except*' on the same 'try'");
    star = this_star;
    NodePtr type;
    std::optional<std::string> name;
    if (!is_op(":")) {
      std::size_t ts = i_;
      type = expression();
      if (is_op(",")) {
        // Unparenthesised exception lists are newer than 3.13.
        (void)ts;
        fail_unsupported(t_[ts].start, "multiple exception types must be parenthesized");
      }
      // A name can be bound only when a type was given; a bare `except` skips this branch and
      // leaves both empty.
      if (accept_kw("as")) name = expect_name();
    } else if (this_star) {
      fail_tok(peek(), "expected one or more exception types");
    }
    header_colon();
    std::vector<NodePtr> hbody = block(this_star ? "'except*' statement" : "'except' statement", hline);
    handlers.push_back(make(K::ExceptHandler, span_from(hs), f_opt("type", std::move(type)),
                            f_optstr("name", std::move(name)), f_nodes("body", std::move(hbody))));
  }
  if (is_kw("else")) {
    if (handlers.empty()) fail_generic();
    orelse = clause_block("'else' statement");
  }
  if (is_kw("finally")) finalbody = clause_block("'finally' statement");
  if (handlers.empty() && finalbody.empty()) {
    peek();
    // The index is capped at the last token, so a `try` that ends the input still has a place to
    // report.
    fail_at(err_at_[std::min(i_, t_.size() - 1)], "expected 'except' or 'finally' block");
  }
  return make(star == 1 ? K::TryStar : K::Try, span_from(start), f_nodes("body", std::move(body)),
              f_nodes("handlers", std::move(handlers)), f_nodes("orelse", std::move(orelse)),
              f_nodes("finalbody", std::move(finalbody)));
}

// Since `match` may also be a plain name, the header up to the colon is a trial. A plain failure
// puts the position back and returns null, and the caller then reads the line as an expression;
// errors with their own message are passed on.
NodePtr Parser::match_stmt() {
  std::size_t start = i_;
  std::uint32_t line = peek().line;
  NodePtr subject;
  try {
    advance();
    std::size_t ss = i_;
    NodePtr first = star_named_expression();
    // A comma makes the subject a tuple, also when nothing but the colon follows it: `match a,:`
    // has a tuple of one.
    if (is_op(",")) {
      std::vector<NodePtr> elts;
      elts.push_back(std::move(first));
      while (accept_op(",")) {
        if (is_op(":")) break;
        elts.push_back(star_named_expression());
      }
      subject = make(K::Tuple, span_from(ss), f_nodes("elts", std::move(elts)), f_op("ctx", "Load"));
    } else {
      // A starred subject needs a comma to make it a tuple.
      if (first->kind == K::Starred) fail_generic();
      subject = std::move(first);
    }
    if (!is_op(":")) {
      if (checks_ && is(Tok::Newline)) fail_at_furthest("expected ':'");
      fail_generic();
    }
  } catch (const Failure& f) {
    if (!f.generic) throw;
    i_ = start;
    return nullptr;
  }
  advance();
  if (!is(Tok::Newline)) fail_generic();
  advance();
  if (!is(Tok::Indent)) fail_indent(fmt::format("expected an indented block after 'match' statement on line {}", line));
  advance();
  std::vector<NodePtr> cases;
  while (is_soft("case")) {
    std::uint32_t cline = peek().line;
    advance();
    NodePtr pat = patterns();
    NodePtr guard;
    if (accept_kw("if")) guard = named_expression();
    header_colon();
    std::vector<NodePtr> body = block("'case' statement", cline);
    cases.push_back(make(K::match_case, std::nullopt, f_node("pattern", std::move(pat)), f_opt("guard", std::move(guard)),
                         f_nodes("body", std::move(body))));
  }
  // The body must hold at least one `case` and nothing else; any other statement stops the loop
  // before the Dedent and fails here.
  if (cases.empty() || !is(Tok::Dedent)) fail_generic();
  advance();
  return make(K::Match, span_from(start), f_node("subject", std::move(subject)), f_nodes("cases", std::move(cases)));
}

// A dotted name is stored as one string put together from its tokens, so spaces around the dots
// are lost: `a . b` becomes `a.b`.
NodePtr Parser::import_stmt() {
  std::size_t start = i_;
  advance();
  std::vector<NodePtr> names;
  while (true) {
    std::size_t s = i_;
    std::string name = expect_name();
    while (accept_op(".")) name += "." + expect_name();
    std::optional<std::string> as;
    if (accept_kw("as")) as = expect_name();
    names.push_back(make(K::alias, span_from(s), f_str("name", std::move(name)), f_optstr("asname", std::move(as))));
    if (!accept_op(",")) break;
  }
  return make(K::Import, span_from(start), f_nodes("names", std::move(names)));
}

NodePtr Parser::from_import_stmt() {
  std::size_t start = i_;
  advance();
  std::int64_t level = 0;
  while (true) {
    // Three dots in a row arrive as a single token, so both forms are counted: `....` is read as
    // `...` and `.`, which makes level 4.
    if (accept_op(".")) ++level;
    else if (accept_op("...")) level += 3;
    else break;
  }
  std::optional<std::string> module;
  // The module may be left out only after at least one dot. `from . import x` has a null module
  // and level 1, while `from import x` fails at the missing name.
  if (!is_kw("import") || level == 0) {
    std::string m = expect_name();
    while (accept_op(".")) m += "." + expect_name();
    module = std::move(m);
  }
  expect_kw("import");
  std::vector<NodePtr> names;
  if (is_op("*")) {
    std::size_t s = i_;
    advance();
    // The star is stored as an alias named `*`, without an asname.
    names.push_back(make(K::alias, span_from(s), f_str("name", "*"), f_optstr("asname", std::nullopt)));
  } else {
    bool paren = accept_op("(");
    if (paren) ++brackets_;
    while (true) {
      std::size_t s = i_;
      std::string name = expect_name();
      std::optional<std::string> as;
      if (accept_kw("as")) as = expect_name();
      names.push_back(make(K::alias, span_from(s), f_str("name", std::move(name)), f_optstr("asname", std::move(as))));
      if (!accept_op(",")) break;
      // Inside parentheses a trailing comma is fine; without them it gets its own error below.
      if (paren && is_op(")")) break;
      if (!paren && !is(Tok::Name)) fail_at(err_at_[i_], "trailing comma not allowed without surrounding parentheses");
    }
    if (paren) {
      expect_op(")");
      --brackets_;
    }
  }
  return make(K::ImportFrom, span_from(start), f_optstr("module", std::move(module)), f_nodes("names", std::move(names)),
              f_int("level", level));
}

// simple_statement has already checked that a name and then `=` or `[` follow, so the first
// advance skips `type` without a test. The alias name is a Name node in Store context, since the
// statement binds it.
NodePtr Parser::type_alias() {
  std::size_t start = i_;
  advance();
  std::size_t ns = i_;
  std::string name = expect_name();
  NodePtr name_node = make(K::Name, span(ns, ns), f_str("id", std::move(name)), f_op("ctx", "Store"));
  std::vector<NodePtr> tparams = type_params_opt();
  expect_op("=");
  NodePtr value = expression();
  return make(K::TypeAlias, span_from(start), f_node("name", std::move(name_node)),
              f_nodes("type_params", std::move(tparams)), f_node("value", std::move(value)));
}

// Reads one statement without its terminator; simple_statements deals with the semicolon or
// Newline. A token that starts none of the keyword forms leads to expression_statement.
NodePtr Parser::simple_statement() {
  const Token& t = peek();
  std::size_t start = i_;
  if (t.kind == Tok::Keyword) {
    std::string_view k = text(t);
    if (k == "pass") { advance(); return make(K::Pass, span_from(start)); }
    if (k == "break") { advance(); return make(K::Break, span_from(start)); }
    if (k == "continue") { advance(); return make(K::Continue, span_from(start)); }
    if (k == "return") {
      advance();
      NodePtr v;
      // A bare `return` is recognised by the end of the statement, and its value stays null.
      if (!is(Tok::Newline) && !is_op(";")) v = star_expressions();
      return make(K::Return, span_from(start), f_opt("value", std::move(v)));
    }
    if (k == "raise") {
      advance();
      NodePtr exc, cause;
      if (!is(Tok::Newline) && !is_op(";")) {
        exc = expression();
        if (accept_kw("from")) cause = expression();
      }
      return make(K::Raise, span_from(start), f_opt("exc", std::move(exc)), f_opt("cause", std::move(cause)));
    }
    if (k == "global" || k == "nonlocal") {
      advance();
      std::vector<std::string> names;
      names.push_back(expect_name());
      while (accept_op(",")) names.push_back(expect_name());
      return make(k == "global" ? K::Global : K::Nonlocal, span_from(start), f_strs("names", std::move(names)));
    }
    if (k == "del") {
      advance();
      std::vector<NodePtr> targets;
      while (true) {
        NodePtr e = target("Del");
        targets.push_back(std::move(e));
        if (!accept_op(",")) break;
        // Allows a trailing comma, as in `del a,`, without expecting another target.
        if (is(Tok::Newline) || is_op(";")) break;
      }
      // The loop stops at the first target without a comma, so `del a b` gets this far and is
      // refused.
      if (!is(Tok::Newline) && !is_op(";")) fail_generic();
      return make(K::Delete, span_from(start), f_nodes("targets", std::move(targets)));
    }
    if (k == "assert") {
      advance();
      NodePtr test = expression(), msg;
      if (accept_op(",")) msg = expression();
      return make(K::Assert, span_from(start), f_node("test", std::move(test)), f_opt("msg", std::move(msg)));
    }
    if (k == "import") return import_stmt();
    if (k == "from") return from_import_stmt();
  }
  // `type` is an ordinary name as well. Two more tokens decide: `type X =` and `type X[` start an
  // alias, while `type(x)` and `type = 1` are read as expressions.
  if (t.kind == Tok::Name && text(t) == "type" && is(Tok::Name, 1) && (is_op("=", 2) || is_op("[", 2)))
    return type_alias();
  return expression_statement();
}

// Reads an expression first and lets the token after it decide what it was: `:` for an annotation,
// an augmented operator, `=` for an assignment, or the end of a plain expression. The targets are
// therefore parsed as values and changed to Store context afterwards.
NodePtr Parser::expression_statement() {
  std::size_t start = i_;
  auto rhs = [&] { return is_kw("yield") ? yield_expr() : star_expressions(); };
  NodePtr first = rhs();
  if (is_op(":")) {
    const pyast::Node& tg = *first;
    // Only a name, attribute or subscript target reads on in the first pass;
    // CPython names another target once its annotation parses.
    bool plain_target = tg.kind == K::Name || tg.kind == K::Attribute || tg.kind == K::Subscript;
    if (!plain_target && !checks_) fail_generic();
    advance();
    NodePtr ann = expression(), value;
    int simple = 0;
    // Parentheses around the name turn the flag off: `x: int` gives 1, but `(x): int` begins with
    // a bracket token and gives 0.
    if (tg.kind == K::Name) simple = t_[start].kind == Tok::Name ? 1 : 0;
    else if (tg.kind == K::Tuple) fail_node(tg, "only single target (not tuple) can be annotated");
    else if (tg.kind == K::List) fail_node(tg, "only single target (not list) can be annotated");
    else if (tg.kind != K::Attribute && tg.kind != K::Subscript) fail_node(tg, "illegal target for annotation");
    set_ctx(*first, "Store", "assign to");
    if (accept_op("=")) value = rhs();
    return make(K::AnnAssign, span_from(start), f_node("target", std::move(first)), f_node("annotation", std::move(ann)),
                f_opt("value", std::move(value)), f_int("simple", simple));
  }
  if (peek().kind == Tok::Op) {
    if (const char* op = augmented_op(text(peek()))) {
      K k = first->kind;
      // An augmented assignment takes exactly one name, attribute or subscript; tuples and lists
      // are refused here, although `=` may accept them.
      if (k != K::Name && k != K::Attribute && k != K::Subscript)
        fail_node(*first, fmt::format("'{}' is an illegal expression for augmented assignment", describe(*first)));
      set_ctx(*first, "Store", "assign to");
      advance();
      NodePtr value = rhs();
      return make(K::AugAssign, span_from(start), f_node("target", std::move(first)), f_op("op", op),
                  f_node("value", std::move(value)));
    }
  }
  if (is_op("=")) {
    std::vector<NodePtr> targets;
    NodePtr last = std::move(first);
    // Each `=` turns the expression before it into a target, and the last expression read stays
    // the value. `a = b = c` gives targets [a, b] and value c.
    while (accept_op("=")) {
      set_ctx(*last, "Store", "assign to");
      targets.push_back(std::move(last));
      last = rhs();
    }
    return make(K::Assign, span_from(start), f_nodes("targets", std::move(targets)), f_node("value", std::move(last)),
                no_type_comment());
  }
  return make(K::Expr, span_from(start), f_node("value", std::move(first)));
}

}  // namespace qv::pysrc::detail
