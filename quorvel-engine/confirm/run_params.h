// How the confirm reads a recorded run's lab parameters: exact keys, exact
// kinds. A value of another kind reads as absent, never as a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/journal/journal_entry.h"
#include "qv-json/pyjson.h"

namespace qv::confirm {

// The runs whose "_lab_idea_id" is this idea id as a string, byte for byte.
std::uint64_t idea_tries(const std::vector<JournalEntry>& runs, std::string_view idea_id);

namespace params {

// The text of the first entry of exactly that key, when it is a string.
std::optional<std::string> param_str(const pyjson::Object& params, std::string_view key);
// "_lab_held_back" when it is a boolean; the text "true" is absent.
std::optional<bool> param_bool(const pyjson::Object& params);

}  // namespace params
}  // namespace qv::confirm
