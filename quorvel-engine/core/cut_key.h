// The canonical per-user base folder that the look-ahead checks keep their
// cut key and saved answers in.
#pragma once

#include <filesystem>
#include <optional>

namespace qv::cut_key {

// The per-user base folder with every link resolved (unresolved when that
// fails); none when there is no base folder. Creates nothing.
std::optional<std::filesystem::path> base();

}  // namespace qv::cut_key
