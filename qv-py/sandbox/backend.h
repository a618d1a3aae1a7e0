// The sandbox a caller asks for, and the name a backend goes by in replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::sandbox {

struct SandboxBackend {
  enum class Kind { Auto, Bwrap, LandlockOnly };
  Kind kind = Kind::Auto;
  std::string program;  // the bubblewrap program, for Bwrap only

  static SandboxBackend automatic() { return {Kind::Auto, {}}; }
  static SandboxBackend bwrap(std::string program) { return {Kind::Bwrap, std::move(program)}; }
  static SandboxBackend landlock_only() { return {Kind::LandlockOnly, {}}; }
  bool operator==(const SandboxBackend&) const = default;
};

inline constexpr const char* kDefaultBwrap = "/usr/bin/bwrap";

// The variant's name, with Bwrap's program quoted in parentheses:
// Auto, Bwrap("/usr/bin/bwrap"), LandlockOnly.
std::string debug_form(const SandboxBackend& backend);

// "bwrap" or "landlock" as replies name a resolved backend; none for Auto.
std::optional<std::string_view> backend_name(const SandboxBackend& backend);

}  // namespace qv::sandbox
