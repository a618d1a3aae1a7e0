// ShotRun: which code and which parameters a confirmation shot spends. Only
// parameters in a small plain form are kept (no "_lab" keys, short plain
// keys and texts, exact integers, at most 512 bytes); otherwise a note says
// why they were dropped.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv-journal/chains/shot_words.h"
#include "qv-json/value.h"

namespace qv::shots {

struct ShotRun {
  std::optional<json::Object> params;  // present exactly when params_note is absent
  std::optional<ParamsNote> params_note;
  std::string code_sha256;

  // The run of the given parameters and code hash (lowered to lower case). Never fails.
  static ShotRun make(const json::Object& params, std::string_view code_hash);

  json::Value to_json() const;
  // Its rules inside a shot line: "run_code_sha256" or "run_params".
  std::optional<std::string_view> check() const;
};

// Equal code hash and note, and params absent in both or equal as maps.
bool same_run(const ShotRun& a, const ShotRun& b);

namespace run {

// The plain form of a parameter object, or why there is none.
std::expected<json::Object, ParamsNote> plain_params(const json::Object& params);
std::optional<json::Object> plain_map(const json::Object& object, std::size_t depth);
std::optional<json::Value> plain_value(const json::Value& value, std::size_t depth);

}  // namespace run
}  // namespace qv::shots

namespace qv::json {
template <>
struct Decode<shots::ShotRun> {
  static std::expected<shots::ShotRun, std::string> from(const Value& v);
};
}  // namespace qv::json
