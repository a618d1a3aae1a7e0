/*
 * Walks the tokens once with a stack of bracket frames and one running cost that estimates nesting
 * depth. For each token, run classifies it, checks it against the token before and lets apply
 * change the cost: forms that nest to the right add to it, while separators, line ends and
 * operators such as a binary plus take it back. The top frame holds the costs to fall back to, so
 * frames must be pushed and popped in step with the brackets. Reaching kDeepCost only notes a
 * position; reaching kStopCost ends the walk.
 */
#include "qv-sentinel/report/prepass.h"

#include <algorithm>
#include <array>

#include "qv-sentinel/report/report.h"

namespace qv::report {

namespace {

using pysrc::Tok;
using pysrc::Token;

constexpr std::uint64_t kDeepCost = 5967;
constexpr std::uint64_t kStopCost = 11935;
constexpr std::uint64_t kMaxNameRun = 1491;
// Both limits are inclusive: the 200th open bracket passes and the 201st is refused, as are the
// 149th and 150th open f-string.
constexpr int kMaxBrackets = 200;
constexpr int kMaxFStrings = 149;

// Token classes of the pre-pass, finer than the lexer's kinds.
enum class C {
  Name, Number, String, FStart, FMiddle, FEnd, Comment, NL, Newline, Indent, Dedent, End,
  Open, Close, Comma, Assign, ElementReset, Plus, Minus, Tilde, Power, Not, Lambda, Else, Await,
  NoChange,      // : . ... False None True
  SoftMatch,     // case, match, type: soft keywords that may follow await
  SoftOther,     // lazy
  Other,         // every other operator and keyword, and the lexer's stop
};

bool soft_keyword(std::string_view x) { return x == "case" || x == "match" || x == "type"; }

C classify(const Token& t, std::string_view x) {
  switch (t.kind) {
    case Tok::Name:
      if (soft_keyword(x)) return C::SoftMatch;
      if (x == "lazy") return C::SoftOther;
      return C::Name;
    case Tok::Int: case Tok::Float: case Tok::Imag: return C::Number;
    case Tok::String: return C::String;
    case Tok::FStart: case Tok::TStart: return C::FStart;
    case Tok::FMiddle: case Tok::TMiddle: return C::FMiddle;
    case Tok::FEnd: case Tok::TEnd: return C::FEnd;
    case Tok::Comment: return C::Comment;
    case Tok::NL: return C::NL;
    case Tok::Newline: return C::Newline;
    case Tok::Indent: return C::Indent;
    case Tok::Dedent: return C::Dedent;
    case Tok::EndMarker: return C::End;
    case Tok::Error: return C::Other;
    case Tok::Keyword:
      if (x == "False" || x == "None" || x == "True") return C::NoChange;
      if (x == "not") return C::Not;
      if (x == "lambda") return C::Lambda;
      if (x == "else") return C::Else;
      if (x == "await") return C::Await;
      return C::Other;
    case Tok::Op:
      break;
  }
  if (x == "(" || x == "[" || x == "{") return C::Open;
  if (x == ")" || x == "]" || x == "}") return C::Close;
  if (x == ",") return C::Comma;
  if (x == "=") return C::Assign;
  // After each of these a new expression starts, so the cost falls back to that of the enclosing
  // element.
  static constexpr std::array<std::string_view, 15> kResets = {";", ":=", "+=", "-=", "*=", "/=", "//=", "%=",
                                                               "**=", "@=", "&=", "|=", "^=", "<<=", ">>="};
  if (std::find(kResets.begin(), kResets.end(), x) != kResets.end()) return C::ElementReset;
  if (x == "+") return C::Plus;
  if (x == "-") return C::Minus;
  if (x == "~") return C::Tilde;
  if (x == "**") return C::Power;
  if (x == ":" || x == "." || x == "...") return C::NoChange;
  return C::Other;
}

// Tells whether the token can end an operand. The next token depends on it: a minus is then binary
// instead of unary, and a round bracket opens a call instead of a group. NoChange mixes constants
// with punctuation, so the text must decide there.
bool operand_end(C c, std::string_view x) {
  switch (c) {
    case C::Name: case C::Number: case C::String: case C::FEnd: case C::Close: return true;
    case C::NoChange: return x != ":" && x != ".";
    default: return false;
  }
}

// Checks just the one token after await. Unary operators, a second await and lazy are turned down;
// a comment or a line break is accepted.
bool may_follow_await(C c, std::string_view x) {
  switch (c) {
    case C::Name: case C::Number: case C::String: case C::FStart: case C::Comment: case C::NL: case C::Open:
    case C::SoftMatch:
      return true;
    case C::NoChange: return x != ":" && x != ".";
    default: return false;
  }
}

// State of one open bracket, or of the outer level at the bottom of the stack. base_cost is
// restored when the bracket closes, element_cost at a separator and operand_cost at a binary
// operator. level is the part of weight already charged.
struct Frame {
  std::uint64_t base_cost = 0;
  std::uint64_t weight = 0;
  std::uint64_t level = 0;
  std::uint64_t element_cost = 0;
  std::uint64_t operand_cost = 0;
  bool in_call = false;
  bool unary_pending = false;
};

// Good for a single run, since run does not reset the counters or the result; prepass makes a new
// one each time.
class Walker {
 public:
  Prepass run(std::string_view text, const std::vector<Token>& tokens) {
    // Starts one above the limit, so token 500000 is still handled and token 500001 gives
    // TooLarge.
    std::size_t budget = kMaxTokens + 1;
    for (const Token& t : tokens) {
      if (budget-- == 1) return finish(Prepass::End::TooLarge);
      std::string_view x = text.substr(t.start, t.end - t.start);
      C c = classify(t, x);
      bool after_operand = prev_operand_end_;
      prev_operand_end_ = operand_end(c, x);
      if (await_armed_ && !may_follow_await(c, x)) return finish(Prepass::End::Refused);
      // Names in a row are counted at the outer level alone; any other token, or an open bracket,
      // sets the run back to zero. The 1492nd name marks the start of the run, not its own
      // position.
      if (c == C::Name && stack_.size() == 1) {
        await_armed_ = false;
        if (name_run_ == 0) run_start_ = t.start;
        if (++name_run_ > kMaxNameRun && !out_.deep_point) out_.deep_point = run_start_;
      } else {
        name_run_ = 0;
        // Must come before apply, which arms the check again when this token is itself an await.
        await_armed_ = false;
        if (auto stop = apply(c, x, after_operand)) return finish(*stop);
      }
      out_.highest_cost = std::max(out_.highest_cost, cost_);
      std::uint64_t estimate = cost_;
      // A pending form counts one less: 5967 times not gives an estimate of 5966 and no deep
      // point, one more not gives 5967.
      if (stack_.back().unary_pending && estimate > 0) --estimate;
      if (!out_.deep_point && estimate >= kDeepCost) out_.deep_point = t.start;
      if (cost_ >= kStopCost) return finish(Prepass::End::TooDeep);
    }
    return finish(Prepass::End::Reached);
  }

