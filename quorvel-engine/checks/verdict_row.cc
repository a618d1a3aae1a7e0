#include "quorvel-engine/checks/verdict_row.h"

namespace qv::verdict_wire {

namespace {

using checks::NotVerified;

constexpr std::string_view kNotSealed = "tripwire not sealed";
constexpr std::string_view kInspected = "strategy inspected the engine";

std::string_view refusal_text(audit::Class c) {
  switch (c) {
    case audit::Class::Open:
    case audit::Class::Cache:
      return "strategy read data outside the engine";
    case audit::Class::Net:
      return "used the network";
    case audit::Class::Proc:
      return "ran a process";
    case audit::Class::Native:
      return "used native memory";
    case audit::Class::Introspect:
    case audit::Class::Forge:
    case audit::Class::Flood:
      return kInspected;
  }
  return kInspected;
}

std::string early_label(Early early) {
  switch (early) {
    case Early::BrokenJournal:
      return "Not verified \u00b7 the journal failed its integrity check";
    case Early::NoReplay:
      return "Not verified \u00b7 the recorded run cannot be replayed";
    case Early::ChangedCode:
      return NotVerified::of(NotVerified::Kind::CodeChanged).reason();
    case Early::ChangedData:
      return "Not verified \u00b7 the data changed after the run";
    case Early::SentinelBlocks:
      return "Not verified \u00b7 Sentinel blocks this code, so the checks were not run";
    case Early::Unprepared:
      return NotVerified::of(NotVerified::Kind::NotPrepared).reason();
  }
  return {};
}

}  // namespace

std::string_view status_word(RowStatus status) {
  switch (status) {
    case RowStatus::pass:
      return "pass";
    case RowStatus::fail:
      return "fail";
    case RowStatus::not_verified:
      return "not_verified";
  }
  return "not_verified";
}

Row Row::of(std::string_view name, const checks::Outcome& outcome) {
  if (outcome.is_pass()) return Row{name, RowStatus::pass, std::nullopt, false};
  if (const auto* nv = outcome.reason()) return Row{name, RowStatus::not_verified, nv->reason(), nv->retry()};
  return Row{name, RowStatus::fail, outcome.label(), false};
}

Row Row::from_audit(const AuditReport& audit) {
  if (audit.tampered) return from_tripwire("tripwire tampered");
  if (!audit.hits.empty()) return from_tripwire(std::string(refusal_text(audit.hits.front().second)));
  if (!audit.sealed) return from_tripwire(std::string(kNotSealed));
  if (audit.total == 0) return from_tripwire(std::nullopt);
  return from_tripwire(std::string(kInspected));
}

Row Row::from_tripwire(std::optional<std::string> label) {
  if (!label) return Row{"tripwire", RowStatus::pass, std::nullopt, false};
  const bool retry = *label == kNotSealed;
  return Row{"tripwire", RowStatus::not_verified, std::move(label), retry};
}

std::vector<Row> early_rows(Early early) {
  std::vector<Row> rows;
  if (early == Early::SentinelBlocks)
    rows.push_back(Row::of("sentinel", checks::Outcome::fail(true)));
  const std::string label = early_label(early);
  const bool retry = early != Early::SentinelBlocks;
  for (std::string_view name : {"determinism", "future-change", "point-in-time", "tripwire"})
    rows.push_back(Row{name, RowStatus::not_verified, label, retry});
  return rows;
}

}  // namespace qv::verdict_wire
