#include "quorvel-engine/lab/strategy_files.h"

#include <optional>
#include <unordered_map>

#include "quorvel-engine/core/gate.h"

namespace qv::lab {

namespace {

// A row shows a long path cut short; the file is read by its full path,
// found again among the runs by the row's key.
class FullPaths {
 public:
  explicit FullPaths(const Journal& journal) : journal_(journal) {}

  std::optional<std::string> of(const StrategyRow& row) {
    if (row.file.size() <= strategies::kCutFileBytes) return row.file;
    if (!by_key_) {
      by_key_.emplace();
      if (auto entries = journal_.entries())
        for (const auto& e : *entries) by_key_->try_emplace(strategies::file_key(e.file), e.file);
    }
    auto it = by_key_->find(row.key);
    if (it == by_key_->end()) return std::nullopt;
    return it->second;
  }

 private:
  const Journal& journal_;
  std::optional<std::unordered_map<std::string, std::string>> by_key_;
};

}  // namespace

void check_strategy_files(const Journal& journal, const std::string& root, std::vector<StrategyRow>& rows,
                          const Clock& now) {
  const auto start = now();
  FullPaths paths(journal);
  for (auto& row : rows) {
    if (!row.best_robust) continue;
    // A clock that steps back reads as no time spent.
    if (now() - start >= kFileCheckBudget) return;
    auto file = paths.of(row);
    if (!file) continue;
    auto read = gate::read_once(root, *file, kFileCheckBytes);
    if (!read) continue;
    row.best_robust->file_present = true;
    row.best_robust->code_changed = "sha256:" + read->sha256 != row.best_robust->code_hash;
  }
}

}  // namespace qv::lab
