#include "qv-replies/trial_counts.h"

#include <algorithm>

namespace qv::replies {

namespace {

bool recorded(const json::Value& record) { return record.is_object() && record.find("run_id") != nullptr; }

std::expected<std::optional<RecordedRun>, std::string> run_of(const json::Value& record) {
  if (!recorded(record)) return std::optional<RecordedRun>();
  auto run = RecordedRun::from_json(record);
  if (!run) return std::unexpected(std::move(run.error()));
  return std::optional<RecordedRun>(*run);
}

}  // namespace

json::Object::Member RecordedRun::to_json() const { return {std::string(kTrialsCounted), count_json(trials_counted)}; }

std::expected<RecordedRun, std::string> RecordedRun::from_json(const json::Value& record) {
  auto n = read_count(record, kTrialsCounted);
  if (!n) return std::unexpected("a recorded run's " + n.error());
  return RecordedRun{*n};
}

std::uint64_t BacktestRun::counted() const {
  std::uint64_t out = trials_counted.value_or(0);
  for (const auto& run : runs)
    if (run) out = std::max(out, run->trials_counted);
  return out;
}

std::expected<BacktestRun, std::string> BacktestRun::from_json(const json::Value& reply) {
  if (!reply.is_object()) return std::unexpected(std::string("the reply is not an object"));
  auto own = read_count_or_null(reply, kTrialsCounted);
  if (!own) return std::unexpected("the reply's " + own.error());
  BacktestRun out{*own, {}};
  const json::Value* runs = reply.find("runs");
  if (!runs || !runs->is_array()) {
    auto run = run_of(reply);
    if (!run) return std::unexpected(std::move(run.error()));
    out.runs.push_back(*run);
    return out;
  }
  for (const json::Value& record : runs->as_array()) {
    auto run = run_of(record);
    if (!run) return std::unexpected(std::move(run.error()));
    out.runs.push_back(*run);
  }
  return out;
}

json::Object::Member ValidateReport::to_json() const {
  return {std::string(kTrialsCounted), count_json(trials_counted)};
}

JournalSummary JournalSummary::from_json(const json::Value& reply) {
  return JournalSummary{count_if_any(reply, kRuns), count_if_any(reply, kTrialsCounted),
                        count_if_any(reply, kTrialsMissing), count_if_any(reply, kImportedRuns)};
}

}  // namespace qv::replies
