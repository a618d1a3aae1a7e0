/*
 * Decides from a program path and its argument list whether starting a process would run Python.
 * python_start tries each program path and then the first argument, looking past env to the
 * command it runs and into the text a shell gets with -c. Both routes end in is_interpreter, which
 * tests the name first and the resolved file second. Nothing is kept between calls, and the word
 * returned is the one the refusal shows to the user.
 */
#include "qv-py/worker/audit/gate/python_start.h"

#include <algorithm>
#include <cctype>

#include "qv-py/worker/audit/arg.h"
#include "qv-py/protocol/audit/paths.h"

namespace qv::code_gate {

namespace {

// The last component when it is a plain name (not "..", not empty).
std::optional<std::string_view> plain_name(std::string_view path) {
  auto parts = audit::components(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return parts.back();
}

// Accepts "python", an optional version and at most one trailing letter. "PYTHON3.EXE" becomes
// "python3"; "python3.13t" splits into "3.13" and "t" and passes; "python-config" leaves "-config"
// and fails.
bool python_name(std::string_view name) {
  std::string lower(name);
  // Bytes from 0x80 up are left alone, so lowering cannot break a UTF-8 sequence.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c < 0x80 ? std::tolower(c) : c; });
  if (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
  if (lower.size() < 6 || !lower.starts_with("python")) return false;
  size_t i = 6;
  size_t run_end = i;
  while (run_end < lower.size() && (std::isdigit(static_cast<unsigned char>(lower[run_end])) || lower[run_end] == '.'))
    ++run_end;
  std::string_view run(lower.data() + i, run_end - i);
  // A version may not start or end with a dot or contain two in a row, which rules out "python.3",
  // "python3." and "python3..1".
  if (!run.empty() && (run.front() == '.' || run.back() == '.' || run.find("..") != std::string_view::npos))
    return false;
  std::string_view rest(lower.data() + run_end, lower.size() - run_end);
  return rest.empty() || (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z');
}

// On true, width holds the number of bytes the space takes, and the caller must skip that many: 1
// for a tab, 3 for U+3000.
bool unicode_space(std::string_view text, size_t i, size_t& width) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  width = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
  auto starts = [&](std::string_view seq) { return text.substr(i).starts_with(seq); };
  // Python's str.isspace beyond ASCII: U+0085, U+00A0, U+1680, U+2000-U+200A,
  // U+2028, U+2029, U+202F, U+205F, U+3000.
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (auto seq : kSpaces) {
    if (starts(seq)) {
      width = seq.size();
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_interpreter(std::string_view path, const std::vector<std::string>& interpreters) {
  if (auto name = plain_name(path); name && python_name(audit::decode_replace(*name))) return true;
  // A bare name is normally searched for on PATH, so resolving it against the working directory
  // could judge a different file.
  if (audit::components(path).size() < 2) return false;
  auto real = audit::canonical(path);
  if (!real) return false;
  for (const auto& interpreter : interpreters)
    if (audit::same_path(*real, interpreter)) return true;
  return false;
}

// Checks each word of the text, wherever it stands, so "echo python" matches too. Quotes and shell
// operators split words just as spaces do: "x=$(python3 -c 1)" gives "x=", then "python3", which
// is returned.
std::optional<std::string> command_starts_python(std::string_view command,
                                                 const std::vector<std::string>& interpreters) {
  static constexpr std::string_view kBreaks = ";|&()<>`'\"$";
  std::string word;
  // Clears the word whether or not it matched, so repeated breaks just test an empty word.
  auto flush = [&]() -> std::optional<std::string> {
    std::optional<std::string> found;
    if (!word.empty() && is_interpreter(word, interpreters)) found = word;
    word.clear();
    return found;
  };
  for (size_t i = 0; i < command.size();) {
    size_t width = 1;
    if (kBreaks.find(command[i]) != std::string_view::npos || unicode_space(command, i, width)) {
      if (auto found = flush()) return found;
      i += width;
      continue;
    }
    word += command[i];
    ++i;
  }
  // The last word has no break after it and is tested here.
  return flush();
}

// Program paths come before the first argument, so a start of /usr/bin/python3 with "python3" as
// its first argument reports the full path.
std::optional<std::string> python_start(const std::vector<std::string>& programs,
                                        const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& interpreters) {
  std::vector<const std::string*> candidates;
  for (const auto& p : programs) candidates.push_back(&p);
  if (!arguments.empty()) candidates.push_back(&arguments.front());

  for (const std::string* candidate : candidates) {
    if (is_interpreter(*candidate, interpreters)) return audit::decode_replace(*candidate);
    auto name = plain_name(*candidate);
    if (!name) continue;
    const std::string n(*name);
    if (n == "env") {
      // Starts at 1 because item 0 is the program's own name.
      for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& item = arguments[i];
        if (item.starts_with("-")) {
          // These options take the next item as their value. In "env -u X python3" the X is
          // skipped and python3 is tested.
          if (item == "-u" || item == "-C" || item == "-S") ++i;
          continue;
        }
        if (item.find('=') != std::string::npos) continue;
        if (is_interpreter(item, interpreters)) return audit::decode_replace(item);
        // The first item that is neither an option nor an assignment is the command. Later items
        // are its arguments, so "env ls python3" is no match.
        break;
      }
    } else if (n == "sh" || n == "zsh" || n == "ksh" || n == "bash" || n == "dash" || n == "fish") {
      for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& item = arguments[i];
        // Options can be joined, so "-lc" counts as well as "-c". The item after it is the command
        // text; with none after it there is nothing to test.
        if (item.starts_with("-") && item.find('c') != std::string::npos) {
          if (i + 1 < arguments.size())
            if (auto word = command_starts_python(audit::decode_replace(arguments[i + 1]), interpreters))
              return word;
          break;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace qv::code_gate
