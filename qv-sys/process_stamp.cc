#include "qv-sys/process_stamp.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace qv::sys {

std::optional<std::uint64_t> process_start_stamp(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses; fields go on after the last ')'.
  size_t at = text.rfind(')');
  if (at == std::string::npos) return std::nullopt;
  // Field 3 (the state) is the first after the name; the start time is field 22.
  int field = 2;
  size_t pos = at + 1;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    if (++field == 22) {
      std::uint64_t stamp = 0;
      auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, stamp);
      if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
      return stamp;
    }
    pos = end;
  }
  return std::nullopt;
}

bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

namespace {

// The wall clock's second at boot ("btime" of /proc/stat).
std::optional<std::int64_t> boot_second() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("btime ")) continue;
    std::int64_t second = 0;
    auto [ptr, ec] = std::from_chars(line.data() + 6, line.data() + line.size(), second);
    if (ec == std::errc()) return second;
  }
  return std::nullopt;
}

}  // namespace

bool holder_gone(pid_t pid, std::chrono::system_clock::time_point when) {
  if (!process_exists(pid)) return true;
  const auto ticks = process_start_stamp(pid);
  const auto boot = boot_second();
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || per_second <= 0) return false;
  // The boot second is whole and the start a tick apart: two seconds of
  // slack keep a live holder from looking younger than its own files.
  const auto started = std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) +
                       std::chrono::milliseconds(static_cast<std::int64_t>(*ticks * 1000 / per_second));
  return started > when + std::chrono::seconds(2);
}

}  // namespace qv::sys
