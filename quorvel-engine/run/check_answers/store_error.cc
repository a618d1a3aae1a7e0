/*
 * Renders a lock failure as the short text that the unboxed-run diagnostics append.
 */
#include "quorvel-engine/run/check_answers/store_error.h"

#include "qv-json/debug_quote.h"

namespace qv::check_answers {

std::string StoreError::debug() const {
  if (kind_ == Kind::Busy) return "Busy";
  return "Unusable(" + json::debug_quote(message_) + ")";
}

}  // namespace qv::check_answers
