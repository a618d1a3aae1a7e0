// Landlock: the kernel's unprivileged, stackable allow-list for file access
// and TCP ports. A ruleset handles every right the running kernel knows, so a
// right without a rule is refused (EACCES), also rights newer than this file.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sandbox {

// How much of a worker's confinement Landlock can enforce on this kernel.
enum class LandlockLevel { None, Partial, Full };

// "full" (files and TCP, ABI 4 and later), "partial" (files only) or "none".
std::string_view landlock_level_name(LandlockLevel level);

// The highest Landlock ABI the kernel offers, 0 when it has none (too old,
// or Landlock not among the active security modules).
int landlock_abi();

LandlockLevel landlock_level(int abi);

struct LandlockRules {
  std::vector<std::string> read;        // read, list and execute beneath each
  std::vector<std::string> write;       // read, create, write and remove; never execute
  std::vector<std::string> devices;     // files read and written in place (/dev/null)
  std::vector<std::string> full;        // every right beneath each (the light box)
  bool deny_tcp = true;                 // no TCP bind or connect at all (ABI 4+)
  bool scoped = true;                   // no abstract unix sockets or signals out of the domain (ABI 6+)
};

// Restricts the calling thread, and every thread and process it later starts,
// to the rules. Needs no_new_privs (or CAP_SYS_ADMIN). A listed path that does
// not exist is left out; any other failure is an error text.
std::expected<LandlockLevel, std::string> landlock_restrict_self(const LandlockRules& rules);

}  // namespace qv::sandbox
