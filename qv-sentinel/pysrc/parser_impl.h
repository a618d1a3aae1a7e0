// Internal: the recursive-descent parser shared by the parse_*.cc files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-sentinel/pyast.h"
#include "qv-sentinel/pysrc/lexer.h"
#include "qv-sentinel/pysrc/parser.h"

namespace qv::pysrc::detail {

using pyast::F;
using pyast::K;
using pyast::NodePtr;
using pyast::Pos;
namespace fv = pyast::fv;

// Thrown inside the parser only; parse_module turns it into a value.
struct Failure {
  SyntaxError error;
  bool generic;       // plain "invalid syntax" at the furthest token
  bool unsupported;   // syntax newer than 3.13
  bool from_lexer = false;
  bool final = false;  // no later lexical error replaces it
  bool too_complex = false;  // the nesting limits, not the grammar, stopped it
};

// Nesting that CPython's parser refuses for want of levels.
constexpr int kMaxLambdaDefaults = 745;
constexpr int kMaxElifDepth = 5966;

using pyast::Field;

template <class... A>
NodePtr make(K k, std::optional<Pos> pos, A&&... fields) {
  NodePtr n = pyast::Node::with_fields(k, pos, sizeof...(A));
  (n->add_field(std::forward<A>(fields)), ...);
  return n;
}

inline Field f_node(const char* name, NodePtr n) { return {name, fv::Node{std::move(n)}}; }
inline Field f_opt(const char* name, NodePtr n) { return {name, fv::OptNode{std::move(n)}}; }
inline Field f_nodes(const char* name, std::vector<NodePtr> v) { return {name, fv::Nodes{std::move(v)}}; }
inline Field f_optnodes(const char* name, std::vector<NodePtr> v) { return {name, fv::OptNodes{std::move(v)}}; }
inline Field f_str(const char* name, std::string s) { return {name, fv::Str{std::move(s)}}; }
inline Field f_optstr(const char* name, std::optional<std::string> s) { return {name, fv::OptStr{std::move(s)}}; }
inline Field f_strs(const char* name, std::vector<std::string> v) { return {name, fv::Strs{std::move(v)}}; }
inline Field f_int(const char* name, std::int64_t i) { return {name, fv::Int{i}}; }
inline Field f_op(const char* name, const char* op) { return {name, fv::Op{op}}; }
inline Field no_type_comment() { return {"type_comment", fv::OptStr{}}; }

class Parser {
 public:
  // The first pass (checks off) finds whether and where the parse fails, as
  // CPython's first pass does; the second adds the checks that name the
  // error, as CPython's second pass with its invalid_ rules does.
  Parser(std::string_view src, const Lexed& lexed, bool checks, std::size_t first_pass_furthest = 0);
  NodePtr module();

  std::size_t furthest() const { return max_i_; }
  const Token& tok(std::size_t i) const { return t_[i]; }

 private:
  friend struct Guard;
  std::string_view src_;
  const Lexed& lx_;
  std::vector<Token> t_;      // significant tokens only
  // Where CPython places an error reported at each token: a line end after a
  // comment at the comment, an indent one byte before the line's first
  // character.
  std::vector<std::uint32_t> err_at_;
  std::size_t i_ = 0;
  std::size_t max_i_ = 0;
  int depth_ = 0;
  int lambda_defaults_ = 0;   // lambdas whose default is being read
  bool checks_ = false;
  std::size_t first_furthest_ = 0;
  int brackets_ = 0;          // open (, [, { around the current position