 private:
  Prepass out_;
  std::vector<Frame> stack_{Frame{}};
  std::uint64_t cost_ = 0;
  int brackets_ = 0;
  int fstrings_ = 0;
  std::uint64_t name_run_ = 0;
  std::uint32_t run_start_ = 0;
  bool await_armed_ = false;
  bool prev_operand_end_ = false;

  Prepass finish(Prepass::End end) {
    out_.end = end;
    return out_;
  }

  // Raises the top frame's separator level, charging the difference.
  void raise_level(std::uint64_t v) {
    // Only the difference is charged, so repeated commas cost nothing more. In f(a=1, b) the
    // bracket makes 24, the equals sign raises it to 27 and the comma to 28.
    Frame& f = stack_.back();
    if (v > f.level) {
      f.element_cost += v - f.level;
      f.level = v;
    }
  }

  void element_reset() {
    Frame& f = stack_.back();
    cost_ = f.element_cost;
    f.operand_cost = cost_;
    f.unary_pending = false;
  }

  bool push(std::uint64_t add, std::uint64_t weight, bool in_call) {
    if (++brackets_ > kMaxBrackets) return false;
    Frame f;
    f.base_cost = cost_;
    cost_ += add;
    f.weight = weight;
    f.element_cost = f.operand_cost = cost_;
    f.in_call = in_call;
    // A form pending outside stays pending inside the bracket until a separator there clears it;
    // the outer frame keeps its own flag.
    f.unary_pending = stack_.back().unary_pending;
    stack_.push_back(f);
    return true;
  }

