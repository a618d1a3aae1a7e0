/*
 * Holds the insertion rule of Params and the wording of each error kind; message reads just the
 * fields that belong to its kind.
 */
#include "qv-sentinel/report/report.h"

#include <fmt/format.h>

namespace qv::report {

std::string_view skip_text(SkipReason reason) { return reason == SkipReason::Recursion ? "recursion" : "error"; }

void Params::insert(std::string name, ParamValue value) {
  // The index gets its own copy of the name, since the original is moved into entries_ below.
  // Positions stay valid because entries are never removed: inserting x=1, y=2, x=3 leaves x=3,
  // y=2.
  auto [at, fresh] = index_.try_emplace(name, entries_.size());
  if (!fresh) {
    entries_[at->second].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

std::string SentinelError::message() const {
  // Every kind returns from its own case, so a new kind needs one here or its message comes out
  // empty.
  switch (kind) {
    case Kind::TooDeep:
      return fmt::format("source too deeply nested to analyse (nesting depth {})", depth);
    case Kind::TooLarge:
      return fmt::format("source too large to analyse ({} bytes, {}+ tokens; limits {} bytes, {} tokens)", bytes,
                         tokens, kMaxBytes, kMaxTokens);
    case Kind::Skipped:
      return fmt::format(
          "Sentinel analysis skipped ({}): the code was not checked, so it must not be treated as clean",
          skip_text(reason));
    case Kind::SyntaxError:
      return "Sentinel could not parse the code (syntax error): it was not checked, so it must not be treated as clean";
    case Kind::IntegerTooLong:
      return "integer parameter exceeds the 4300-digit limit";
    case Kind::Internal:
      return "internal error: " + text;
    case Kind::Cancelled:
      return "the review was cancelled";
  }
  return {};
}

}  // namespace qv::report
