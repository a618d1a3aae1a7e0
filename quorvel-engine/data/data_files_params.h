// The params of data.files: an optional list of relative file paths to
// summarize, checked before the project is looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/fields.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::data_files {

struct FilesParams {
  static constexpr std::string_view kName = "FilesParams";
  std::optional<std::vector<std::string>> detail;
  void fields(json::Record& r) { r.optional("detail", detail); }
};

inline constexpr std::size_t kMaxDetail = 20;

// The detail entries to summarize: at most 20, each relative with plain
// names only, repeats dropped (the first kept, order kept).
Result<std::vector<std::string>> read_files_params(const json::Value& params);

// True when `entry` is a relative path whose components are all names:
// not empty, not absolute, no "." first and no ".." anywhere.
bool plain_relative(std::string_view entry);

}  // namespace qv::data_files
