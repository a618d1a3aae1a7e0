// Why a look-ahead check cannot say pass or fail: a closed list of fifteen
// reasons with their user texts. A reason is a value, never a request error;
// details are kept for the saved answers and never shown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv::checks {

class NotVerified {
 public:
  // The tags are fixed: saved answers and rows are told apart by them.
  enum class Kind : std::uint8_t {
    NotDeterministic = 0,
    TooShort = 1,
    NotPrepared = 2,
    NoTimeColumn = 3,
    CodeChanged = 4,
    RunTimedOut = 5,
    OutOfTime = 6,
    Cancelled = 7,
    RunFailed = 8,
    NotComparable = 9,
    Differs = 10,
    StrategyFailed = 11,
    AnswersUnreadable = 12,
    AnswersBusy = 13,
    Saved = 14,
  };

  // Details made from an error keep its first 200 characters.
  static constexpr std::size_t kDetailChars = 200;

  static NotVerified of(Kind kind);  // a reason that carries nothing
  static NotVerified too_short(std::uint64_t distinct);
  static NotVerified not_prepared(std::string_view detail);
  static NotVerified run_failed(std::string_view detail);
  static NotVerified strategy_failed(std::string_view detail);
  static NotVerified answers_unreadable(std::string_view detail);
  // An answer read back from the saved answers: final, never retried.
  static NotVerified saved(NotVerified inner);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The distinct bar count of TooShort; 0 for the others.
  std::uint64_t distinct() const { return distinct_; }
  // The wrapped reason of Saved; null for the others.
  const NotVerified* inner() const { return inner_.get(); }

  // The user text; Saved reads as the reason it wraps, however deep.
  std::string reason() const;
  // Whether a not-verified row of this reason may change on a later run.
  bool retry() const;

  friend bool operator==(const NotVerified& a, const NotVerified& b);

 private:
  NotVerified(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::uint64_t distinct_ = 0;
  std::shared_ptr<const NotVerified> inner_;
};

}  // namespace qv::checks
