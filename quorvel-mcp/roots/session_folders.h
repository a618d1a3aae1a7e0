// The folders start-up fixes for the session: the working folder at start,
// the account's home folder (from the user database, never HOME) and the
// pinned root of QUORVEL_MCP_PINNED_ROOT, the only folder a pinned session
// may open. An invalid pin does not stop start-up; it refuses every later
// attempt to get or open a project.
#pragma once

#include <optional>
#include <string>

namespace qv::mcp {

struct Pin {
  enum class State { unset, folder, invalid };
  State state = State::unset;
  std::string value;  // the canonical folder, or the reason it is invalid

  static Pin unset() { return {}; }
  static Pin folder(std::string path) { return {State::folder, std::move(path)}; }
  static Pin invalid(std::string reason) { return {State::invalid, std::move(reason)}; }
};

struct SessionFolders {
  std::optional<std::string> start_dir;
  std::optional<std::string> home;
  Pin pinned;
};

// The canonical path of an existing path, or nothing.
std::optional<std::string> canonical_path(const std::string& path);
// A folder, links followed.
bool is_folder(const std::string& path);

// The pin of the variable's value (null when it is absent).
Pin read_pin(const char* value, const std::optional<std::string>& home);

SessionFolders read_session_folders();

}  // namespace qv::mcp
