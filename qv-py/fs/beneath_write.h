// Confined writes beneath a root folder. New bytes always arrive through a
// synced temporary in the target's folder that a rename moves over the target,
// so a target is either its old file or the complete new one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-py/fs/beneath_read.h"

namespace qv::beneath {

struct Temp {
  std::string name;
  sys::Fd file;
};

// All of bytes, and a full sync, through the platform seam.
std::expected<void, SysError> write_all(int fd, std::string_view bytes);
std::expected<void, SysError> full_sync(int fd);

// Draws the 128 random bits of one temporary name; fails when the system's
// random source does.
using TempNameSource = std::function<std::expected<std::array<uint64_t, 2>, SysError>()>;
std::expected<std::array<uint64_t, 2>, SysError> random_temp_bits();

std::expected<Temp, SysError> create_temp(int dir, const TempNameSource& draw = random_temp_bits);

// What is at a target: absent, or a regular file with a single link.
using Look = std::optional<Metadata>;
std::expected<Look, OpenError> look_at_name(int root, std::string_view rel, int parent, const std::string& name);

struct StagedWrite {
  std::string temp;               // a name in the target's folder
  std::vector<std::string> made;  // folders made, relative to the root, in order
};

std::expected<StagedWrite, OpenError> stage_write_in(int root, std::string_view rel, std::string_view bytes,
                                                     const Guard& guard);
std::expected<void, OpenError> stage_delete_in(int root, std::string_view rel, const Guard& guard);

struct CommitOutcome {
  enum class Status { Restored, Deleted, Skipped, Failed };
  Status status;
  OpenError error;  // Skipped and Failed
};

CommitOutcome commit_staged_in(int root, std::string_view rel, const std::optional<std::string>& temp,
                               const Guard& guard);
void discard_staged_in(int root, std::string_view rel, const std::string& temp);
void remove_made_in(int root, const std::vector<std::string>& made);

struct Replaced {
  Metadata file;
  std::optional<Metadata> previous;
};

std::expected<Replaced, OpenError> replace_mkdir_guarded(const std::string& root, std::string_view rel,
                                                         std::string_view bytes, const Guard& guard);
std::expected<Replaced, OpenError> replace_mkdir(const std::string& root, std::string_view rel,
                                                 std::string_view bytes);

// Flushes a folder's entries to stable storage; best effort.
void sync_dir(int dir);

}  // namespace qv::beneath