  // --- tokens
  const Token& peek(std::size_t k = 0) {
    std::size_t j = i_ + k < t_.size() ? i_ + k : t_.size() - 1;
    if (j > max_i_) max_i_ = j;
    if (t_[j].kind == Tok::Error) lex_failure();
    return t_[j];
  }
  std::string_view text(const Token& t) const { return src_.substr(t.start, t.end - t.start); }
  bool is_op(std::string_view op, std::size_t k = 0) { const Token& t = peek(k); return t.kind == Tok::Op && text(t) == op; }
  bool is_kw(std::string_view kw, std::size_t k = 0) { const Token& t = peek(k); return t.kind == Tok::Keyword && text(t) == kw; }
  bool is_soft(std::string_view kw, std::size_t k = 0) { const Token& t = peek(k); return t.kind == Tok::Name && text(t) == kw; }
  bool is(Tok kind, std::size_t k = 0) { return peek(k).kind == kind; }
  bool accept_op(std::string_view op) { if (is_op(op)) { advance(); return true; } return false; }
  bool accept_kw(std::string_view kw) { if (is_kw(kw)) { advance(); return true; } return false; }
  void advance();
  void expect_op(std::string_view op);
  void expect_kw(std::string_view kw);
  std::string expect_name();
  [[noreturn]] void fail_generic();
  // An error CPython raises at the furthest token read in either pass.
  [[noreturn]] void fail_at_furthest(std::string msg);
  [[noreturn]] void lex_failure();
  [[noreturn]] void fail_at(std::uint32_t offset, std::string msg);
  [[noreturn]] void fail_node(const pyast::Node& n, std::string msg);
  [[noreturn]] void fail_tok(const Token& t, std::string msg) { fail_at(t.start, std::move(msg)); }
  [[noreturn]] void fail_indent(std::string msg);
  [[noreturn]] void fail_unsupported(std::uint32_t offset, std::string msg);
  [[noreturn]] void fail_too_complex();

  // Tries a sub-parse as CPython's invalid_ rules look ahead: with the
  // checks off (unless asked for), then back at the same token and bracket
  // depth; the furthest token read stays, as in CPython. False when the
  // sub-parse failed with plain invalid syntax; any other failure passes on.
  template <class SubParse>
  bool speculate(SubParse&& sub_parse, bool checks = false) {
    std::size_t save = i_;
    int save_brackets = brackets_;
    int save_lambda_defaults = lambda_defaults_;
    std::optional<std::string> save_decode_error = fstring_decode_error_;
    bool outer_checks = checks_;
    checks_ = checks;
    bool parsed = true;
    try {
      sub_parse();
    } catch (const Failure& f) {
      checks_ = outer_checks;
      if (!f.generic) throw;
      parsed = false;
    }
    checks_ = outer_checks;
    i_ = save;
    brackets_ = save_brackets;
    lambda_defaults_ = save_lambda_defaults;
    fstring_decode_error_ = std::move(save_decode_error);
    return parsed;
  }

  Pos span(std::size_t a, std::size_t b) const {
    return Pos{t_[a].line, t_[a].col, t_[b].end_line, t_[b].end_col};
  }
  // From token a to the last token consumed, not counting line ends and
  // dedents that close a block.
  Pos span_from(std::size_t a) const { return span(a, last_real()); }
  std::size_t last_real() const {
    std::size_t e = i_ - 1;
    while (e > 0 && (t_[e].kind == Tok::Newline || t_[e].kind == Tok::Dedent || t_[e].kind == Tok::Indent)) --e;
    return e;
  }
  std::vector<std::uint32_t> line_starts_;
  Pos pos_of(std::uint32_t a, std::uint32_t b) const;
  std::string identifier(const Token& t) const;
  static Pos join(const Pos& a, const Pos& b) { return Pos{a.lineno, a.col_offset, b.end_lineno, b.end_col_offset}; }
  std::uint32_t offset_of(const Pos& p) const;

  // --- statements (parse_stmt.cc)
  std::vector<NodePtr> statements_until_dedent();
  void statement(std::vector<NodePtr>& out);
  void simple_statements(std::vector<NodePtr>& out);
  NodePtr simple_statement();
  NodePtr compound_statement();
  std::vector<NodePtr> block(const char* what, std::uint32_t line);
  void forced_colon();
  // `try:`, `else:` or `finally:` at the current token, and its block.
  std::vector<NodePtr> clause_block(const char* what);
  void header_colon();
  NodePtr decorated();
  NodePtr function_def(std::size_t start, std::vector<NodePtr> decorators, bool is_async);
  NodePtr class_def(std::size_t start, std::vector<NodePtr> decorators);
  // The `for` (or `async`) of the generator that fills the parentheses at open.
  std::uint32_t bare_generator_for(std::size_t open) const;
  NodePtr if_stmt(std::size_t start);
  NodePtr while_stmt();
  NodePtr for_stmt(std::size_t start, bool is_async);
  void invalid_for_target();
  NodePtr with_stmt(std::size_t start, bool is_async);
  NodePtr try_stmt();
  NodePtr match_stmt();
  NodePtr import_stmt();
  NodePtr from_import_stmt();
  NodePtr expression_statement();
  NodePtr type_alias();
  std::vector<NodePtr> type_params_opt();

