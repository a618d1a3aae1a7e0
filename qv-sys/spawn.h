// Starting a program in a child process from a plan: the one fork-and-exec of
// the system.
//
// Everything the child needs is built before the fork: after it, in a process
// with threads, only async-signal-safe calls are sound, so the child does what
// the plan says and executes the program, nothing else. Whether that worked is
// told through a close-on-exec pipe: its end closing at the exec means the
// program runs; an errno written to it means the child got no further, and the
// child is reaped before the error is given back. Outside a user namespace of
// its own the child shares this process's memory until its exec, as after
// vfork, so that starting a worker costs a large engine no copy of its page
// tables.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace qv::sys {

struct SpawnPlan {
  std::string program;            // the path executed, as it is
  std::vector<std::string> argv;  // argv[0] first
  std::vector<std::string> env;   // the whole environment, "NAME=value" each
  // Descriptors put in place in this order with dup2 (from, to); the copies
  // lose close-on-exec, also where from == to.
  std::vector<std::pair<int, int>> fds;
  std::string cwd;  // empty: the parent's
  // The child leads a process group of its own.
  bool new_process_group = false;
  // An empty signal mask and SIGPIPE back at its default, whatever the
  // parent's thread blocks or ignores.
  bool default_signals = false;
  enum class Namespaces {
    none,
    isolated,          // the first process of PID and IPC namespaces of its own
    isolated_in_user,  // the same inside a user namespace of its own, where
                       // the caller's user and group keep their ids
  };
  Namespaces namespaces = Namespaces::none;
  // Inside a user namespace of its own the child keeps CAP_SYS_ADMIN over it
  // across the exec (as an ambient capability), which an exec by anyone but
  // root would drop: a confined worker mounts its run folder noexec with it,
  // then drops every capability.
  bool keeps_mount_right = false;

  // The plan for `program` with its arguments after argv[0] (the program
  // itself) and an environment of names and values.
  static SpawnPlan command(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env);
};

struct SpawnError {
  enum class Stage {
    start,  // no child ran the plan: a pipe, the fork or the namespaces failed
    exec,   // the child could not put its descriptors in place, enter cwd or exec
  };
  Stage stage;
  int error;  // the errno
};

// The child's pid once it runs the program.
std::expected<pid_t, SpawnError> spawn(const SpawnPlan& plan);

// The plan (whatever its `namespaces`) in namespaces of its own where the
// machine gives them: root without a user namespace first, then inside one,
// then none at all. A program that cannot run ends the tries, as does any
// failure without namespaces. Every worker starts this way, so that a probe
// gets exactly what a run gets.
std::expected<pid_t, SpawnError> spawn_isolated(SpawnPlan plan);

}  // namespace qv::sys
