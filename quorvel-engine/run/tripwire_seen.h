// What one run's sandbox audit says of its strategy: the tripwire label (none
// when the audit passed) and, when the audit settled that the strategy
// reached past its fence, what it tried, for the journal to keep with the
// run. The texts of the attempts come from the strategy's own calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-py/protocol/audit/report.h"

namespace qv::checks {

inline constexpr std::string_view kNotSealed = "tripwire not sealed";

// The tripwire text of one kind of refusal.
std::string_view refusal_label(audit::Class c);

// Tampered, the first refusal's kind, "strategy inspected the engine" for a
// seal that counts hits it did not send, none for a sealed run without hits,
// else "tripwire not sealed".
std::optional<std::string> tripwire_label(const AuditReport& audit);

// A settled label's kinds, the label's first, and the attempts' texts, each
// once, at most 16 of at most 200 characters.
struct Refused {
  std::vector<std::string> labels;
  std::vector<std::string> tried;
};

// None when the audit passed or cannot tell (not sealed).
std::optional<Refused> refused_of(const AuditReport& audit);

}  // namespace qv::checks