  // --- parameters (parse_params.cc)
  NodePtr parameters(bool lambda, std::string_view closer);
  NodePtr empty_arguments();

  // --- expressions (parse_expr.cc)
  NodePtr star_expressions();
  NodePtr star_expression();
  NodePtr star_named_expression();
  NodePtr named_expression(bool eq_checks = true);
  void single_equals(const pyast::Node& e, std::size_t start);
  NodePtr expression();
  NodePtr yield_expr();
  NodePtr lambda_expr();
  NodePtr bool_chain(const char* keyword, const char* op, NodePtr (Parser::*operand)());
  NodePtr disjunction();
  NodePtr conjunction();
  NodePtr inversion();
  NodePtr comparison();
  NodePtr bitwise_or();
  NodePtr bitwise_xor();
  NodePtr bitwise_and();
  NodePtr shift_expr();
  NodePtr sum();
  NodePtr term();
  NodePtr factor();
  NodePtr power();
  NodePtr await_primary();
  NodePtr primary();
  NodePtr trailers(NodePtr atom, std::size_t start);
  NodePtr atom();
  // None, True or False; any other keyword starts no atom.
  pyast::Const singleton(const Token& keyword);
  NodePtr paren_atom();
  NodePtr list_atom();
  NodePtr brace_atom();
  NodePtr call(NodePtr func, std::size_t start);
  NodePtr slices();
  NodePtr slice_item();
  std::vector<NodePtr> comprehension_clauses();
  bool at_comprehension() { return is_kw("for") || (is_kw("async") && is_kw("for", 1)); }
  // The clauses after a list, set or generator's element.
  std::vector<NodePtr> element_comprehension(const pyast::Node& first);
  // The elements after the first of a display, to its closing bracket.
  void more_elements(std::vector<NodePtr>& elts, std::string_view closer);
  NodePtr target(const char* ctx = "Store");
  NodePtr star_targets(std::string_view stop);
  bool starts_expression(std::size_t k = 0);
  void missing_comma(std::size_t a);
  [[noreturn]] void misplaced_positional(const char* msg);
  void plain_dict_key();
  void missing_in();
  void legacy_call();

  // Contexts and target checks.
  void set_ctx(pyast::Node& n, const char* ctx, const char* verb);
  static std::string describe(const pyast::Node& n);

  // --- literals (parse_literal.cc)
  NodePtr strings();
  NodePtr number();
  NodePtr fstring_field(std::vector<NodePtr>& pieces, bool in_spec, std::uint8_t flags);
  void fstring_elements(std::vector<NodePtr>& pieces, bool in_spec, std::uint8_t flags);
  void check_utf8(const Token& t, std::size_t from, std::size_t to, bool raw);
  std::string decode_str(const Token& t, std::size_t from, std::size_t to, bool raw, bool bytes, bool fstring);
  template <class OnError>
  void decode_escapes(std::string_view s, std::size_t from, std::size_t to, bool raw, bool bytes, bool fstring,
                      const Token& t, std::string& out, OnError&& unicode_error);
  // The first escape error of the f-string being read, reported at its end.
  std::optional<std::string> fstring_decode_error_;

  // --- patterns (parse_pattern.cc)
  NodePtr patterns();
  NodePtr pattern();
  NodePtr or_pattern();
  NodePtr closed_pattern();
  // A pattern where a sequence allows a star: *name or a plain pattern.
  NodePtr maybe_star_pattern();
  NodePtr sequence_pattern(std::string_view closer, std::size_t start);
  NodePtr mapping_pattern();
  NodePtr class_pattern(NodePtr cls, std::size_t start);
  NodePtr value_expr_pattern();
};

// Counts nesting so no input can exhaust the stack.
struct Guard {
  Parser& p;
  explicit Guard(Parser& parser);
  ~Guard() { --p.depth_; }
};

}  // namespace qv::pysrc::detail
