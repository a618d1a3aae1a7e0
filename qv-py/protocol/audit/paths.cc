/*
 * Turns paths into comparable forms and tests how they lie to each other. canonical() and
 * resolve() ask the file system and follow links, while the component tests and lexical() work on
 * the text, apart from the current folder that lexical() gets through absolute(). The component
 * tests take ".." as an ordinary name, so the caller chooses the form to resolve first.
 */
#include "qv-py/protocol/audit/paths.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace qv::audit {

namespace {

std::optional<std::string> current_folder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

}  // namespace

std::string absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  auto cwd = current_folder();
  if (!cwd) return std::string(path);
  std::string out = *cwd;
  // The current folder may be "/" itself, which already ends in a slash: "x" then gives "/x", not
  // "//x".
  if (out.empty() || out.back() != '/') out += '/';
  out += path;
  return out;
}

namespace {

std::string join(std::string base, std::string_view name) {
  if (base.empty() || base.back() != '/') base += '/';
  base += name;
  return base;
}

void drop_last(std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return;
  // The leading slash stays: "/a/b" becomes "/a", "/a" becomes "/", and "/" stays as it is.
  path.erase(slash == 0 ? 1 : slash);
}

}  // namespace

std::optional<std::string> canonical(std::string_view path) {
  std::string owned(path);
  if (owned.empty()) return std::nullopt;
  char buffer[PATH_MAX];
  // One walk in the kernel instead of a readlink per component: the hooks
  // resolve every file the interpreter opens.
  int fd = open(owned.c_str(), O_PATH | O_CLOEXEC);
  // O_PATH needs no read permission on the file itself, so an unreadable file can still be
  // resolved.
  if (fd < 0) return std::nullopt;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, buffer, sizeof buffer - 1);
  close(fd);
  // readlink writes no terminating zero, hence the explicit length. Objects such as pipes have
  // link texts that do not begin with "/", and these go on to realpath.
  if (n > 0 && buffer[0] == '/') return std::string(buffer, static_cast<size_t>(n));
  if (!realpath(owned.c_str(), buffer)) return std::nullopt;  // no /proc here
  return std::string(buffer);
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(i, next - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = next + 1;
  }
  return out;
}

namespace {

// Walks the components of a path without allocating: empty and "." skipped.
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view path) : path_(path) { advance(); }
  bool done() const { return done_; }
  std::string_view current() const { return current_; }
  void next() { advance(); }

 private:
  void advance() {
    // After the last component pos_ is size + 1, which ends the loop on the next call and sets
    // done_.
    while (pos_ <= path_.size()) {
      size_t end = path_.find('/', pos_);
      if (end == std::string_view::npos) end = path_.size();
      std::string_view part = path_.substr(pos_, end - pos_);
      pos_ = end + 1;
      if (!part.empty() && part != ".") {
        current_ = part;
        return;
      }
    }
    done_ = true;
  }

  std::string_view path_;
  size_t pos_ = 0;
  std::string_view current_;
  bool done_ = false;
};

bool rooted(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  // The cursor skips empty components, so "/a" and "a" would look alike without this test.
  if (rooted(a) != rooted(b)) return false;
  ComponentCursor x(a), y(b);
  for (; !x.done() && !y.done(); x.next(), y.next())
    if (x.current() != y.current()) return false;
  return x.done() && y.done();
}

// The folder's components must run out first. A path is therefore under itself, and every rooted
// path is under "/", which has no components.
bool under(std::string_view path, std::string_view folder) {
  if (rooted(path) != rooted(folder)) return false;
  ComponentCursor p(path), f(folder);
  for (; !f.done(); p.next(), f.next())
    if (p.done() || p.current() != f.current()) return false;
  return true;
}

namespace {

// The last component before `end` (empty and "." skipped); moves `end` past it.
std::optional<std::string_view> previous_component(std::string_view path, size_t& end) {
  // Works from the back: "/a/./b" gives "b", then "a" with the "." skipped, then nothing.
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view part = path.substr(start, end - start);
    end = slash == std::string_view::npos ? 0 : slash;
    if (!part.empty() && part != ".") return part;
  }
  return std::nullopt;
}

}  // namespace

bool ends_with_components(std::string_view path, std::string_view suffix) {
  size_t p_end = path.size(), s_end = suffix.size();
  // "/x/lib/os.py" ends with "lib/os.py", but "/x/mylib/os.py" does not. An empty suffix matches
  // every path.
  while (auto want = previous_component(suffix, s_end)) {
    auto have = previous_component(path, p_end);
    if (!have || *have != *want) return false;
  }
  return true;
}

bool under_any(std::string_view path, const std::vector<std::string>& folders) {
  for (const auto& folder : folders)
    if (under(path, folder)) return true;
  return false;
}

std::optional<std::string> relative_to(std::string_view path, std::string_view folder) {
  if (!under(path, folder)) return std::nullopt;
  auto p = components(path);
  size_t skip = components(folder).size();
  std::string out;
  // under() has shown that the first `skip` components match, so the rest is the answer: "/a/b/c"
  // relative to "/a" is "b/c".
  for (size_t i = skip; i < p.size(); ++i) {
    if (!out.empty()) out += '/';
    out += p[i];
  }
  return out;
}

std::string resolve(std::string_view path) {
  const std::string start = absolute(path);
  std::string current = start;
  std::vector<std::string> kept;  // removed components, last removed at the back
  // Each round that does not resolve moves the last component to `kept`. If only "/a" exists,
  // "/a/new/../x.txt" gives up "x.txt", ".." and "new"; put back in reverse they make "/a/new",
  // "/a" and finally "/a/x.txt".
  while (true) {
    if (auto found = canonical(current)) {
      std::string out = *found;
      for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (*it == "..")
          drop_last(out);
        else
          out = join(std::move(out), *it);
      }
      return out;
    }
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    auto slash = current.find_last_of('/');
    // Nothing is left to shorten: not even "/" resolved, or the path stayed relative because the
    // current folder could not be read.
    if (slash == std::string::npos || current == "/") return start;
    std::string last = current.substr(slash + 1);
    current.erase(slash == 0 ? 1 : slash);
    if (last != "." && !last.empty()) kept.push_back(std::move(last));
  }
}

std::vector<std::string> both_forms(std::string_view path) {
  std::vector<std::string> out{std::string(path)};
  // same_path ignores doubled slashes and ".", so "/a//b" gets no second entry when its canonical
  // form is "/a/b".
  if (auto found = canonical(path); found && !same_path(*found, path)) out.push_back(*found);
  return out;
}

}  // namespace qv::audit

namespace qv::code_gate {

std::string lexical(std::string_view path) {
  const std::string abs = audit::absolute(path);
  const bool rooted = !abs.empty() && abs.front() == '/';
  // These views point into `abs`, which has to stay alive and unchanged until `out` is built.
  std::vector<std::string_view> kept;
  for (auto part : audit::components(abs)) {
    if (part == "..") {
      // A ".." with nothing before it is dropped, so "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // A relative path whose components all cancel out, such as "a/..", becomes "." rather than an
  // empty string.
  return out.empty() ? std::string(".") : out;
}

}  // namespace qv::code_gate
