// FaultyOs: the operating system with one file step failing on demand, for
// tests that walk a store's write path step by step. It counts the file steps
// (write, truncate, file sync, folder sync, rename; rename_at is a rename) of
// one kind or of all kinds, fails the chosen one with the chosen errno and
// passes every other call to the system. A truncate is a kind of its own, not
// a write: it allocates nothing, so a full disk (from_then_on) never fails it;
// it fails only as the chosen step. A run without a fault tells how many steps
// there are:
//
//   testing::FaultyOs counter;
//   { sys::ScopedOs swap(counter); store.write(...); }
//   for (int n = 1; n <= counter.steps(); ++n) {
//     testing::FaultyOs faulty({.at = n, .error = ENOSPC, .kind = {}, .from_then_on = false, .torn = true});
//     ...
//   }
#pragma once

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "testing/cc/os_wrapper.h"

namespace qv::testing {

enum class FileStep { write, truncate, sync_file, sync_folder, rename };

struct StepFault {
  int at = 0;  // the counted step that fails, from 1; 0 fails none
  int error = EIO;
  std::optional<FileStep> kind;  // the steps counted; none counts every file step
  bool from_then_on = false;     // every later counted step but a truncate fails too, as on a full disk
  bool torn = false;             // a failing write first puts half of its bytes in
};

class FaultyOs : public OsWrapper {
 public:
  using Step = FileStep;

  explicit FaultyOs(StepFault fault = {}, sys::Os& real = sys::system_os()) : OsWrapper(real), fault_(fault) {}

  // The counted steps made so far, the failed ones included.
  int steps() const {
    std::lock_guard lock(mu_);
    return counted_;
  }
  // Whether a step has been failed.
  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }
  // Every file step made, counted or not, in order.
  std::vector<Step> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }

  sys::Status write_all(int fd, std::string_view bytes) override {
    if (!fails(Step::write)) return target().write_all(fd, bytes);
    if (fault_.torn && bytes.size() > 1) (void)target().write_all(fd, bytes.substr(0, bytes.size() / 2));
    return std::unexpected(fault_.error);
  }
  sys::Status truncate(int fd, off_t size) override {
    if (fails(Step::truncate)) return std::unexpected(fault_.error);
    return target().truncate(fd, size);
  }
  sys::Status sync_file(int fd) override {
    if (fails(Step::sync_file)) return std::unexpected(fault_.error);
    return target().sync_file(fd);
  }
  sys::Status sync_folder(const std::filesystem::path& folder) override {
    if (fails(Step::sync_folder)) return std::unexpected(fault_.error);
    return target().sync_folder(folder);
  }
  sys::Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (fails(Step::rename)) return std::unexpected(fault_.error);
    return target().rename(from, to);
  }
  sys::Status rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) override {
    if (fails(Step::rename)) return std::unexpected(fault_.error);
    return target().rename_at(from_dir, from, to_dir, to, flags);
  }

 private:
  // Counts the step and answers whether it is to fail.
  bool fails(Step step) {
    std::lock_guard lock(mu_);
    log_.push_back(step);
    if (fault_.kind && *fault_.kind != step) return false;
    ++counted_;
    const bool spreads = fault_.from_then_on && step != Step::truncate;
    const bool fail = fault_.at > 0 && (counted_ == fault_.at || (spreads && counted_ > fault_.at));
    fired_ = fired_ || fail;
    return fail;
  }

  const StepFault fault_;
  mutable std::mutex mu_;
  int counted_ = 0;
  bool fired_ = false;
  std::vector<Step> log_;
};

}  // namespace qv::testing
