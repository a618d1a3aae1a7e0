// The key of the verdict memo and of the in-flight table: the project root,
// the run id, and whether the checks ran their strategy in the sandbox.
// Answers with and without the sandbox are kept apart.
#pragma once

#include <compare>
#include <filesystem>
#include <string>

namespace qv::verdict_wire {

struct CheckKey {
  std::filesystem::path root;  // compared component by component
  std::string run_id;
  bool sandboxed = false;

  friend std::strong_ordering operator<=>(const CheckKey& a, const CheckKey& b) {
    if (int c = a.root.compare(b.root); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = a.run_id <=> b.run_id; c != 0) return c;
    return a.sandboxed <=> b.sandboxed;
  }
  friend bool operator==(const CheckKey& a, const CheckKey& b) { return (a <=> b) == 0; }
};

}  // namespace qv::verdict_wire
