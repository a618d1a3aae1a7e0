/*
 * Decides from the text of a path, without touching the disk, whether a request names a .env file.
 * secret_path_field() finds the offending member, and its name is what secret_file_error() needs
 * to build the refusal.
 */
#include "quorvel-mcp/bridge/secret_files.h"

#include <array>
#include <initializer_list>

namespace qv::mcp::secret_files {
namespace {

struct PathMembers {
  std::string_view method;
  std::initializer_list<std::string_view> members;
};

// The order within a row decides which member is reported when several match.
const std::array<PathMembers, 6> kPathMembers = {{
    {"sentinel.scan", {"file"}},
    {"data.load", {"path"}},
    {"backtest.run", {"file", "data_path"}},
    {"confirm.run", {"file"}},
    {"confirm.start", {"file"}},
    {"idea.register", {"data_path"}},
}};

// The last piece of a path split at "/" and "\" that is neither empty nor ".".
std::string_view last_piece(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  // Runs one step past the end so that the final piece is closed too. "data/.env/." splits into
  // "data", ".env" and ".", and ".env" is kept.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      const std::string_view piece = path.substr(start, i - start);
      if (!piece.empty() && piece != ".") last = piece;
      start = i + 1;
    }
  }
  return last;
}

bool names_secret(std::string_view path) {
  std::string piece(last_piece(path));
  for (char& c : piece) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A prefix test, so ".envrc" matches as well. The tails below count only at the very end:
  // ".env.template.bak" is still refused.
  if (!piece.starts_with(".env")) return false;
  for (std::string_view tail : {".example", ".sample", ".template", ".dist"}) {
    if (piece.ends_with(tail)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> secret_path_field(std::string_view method, const json::Object& params) {
  for (const PathMembers& entry : kPathMembers) {
    if (entry.method != method) continue;
    for (std::string_view member : entry.members) {
      const json::Value* v = params.find(member);
      // A missing or non-string member is passed over and the next one is tried.
      if (v && v->is_string() && names_secret(v->as_string())) return std::string(member);
    }
  }
  return std::nullopt;
}

child::EngineError secret_file_error(std::string_view field) {
  child::EngineError e;
  e.kind = "secret_file";
  e.message = std::string(field) + " names a .env file, which holds secrets: Quorvel does not read it for agents";
  e.data = json::Object{{"field", std::string(field)}, {"kind", "secret_file"}};
  // The JSON-RPC code for invalid params.
  e.code = -32602;
  return e;
}

}  // namespace qv::mcp::secret_files
