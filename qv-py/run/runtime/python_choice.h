// The Python runtime the engine uses, chosen once at start: only the runtime
// folder shipped beside the programs' folder (<prefix>/python next to
// <prefix>/bin), never one from the search path or the environment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace qv::runtime {

// The runtime version this engine embeds, and the names derived from it.
inline constexpr const char* kVersion = "3.11";
inline constexpr const char* kInterpreterName = "python3.11";
inline constexpr const char* kCacheTag = "cpython-311";

inline constexpr const char* kMissingMessage =
    "this engine has no Python: it looks only for its bundled python/ beside the engine's folder. "
    "Reinstall Quorvel, or start the engine from the app's own folder";

// <grandparent of engine>/python/bin/python3.11, or nothing when the engine
// path has no grandparent.
std::optional<std::filesystem::path> bundle_python(const std::filesystem::path& engine);

// The runtime folder (home) that belongs to a shipped interpreter path.
std::filesystem::path bundle_home(const std::filesystem::path& interpreter);

class PythonChoice {
 public:
  struct Shipped {
    std::filesystem::path interpreter;
  };
  struct Missing {
    std::string message;
  };
  using FileTest = std::function<bool(const std::filesystem::path&)>;

  // Metadata read following links; passes only for a regular file.
  static bool is_regular_file(const std::filesystem::path& path);

  static PythonChoice choose(const std::optional<std::filesystem::path>& engine, const FileTest& test);
  // From /proc/self/exe, made canonical.
  static PythonChoice at_start();

  bool shipped() const { return std::holds_alternative<Shipped>(value_); }
  // The interpreter path of a shipped choice.
  const std::filesystem::path* interpreter() const;
  // The reason of a missing choice.
  const std::string* missing_message() const;

 private:
  explicit PythonChoice(std::variant<Shipped, Missing> v) : value_(std::move(v)) {}
  std::variant<Shipped, Missing> value_;
};

}  // namespace qv::runtime
