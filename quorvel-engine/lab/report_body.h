// The second job of validate.report: the run validated and its verdict
// stored by the journal, then the whole reply assembled with the summary
// text, the recorded costs and whether a Confirm is still open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "qv-journal/journal/journal.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::lab {

Result<> report_body(const Journal& journal, const std::string& run_id, const std::filesystem::path& root,
                     const LabExtras& extras, const std::optional<std::filesystem::path>& side_folder);

}  // namespace qv::lab
