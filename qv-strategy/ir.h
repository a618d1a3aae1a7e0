// ir::Strategy — the lab's JSON strategy description: a rule strategy
// (entry and exit conditions over indicator series, sizing and stops) or an
// allocation tree over assets. Plain values: copying a record copies its
// whole subtree. The reader (reader.h) settles shape and types only; ranges
// and names are validation's (validate.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::ir {

// Indicator parameters, sorted by name (byte order).
using Params = std::map<std::string, std::int64_t>;

struct MacdParams {
  std::int64_t fast = 12;
  std::int64_t slow = 26;
  std::int64_t signal = 9;
};

struct IndicatorRef {
  std::string indicator;
  std::optional<std::string> ticker;
  std::optional<std::int64_t> window;
  std::int64_t offset = 0;
  Params params;

  MacdParams macd_params() const;
};

struct ScoreTerm {
  std::string indicator;
  double weight = 1.0;
  std::optional<std::int64_t> window;
  std::int64_t offset = 0;
  std::optional<std::string> ticker;
  std::string normalize = "zscore";
  Params params;

  // The reference the term scores by (its own ticker, absent stays absent).
  IndicatorRef own_ref() const;
  // The reference on one child: the term's own non-empty ticker, else `ticker`.
  IndicatorRef to_ref(const std::string& ticker) const;
};

struct Operand {
  struct Const {
    double value = 0;
  };
  std::variant<IndicatorRef, Const> v;
  const IndicatorRef* ind() const { return std::get_if<IndicatorRef>(&v); }
};

// A boxed value: copied deeply, so records stay plain values.
template <typename T>
class Box {
 public:
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

struct Condition {
  struct Compare {
    Operand lhs;
    std::string op;
    Operand rhs;
  };
  struct All {
    std::vector<Condition> children;
  };
  struct Any {
    std::vector<Condition> children;
  };
  struct Not {
    Box<Condition> child;
  };
  std::variant<Compare, All, Any, Not> v;
};

struct Node;

struct WeightedNode;

struct Node {
  struct Asset {
    std::string ticker;
  };
  struct WeightEqual {
    std::vector<Node> children;
  };
  struct WeightSpecified {
    std::vector<WeightedNode> children;
  };
  struct WeightInverseVol {
    std::int64_t window = 0;
    std::vector<Node> children;
  };
  struct WeightVol {
    std::int64_t window = 0;
    std::vector<Node> children;
  };
  struct Group {
    std::string name;
    std::vector<Node> children;
  };
  struct If {
    Condition condition;
    Box<Node> then;
    std::optional<Box<Node>> otherwise;  // JSON "else"
  };
  struct Filter {
    std::string select;
    std::int64_t count = 0;
    std::vector<Node> children;
    std::optional<IndicatorRef> by;
    std::vector<ScoreTerm> score;
  };
  std::variant<Asset, WeightEqual, WeightSpecified, WeightInverseVol, WeightVol, Group, If, Filter> v;

  // The child nodes in order (for `if`: then, else); conditions, `by` and
  // score terms are not children.
  std::vector<const Node*> children() const;
};

struct WeightedNode {
  double weight = 0;
  Node node;
};

struct Sizing {
  std::string kind = "fixed_fraction";
  double fraction = 1.0;
  double target_vol = 0.1;
  std::int64_t window = 20;
  double max_leverage = 1.0;
};

// A stop level as given: 5 and 5.0 stay apart in the canonical text.
using IntOrFloat = std::variant<std::int64_t, double>;
double as_double(const IntOrFloat& x);

struct Stops {
  std::optional<IntOrFloat> stop_loss;
  std::optional<IntOrFloat> take_profit;
  std::optional<IntOrFloat> trailing_stop;
};

struct RuleStrategy {
  std::string name;
  std::string description;
  std::vector<std::string> symbols;
  std::optional<Condition> long_entry;
  std::optional<Condition> long_exit;
  std::optional<Condition> short_entry;
  std::optional<Condition> short_exit;
  Sizing sizing;
  Stops stops;
  std::int64_t periods_per_year = 252;
};

// A named schedule ("bar", "weekly", "monthly") or a number of bars.
using Rebalance = std::variant<std::string, std::int64_t>;

struct AllocationStrategy {
  std::string name;
  std::string description;
  Node root;
  Rebalance rebalance = std::string("monthly");
  std::optional<std::string> cash_ticker;
};

struct Strategy {
  std::variant<RuleStrategy, AllocationStrategy> v;

  const RuleStrategy* rule() const { return std::get_if<RuleStrategy>(&v); }
  const AllocationStrategy* allocation() const { return std::get_if<AllocationStrategy>(&v); }
  const std::string& name() const;
  const std::string& description() const;
};

}  // namespace qv::ir
