// The saved check answers in the per-user base folder: every operation takes
// the store's lock, reads the whole answers file, and writes it back whole
// when it changes it. The store itself holds no state but the key it was
// opened with; only the opener (cut_key::open_store) makes one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "quorvel-engine/checks/answers/answer_store.h"
#include "quorvel-engine/run/check_answers/body.h"
#include "quorvel-engine/run/check_answers/lock.h"

namespace qv::check_answers {

// Passes kept at most; the oldest go first.
inline constexpr std::size_t kMaxPasses = 100'000;

// The two reasons of a store that cannot be used.
NotVerified store_reason(const StoreError& error);

class FileStore final : public AnswerStore {
 public:
  FileStore(std::filesystem::path dir, Bytes32 key, std::chrono::milliseconds lock_wait = kLockWait);

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& key_fp() const { return key_fp_; }

  const Bytes32& cut_key() const override { return key_; }
  std::expected<std::optional<Outcome>, NotVerified> settled(const Bytes32& content) override;
  std::expected<Begun, NotVerified> begin(const Bytes32& content, const Bytes32& positions) override;
  std::expected<void, NotVerified> poison(const Bytes32& content) override;
  std::expected<void, NotVerified> save_pass(const Bytes32& content, const Bytes32& positions) override;
  std::expected<void, NotVerified> finalize(const Bytes32& content, const NotVerified& reason) override;

 private:
  // What one operation does to the body read under the lock: its result, and
  // whether the body is to be written back.
  template <typename T>
  using Step = std::function<std::pair<T, bool>(Body&)>;
  template <typename T>
  std::expected<T, NotVerified> with_body(const Step<T>& step);

  std::filesystem::path dir_;
  Bytes32 key_;
  std::string key_fp_;
  std::chrono::milliseconds lock_wait_;
};

}  // namespace qv::check_answers
