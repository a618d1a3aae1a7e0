// bridge_client::Env — what the bridge client knows of its surroundings: the
// run folders the desktop app may publish its bridge in, the real user id, a
// probe of process ids and the client's time limits. Built once by
// Env::real (tests build their own) and never changed afterwards.
//
// Linux: the app's run folder is "quorvel-desktop" in XDG_RUNTIME_DIR. The
// candidate is vouched for (a bridge found there may be linked) only when
// that folder is what the XDG rules make it: an absolute path to a directory,
// not a link, owned by the user and closed to everyone else. Any other
// XDG_RUNTIME_DIR can still show that the app is open, but is never linked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace qv::mcp::bridge_client {

// What a signal-0 probe tells of a process.
enum class Image { Gone, Foreign, Alive };

Image probe_process(std::uint64_t pid);

struct Candidate {
  std::filesystem::path dir;
  bool vouched = false;
};

struct Env {
  std::vector<Candidate> run_dirs;
  std::uint32_t uid = 0;
  std::function<Image(std::uint64_t)> probe = probe_process;

  std::chrono::milliseconds connect_wait{1000};
  std::chrono::milliseconds hello_wait{5000};
  std::chrono::milliseconds call_quiet{30000};
  std::chrono::milliseconds run_quiet{120000};
  std::chrono::milliseconds run_cap{3600000};
  std::chrono::milliseconds retry_pause{2000};
  std::chrono::milliseconds cancel_grace{10000};

  static Env real();
};

// The candidate of an XDG_RUNTIME_DIR value (none when it is unset, empty or
// relative).
std::vector<Candidate> run_dirs_from(const char* xdg_runtime_dir, std::uint32_t uid);

}  // namespace qv::mcp::bridge_client
