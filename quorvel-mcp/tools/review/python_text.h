// What a Python file's code says, for the check of folders it names: its
// text without comments and docstrings, or the whole text when that cannot
// be told safely (an unusual encoding, code that reads its own docstrings or
// source, text the scan cannot follow).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::mcp::review {

// The left-out folder names a file can name, in the order they are judged.
inline constexpr std::array<std::string_view, 3> kNamedFolders = {"venv", "site-packages", "node_modules"};

// One string literal starting at text[i] (its prefix already copied or
// known): moves i past it and appends it, or one blank for a lone string
// statement, to out; false when the text cannot be followed.
bool string_token(std::string_view text, std::size_t& i, std::string_view prefix, bool statement_start,
                  std::string& out);

// The text with comments and docstrings removed, or the whole text.
std::string code_text(std::string_view text);

// Which of kNamedFolders the file's code names as whole words.
std::vector<std::string_view> names_skipped(std::string_view text);

}  // namespace qv::mcp::review
