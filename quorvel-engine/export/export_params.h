// The params of export.generate and the languages it writes, each with its
// file extension and the comment prefix of its verdict line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-json/fields.h"

namespace qv::exports {

struct ExportParams {
  static constexpr std::string_view kName = "ExportParams";
  std::string language;
  std::optional<std::string> run_id;  // null is the same as absent
  std::optional<json::Value> ir;      // null is the same as absent
  void fields(json::Record& r) { r.required("language", language).optional("run_id", run_id).optional("ir", ir); }
};

struct Language {
  std::string_view name;
  std::string_view extension;
  std::string_view comment;
};

// None for a name that is not exactly one of the six.
std::optional<Language> language_named(std::string_view name);

}  // namespace qv::exports
