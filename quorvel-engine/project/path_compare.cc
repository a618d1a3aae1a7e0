/*
 * Splits paths into names and compares the lists purely as text: the disk is not consulted, and
 * `..` counts as an ordinary name.
 */
#include "quorvel-engine/project/path_compare.h"

#include <vector>

namespace qv::methods {

namespace {

struct Parts {
  bool absolute = false;
  std::vector<std::string_view> names;
};

Parts parts_of(std::string_view p) {
  Parts out;
  out.absolute = !p.empty() && p.front() == '/';
  size_t i = 0;
  // The names are views into p. "/a//./b/" splits into "", "a", "", ".", "b" and "", which leaves
  // a and b; the turn at i == p.size() yields that last empty piece.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    auto part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.names.push_back(part);
    i = j + 1;
  }
  return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  auto pa = parts_of(a), pb = parts_of(b);
  return pa.absolute == pb.absolute && pa.names == pb.names;
}

bool path_within(std::string_view path, std::string_view folder) {
  auto p = parts_of(path), f = parts_of(folder);
  if (p.absolute != f.absolute || p.names.size() < f.names.size()) return false;
  for (size_t i = 0; i < f.names.size(); ++i)
    if (p.names[i] != f.names[i]) return false;
  return true;
}

}  // namespace qv::methods
