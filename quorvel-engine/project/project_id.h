// The project's stable id, kept in `.quorvel/project.json`.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::tier {

struct ProjectIdError {
  bool not_plain = false;  // the file is a link or not a regular file
  std::string message;
  std::string path;  // the id file
};

// The id in the file, or a new one written there when the file is missing or
// damaged. Copes with another engine making the same file at the same time.
std::expected<std::string, ProjectIdError> project_id(const std::filesystem::path& root);

// The id in an id file's text: {"id": ...} or [id] with nothing else, the id
// 32 lowercase hexadecimal digits; empty when the text is not that.
std::string parse_project_file(std::string_view text);

// A fresh id of 32 lowercase hexadecimal digits; the errno of the system's
// random source when it fails.
std::expected<std::string, int> new_project_id();

}  // namespace qv::tier
