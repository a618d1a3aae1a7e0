// OsWrapper: an Os that passes every call to another; test stand-ins derive
// from it and override only the steps they change.
#pragma once

#include "qv-sys/os.h"

namespace qv::testing {

// Each override forwards to the method of the same name on the target, so a call the target makes
// on itself does not come back through a derived class's overrides.
class OsWrapper : public sys::Os {
 public:
  // Holds a reference, not a copy, so the target must outlive the wrapper.
  explicit OsWrapper(sys::Os& target = sys::system_os()) : target_(target) {}

  sys::Status random_bytes(std::span<unsigned char> out) override { return target_.random_bytes(out); }
  std::chrono::system_clock::time_point wall_clock() override { return target_.wall_clock(); }
  std::chrono::steady_clock::time_point monotonic_clock() override { return target_.monotonic_clock(); }
  std::optional<sys::UserEntry> user_entry() override { return target_.user_entry(); }
  std::filesystem::path temp_folder() override { return target_.temp_folder(); }
  sys::Status write_all(int fd, std::string_view bytes) override { return target_.write_all(fd, bytes); }
  sys::Status truncate(int fd, off_t size) override { return target_.truncate(fd, size); }
  sys::Status sync_file(int fd) override { return target_.sync_file(fd); }
  sys::Status sync_folder(const std::filesystem::path& folder) override { return target_.sync_folder(folder); }
  sys::Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return target_.rename(from, to);
  }
  // Forwarded separately from rename, so a derived class that changes renames has to override
  // both.
  sys::Status rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) override {
    return target_.rename_at(from_dir, from, to_dir, to, flags);
  }

 protected:
  // The way for an override to carry out the wrapped step; calling its own method again would
  // recurse.
  sys::Os& target() { return target_; }

 private:
  sys::Os& target_;
};

}  // namespace qv::testing