  std::optional<Prepass::End> apply(C c, std::string_view x, bool after_operand) {
    switch (c) {
      case C::Newline:
        // A logical line ends here, so costs never add up from one statement to the next.
        stack_.assign(1, Frame{});
        cost_ = 0;
        break;
      case C::End:
        return Prepass::End::Reached;
      case C::Open: {
        bool ok = x == "(" ? (after_operand ? push(24, 4, true) : push(28, 2, false))
                  : x == "[" ? (after_operand ? push(24, 3, false) : push(29, 1, false))
                             : (after_operand ? push(24, 1, false) : push(29, 1, false));
        if (!ok) return Prepass::End::Refused;
        break;
      }
      case C::Close:
        if (brackets_ > 0) --brackets_;
        // The outer frame is never popped, even on an unmatched closing bracket, because run reads
        // stack_.back() after every token.
        if (stack_.size() > 1) {
          cost_ = stack_.back().base_cost;
          stack_.pop_back();
        }
        break;
      case C::FStart:
        if (++fstrings_ > kMaxFStrings) return Prepass::End::Refused;
        break;
      case C::FEnd:
        if (fstrings_ > 0) --fstrings_;
        break;
      case C::Comma:
        if (stack_.size() > 1) raise_level(stack_.back().weight);
        element_reset();
        break;
      case C::Assign:
        if (stack_.back().in_call) raise_level(3);
        element_reset();
        break;
      case C::ElementReset:
        element_reset();
        break;
      case C::Plus: case C::Minus:
        // In a + -b * c the plus falls back to 0, the unary minus makes 1 and the star falls back
        // to 0 again.
        if (after_operand) cost_ = stack_.back().operand_cost;
        else cost_ += 1;
        break;
      case C::Tilde:
        cost_ += 1;
        break;
      case C::Power:
        // A power nests to the right, so each one adds 2 and nothing is taken back. Without an
        // operand before it, as in f(**k), it only unpacks.
        if (after_operand) {
          cost_ += 2;
          stack_.back().unary_pending = true;
        } else {
          cost_ = stack_.back().operand_cost;
        }
        break;
      case C::Not:
        // After an operand this is the start of not in, a binary operator.
        if (after_operand) {
          cost_ = stack_.back().operand_cost;
        } else {
          cost_ += 1;
          stack_.back().unary_pending = true;
        }
        break;
      case C::Lambda:
        cost_ += 2;
        stack_.back().unary_pending = true;
        // Operators in the body must not fall below the lambda itself: in lambda: a + b the plus
        // returns to 2, not to 0.
        stack_.back().operand_cost = cost_;
        break;
      case C::Else:
        cost_ += 1;
        // Conditionals chain to the right, so each else in a if b else c if d else e adds a level
        // that later operators keep.
        stack_.back().operand_cost = cost_;
        break;
      case C::Await:
        await_armed_ = true;
        break;
      case C::Name: case C::Number: case C::String: case C::FMiddle: case C::Comment: case C::NL:
      case C::Indent: case C::Dedent: case C::NoChange:
        break;
      case C::SoftMatch: case C::SoftOther: case C::Other:
        cost_ = stack_.back().operand_cost;
        break;
    }
    return std::nullopt;
  }
};

}  // namespace

Prepass prepass(std::string_view text, const std::vector<pysrc::Token>& tokens) {
  Prepass out = Walker().run(text, tokens);
  // The lexer stops at its first error (the 201st bracket, the 150th nested
  // f-string among them): what follows is never read, so the text is refused.
  if (out.end == Prepass::End::Reached && !tokens.empty() && tokens.back().kind == Tok::Error)
    out.end = Prepass::End::Refused;
  return out;
}

}  // namespace qv::report
