// What engines that no longer run left behind: their run folders in the
// system's temporary folder (with what their strategies wrote there) and in
// the per-user run base (check folders with their copies of the data), and
// the temporaries of interrupted writes in the per-user anchors folder, swept
// when an engine starts; the temporaries in a project's journal returns
// folder, when the project opens. Only what belonged to an engine that is
// gone for certain (by its process id and start time) is removed, and each
// removal is said on standard error.
#pragma once

#include <filesystem>
#include <optional>

namespace qv::leftovers {

void sweep_at_start(const std::optional<std::filesystem::path>& anchors_dir);

void sweep_project(const std::filesystem::path& root);

}  // namespace qv::leftovers
