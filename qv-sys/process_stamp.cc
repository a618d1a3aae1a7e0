#include "qv-sys/process_stamp.h"

#include <signal.h>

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

}  // namespace qv::sys
