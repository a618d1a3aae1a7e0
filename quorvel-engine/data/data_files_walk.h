// The walk of data.files: every CSV and Parquet file beneath the project
// root, found without ever following a link, in a fixed order, and stopped
// at hard caps so that a huge folder tree cannot hold a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv-data/file_summary/cache.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::data_files {

using file_summary::Stamp;

struct Listed {
  std::optional<Stamp> stamp;
  std::string rel;  // "/" between components
  std::uint64_t size = 0;
  bool name_ok = false;  // the relative path passes the confined-name check
};

struct Walk {
  std::vector<Listed> files;
  std::uint64_t skipped_names = 0;
  bool truncated = false;
};

struct WalkCaps {
  std::uint64_t entries = 20'000;
  std::size_t files = 200;
};

// The root's files before those of its folders, each folder's files sorted
// by name, folders visited depth first in name order. Only a root that
// cannot be opened as a folder fails ("cannot list"); everything below it
// that cannot be read is passed over.
Result<Walk> walk(const std::string& root, const WalkCaps& caps = {});

// True for a name whose text after its last "." is "csv" or "parquet" in any
// ASCII case; a name that only begins with "." has no extension.
bool is_data_file_name(std::string_view name);

}  // namespace qv::data_files
