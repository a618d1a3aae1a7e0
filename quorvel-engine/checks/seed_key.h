// Where one check's cut key comes from: the saved store in the per-user base
// folder when its runs cannot read that folder, else a fresh key that lives
// for this check alone (its cuts are not repeatable and nothing is saved).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "qv-py/sandbox/gate.h"
#include "quorvel-engine/checks/answers/file_store.h"
#include "quorvel-engine/checks/content_id.h"

namespace qv::checks {

struct CutSource {
  std::unique_ptr<check_answers::FileStore> boxed;  // the saved store, or none
  lookahead::Bytes32 unboxed_key{};                 // the key when there is no store

  const lookahead::Bytes32& key() const { return boxed ? boxed->cut_key() : unboxed_key; }
  std::string_view word() const { return boxed ? "boxed" : "unboxed"; }
  lookahead::Bytes32 cut_seed(const lookahead::ContentInputs& in) const { return lookahead::cut_seed(key(), word(), in); }
};

// What holds the check's runs: a run permit of the sandbox gate, or the list
// of paths the sandbox may not read.
using Fence = std::variant<sandbox::RunPermit, std::vector<std::filesystem::path>>;

std::expected<CutSource, NotVerified> seed_key(const Fence& fence, bool gate_passed);

}  // namespace qv::checks

namespace qv::cut_key {

// Opens the saved store of a base folder under its lock: settles a pending
// key, makes the pair in a folder without either file, and refuses a pair
// that does not belong together.
std::expected<check_answers::FileStore, checks::NotVerified> open_store(
    const std::filesystem::path& base, std::chrono::milliseconds lock_wait = check_answers::kLockWait);

}  // namespace qv::cut_key
