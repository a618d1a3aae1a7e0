/*
 * Turns the JSON note under a project root into path and fingerprint pairs, and separately judges
 * whether such a path may be used. The note passes a capped read, a parse and a strict decode, and
 * each failure other than absence yields the same sentence. read_hints does not judge the paths it
 * returns, so a caller has to pass its chosen one through hint_path_ok.
 */
#include "quorvel-engine/data/bench_hints.h"

#include "quorvel-engine/data/data_load.h"
#include "quorvel-engine/core/gate.h"
#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-py/fs/beneath_name.h"

namespace qv::json {

template <>
struct Decode<bench_source::Hint> {
  static std::expected<bench_source::Hint, std::string> from(const Value& v) {
    bench_source::Hint hint;
    auto read = Record("Hint").required("path", hint.path).required("fingerprint", hint.fingerprint).read(v);
    if (!read) return std::unexpected(std::move(read.error()));
    return hint;
  }
};

}  // namespace qv::json

namespace qv::bench_source {

std::expected<HintFile, std::string> read_hints(const std::string& root) {
  auto bytes = gate::read_once(root, kHintsPath, kHintsFileBytes);
  if (!bytes) return std::unexpected(std::string(bytes.error().kind() == "not_found" ? kNoteMissing : kNoteUnusable));
  auto value = json::read(bytes->bytes);
  if (!value) return std::unexpected(std::string(kNoteUnusable));
  HintFile note;
  auto read = json::Record("HintFile").required("v", note.v).required("hints", note.hints).read(*value);
  // The decode checks shape only, so a well-formed note with v 2 is refused here; 64 hints pass
  // and 65 do not.
  if (!read || note.v != 1 || note.hints.size() > kMaxHints) return std::unexpected(std::string(kNoteUnusable));
  return note;
}

namespace {

// No leading "/", no "." as the first component and no ".." anywhere;
// empty components and later "." components are skipped.
bool plain_components(std::string_view path) {
  if (path.starts_with('/')) return false;
  bool first = true;
  // For "a/" the last round starts at 2, equal to the size, where substr gives an empty part and
  // start becomes 3.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == ".." || (first && part == ".")) return false;
    first = false;
  }
  return true;
}

}  // namespace

bool hint_path_ok(std::string_view path) {
  if (path.empty() || path.size() > kMaxHintPathBytes) return false;
  if (!plain_components(path)) return false;
  if (!beneath::check_name(path)) return false;
  return lab::data_name_ok(path).has_value();
}

}  // namespace qv::bench_source
