// Private run folders: the per-user base `.cache/quorvel/run` below the home
// folder (or a caller's own folder) and the numbered run folders made in it.
// A run folder is tied to its identity, can be checked again at any time,
// and is emptied level by level without following links when dropped, so a
// run that planted links, deep trees or read-only folders cannot make the
// engine delete or keep anything outside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qv-sys/fd.h"
#include "qv-py/protocol/worker_request.h"

namespace qv::rundir {

// An I/O failure: the system's error number, or a text of our own.
struct DirError {
  int err = 0;
  std::string message;
  std::string text() const;
};

enum class Kind { Run = 0, Probe = 1, Modules = 2, Audit = 3, Check = 4 };
std::string_view kind_word(Kind kind);

// Makes `name` in `dir` with mode 0700 (an existing one is fine) and opens it
// as a folder, with O_NOFOLLOW when links are refused.
std::expected<sys::Fd, int> step(int dir, const std::string& name, bool refuse_links);
// The entry names of an open folder, "." and ".." left out; `dir` stays open.
std::expected<std::vector<std::string>, int> names(int dir);

class RunDir;

class PrivateDir {
 public:
  // The per-user base, made on first use and shared for the process.
  static std::expected<std::shared_ptr<const PrivateDir>, DirError> global();
  // The base below a given home folder (what global() uses).
  static std::expected<PrivateDir, DirError> in_home(const std::filesystem::path& home);
  // A caller's existing, owner-only folder.
  static std::expected<PrivateDir, DirError> open_at(const std::filesystem::path& path);

  std::expected<RunDir, DirError> make(Kind kind) const;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  PrivateDir(std::filesystem::path path, protocol::DirId id, sys::Fd fd)
      : path_(std::move(path)), id_(id), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  protocol::DirId id_;
  sys::Fd fd_;
};

class RunDir {
 public:
  RunDir(RunDir&&) = default;
  RunDir& operator=(RunDir&&) = delete;
  ~RunDir();

  // Whether the base's entry still names this very folder.
  std::expected<void, DirError> recheck() const;

  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }
  const protocol::DirId& id() const { return id_; }
  int fd() const { return fd_.get(); }

 private:
  friend class PrivateDir;
  RunDir(std::string name, std::filesystem::path path, protocol::DirId id, sys::Fd fd, sys::Fd base)
      : name_(std::move(name)), path_(std::move(path)), id_(id), fd_(std::move(fd)), base_(std::move(base)) {}
  std::string name_;
  std::filesystem::path path_;
  protocol::DirId id_;
  sys::Fd fd_;
  sys::Fd base_;
};

}  // namespace qv::rundir
