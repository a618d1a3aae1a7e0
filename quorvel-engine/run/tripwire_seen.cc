/*
 * Turns one run's audit into a short label and, where that label is conclusive, into a record of
 * what was refused. The record is built from the label, so both follow the same order of rules.
 */
#include "quorvel-engine/run/tripwire_seen.h"

#include <algorithm>

#include "qv-journal/journal/tripwire_record.h"
#include "qv-sys/utf8.h"

namespace qv::checks {

namespace {

void add_once(std::vector<std::string>& list, std::string text) {
  if (list.size() < chain::kMaxTried && std::find(list.begin(), list.end(), text) == list.end())
    list.push_back(std::move(text));
}

}  // namespace

std::string_view refusal_label(audit::Class c) {
  switch (c) {
    case audit::Class::Open:
    case audit::Class::Cache: return "strategy read data outside the engine";
    case audit::Class::Net: return "used the network";
    case audit::Class::Proc: return "ran a process";
    case audit::Class::Native: return "used native memory";
    case audit::Class::Introspect:
    case audit::Class::Forge:
    case audit::Class::Flood: return "strategy inspected the engine";
  }
  // The switch has no default, which lets a compiler warn about a class left out; this line
  // answers for a value outside the enumerators.
  return "strategy inspected the engine";
}

std::optional<std::string> tripwire_label(const AuditReport& audit) {
  // Tampering outranks the hits, and hits outrank a missing seal: an unsealed audit with one Net
  // hit reads "used the network".
  if (audit.tampered) return "tripwire tampered";
  if (!audit.hits.empty()) return std::string(refusal_label(audit.hits.front().second));
  if (audit.sealed) return audit.total == 0 ? std::nullopt : std::optional<std::string>("strategy inspected the engine");
  return std::string(kNotSealed);
}

std::optional<Refused> refused_of(const AuditReport& audit) {
  const std::optional<std::string> label = tripwire_label(audit);
  if (!label || *label == kNotSealed) return std::nullopt;
  Refused out;
  // A tampered audit with one Proc hit gives two labels, "tripwire tampered" and "ran a process";
  // an untampered one gives the second alone.
  out.labels.push_back(*label);
  for (const auto& [text, cls] : audit.hits) {
    add_once(out.labels, std::string(refusal_label(cls)));
    if (!text.empty()) add_once(out.tried, std::string(sys::first_chars(text, chain::kMaxTriedChars)));
  }
  return out;
}

}  // namespace qv::checks
