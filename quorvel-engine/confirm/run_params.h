// How the confirm reads a recorded run's lab parameters: exact keys, exact
// kinds. A value of another kind reads as absent, never as a guess.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-json/pyjson.h"

namespace qv::confirm {

namespace params {

// The text of the first entry of exactly that key, when it is a string.
std::optional<std::string> param_str(const pyjson::Object& params, std::string_view key);
// "_lab_held_back" when it is a boolean; the text "true" is absent.
std::optional<bool> param_bool(const pyjson::Object& params);

}  // namespace params
}  // namespace qv::confirm
