/*
 * Works out the caps of a run in two steps: defaults from the memory budget and the core count,
 * then each setting that parses replaces its default. caps_from reads nothing but its arguments,
 * and run_caps feeds it the real machine and environment once, then keeps the result for the whole
 * process.
 */
#include "qv-py/run/run_caps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "qv-py/run/warm_limits.h"
#include "qv-sys/parallel.h"

namespace qv::parent {
namespace {

constexpr std::uint32_t kMinThreads = 256;
constexpr std::uint32_t kThreadsPerCore = 16;

// A whole number from 1 to `most`.
std::optional<std::uint64_t> whole(std::string_view text, std::uint64_t most) {
  // Ten digits keep n below 10^10, so the sum cannot overflow, and still hold the largest bound in
  // use, 1,073,741,824.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n == 0 || n > most) return std::nullopt;
  return n;
}

void ignored(std::string& said, const char* name, const char* value) {
  said += std::string("quorvel-engine: ") + name + "=" + value + " is not a whole number from 1; the default cap holds\n";
}

}  // namespace

protocol::RunLimits caps_from(std::uint64_t memory_budget, std::size_t cores, const char* memory_setting,
                              const char* threads_setting, const char* disk_setting, std::string& said) {
  protocol::RunLimits caps;
  caps.disk = kDefaultDiskCap;
  if (memory_budget > 0) caps.memory = memory_budget;
  // Multiplied in 64 bits and clamped before the cast, so the cast loses nothing. 2 cores give 32,
  // raised to 256; 40 cores give 640.
  caps.threads = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(std::uint64_t{kThreadsPerCore} * cores, kMinThreads, UINT32_MAX));
  // A valid setting gives a cap even where the budget is 0 and there would be none.
  if (memory_setting) {
    // Up to a pebibyte, in MiB.
    if (auto mib = whole(memory_setting, 1ULL << 30)) caps.memory = *mib << 20;
    else ignored(said, kMemorySetting, memory_setting);
  }
  if (threads_setting) {
    // The kernel's highest pid_max, less the ids it reserves.
    if (auto n = whole(threads_setting, 4'000'000)) caps.threads = static_cast<std::uint32_t>(*n);
    else ignored(said, kThreadsSetting, threads_setting);
  }
  if (disk_setting) {
    if (auto mib = whole(disk_setting, 1ULL << 30))
      caps.disk = *mib << 20;
    else
      ignored(said, kDiskSetting, disk_setting);
  }
  return caps;
}

const protocol::RunLimits& run_caps() {
  // Initialised on the first call, once even with several threads, so later changes to the
  // environment have no effect and the notes on ignored settings are printed once.
  static const protocol::RunLimits caps = [] {
    std::string said;
    auto made = caps_from(warm::WarmLimits::defaults().memory_budget, sys::usable_cores(), std::getenv(kMemorySetting),
                          std::getenv(kThreadsSetting), std::getenv(kDiskSetting), said);
    if (!said.empty()) std::fputs(said.c_str(), stderr);
    return made;
  }();
  return caps;
}

}  // namespace qv::parent
