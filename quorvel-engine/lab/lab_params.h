// The params records of the lab methods, read with `core::parse`: each
// refuses members it does not name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/fields.h"

namespace qv::lab {

inline constexpr std::uint64_t kDefaultLimit = 50;
inline constexpr std::uint64_t kMaxLimit = 200;

struct ListParams {
  static constexpr std::string_view kName = "ListParams";
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> file_key;
  void fields(json::Record& r) { r.optional("offset", offset).optional("limit", limit).optional("file_key", file_key); }
};

struct RootParams {
  static constexpr std::string_view kName = "RootParams";
  void fields(json::Record&) {}
};

// journal.summary: the counts also take in the trials the ledgers hold on
// this data, though no run of the project used it yet.
struct SummaryParams {
  static constexpr std::string_view kName = "SummaryParams";
  std::optional<std::string> data_fingerprint;
  void fields(json::Record& r) { r.optional("data_fingerprint", data_fingerprint); }
};

struct RunIdParams {
  static constexpr std::string_view kName = "RunIdParams";
  std::string run_id;
  void fields(json::Record& r) { r.required("run_id", run_id); }
};

}  // namespace qv::lab
