/*
 * Builds not-verified reasons, gives their user texts and compares them. A Saved reason points to
 * the one it wraps, and both the text and the comparison follow that pointer inward.
 */
#include "quorvel-engine/run/not_verified.h"

#include "qv-sys/utf8.h"

namespace qv::checks {

namespace {

// Of a 250-character error the first 200 characters stay, so two errors that differ only after
// that point give equal reasons.
std::string detail_of(std::string_view text) { return std::string(sys::first_chars(text, NotVerified::kDetailChars)); }

}  // namespace

NotVerified NotVerified::of(Kind kind) { return NotVerified(kind, {}); }

NotVerified NotVerified::too_short(std::uint64_t distinct) {
  NotVerified nv(Kind::TooShort, {});
  nv.distinct_ = distinct;
  return nv;
}

NotVerified NotVerified::not_prepared(std::string_view detail) { return NotVerified(Kind::NotPrepared, detail_of(detail)); }

NotVerified NotVerified::run_failed(std::string_view detail) { return NotVerified(Kind::RunFailed, detail_of(detail)); }

NotVerified NotVerified::strategy_failed(std::string_view detail) {
  return NotVerified(Kind::StrategyFailed, detail_of(detail));
}

NotVerified NotVerified::answers_unreadable(std::string_view detail) {
  return NotVerified(Kind::AnswersUnreadable, detail_of(detail));
}

// The only factory that sets inner_, which reason() follows for Saved. Copies share the wrapped
// reason, which is const and so cannot change under them.
NotVerified NotVerified::saved(NotVerified inner) {
  NotVerified nv(Kind::Saved, {});
  nv.inner_ = std::make_shared<const NotVerified>(std::move(inner));
  return nv;
}

std::string NotVerified::reason() const {
  switch (kind_) {
    case Kind::NotDeterministic:
      return "not deterministic";
    case Kind::TooShort:
      return "data too short for the checks";
    case Kind::NotPrepared:
      return "the data could not be prepared for the checks";
    case Kind::NoTimeColumn:
      return "the data has no time column";
    case Kind::CodeChanged:
      return "the code changed after it was approved";
    case Kind::RunTimedOut:
      return "a check run timed out";
    case Kind::OutOfTime:
      return "the checks ran out of time";
    case Kind::Cancelled:
      return "the checks were cancelled";
    // The two kinds share a text but stay unequal, since comparison looks at the kind.
    case Kind::RunFailed:
    case Kind::StrategyFailed:
      return "the strategy failed in a check run";
    case Kind::NotComparable:
      return "the positions could not be compared";
    case Kind::Differs:
      return "a check run differs from the recorded run";
    case Kind::AnswersUnreadable:
      return "Quorvel cannot read its saved check answers on this computer. To reset them, delete "
             "check-cut-v2.key and check-answers.v1 in ~/.config/quorvel, then run the checks again.";
    case Kind::AnswersBusy:
      return "Another Quorvel window or agent is using the saved check answers. Wait a minute, then run the "
             "checks again.";
    case Kind::Saved:
      return inner_->reason();
  }
  return {};
}

// Saved is final whatever it wraps: RunTimedOut alone may be retried, but not once it is wrapped
// in Saved.
bool NotVerified::retry() const {
  return kind_ != Kind::TooShort && kind_ != Kind::NoTimeColumn && kind_ != Kind::Saved;
}

bool operator==(const NotVerified& a, const NotVerified& b) {
  if (a.kind_ != b.kind_ || a.detail_ != b.detail_ || a.distinct_ != b.distinct_) return false;
  // With a null on either side, the two are equal only if both are null. Otherwise the wrapped
  // reasons are compared by value, so separately built ones can match.
  if (!a.inner_ || !b.inner_) return a.inner_ == b.inner_;
  return *a.inner_ == *b.inner_;
}

}  // namespace qv::checks
