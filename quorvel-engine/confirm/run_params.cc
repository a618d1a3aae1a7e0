#include "quorvel-engine/confirm/run_params.h"

namespace qv::confirm {

namespace {

const pyjson::PyJson* first(const pyjson::Object& params, std::string_view key) {
  for (const auto& [name, value] : params)
    if (name == key) return &value;
  return nullptr;
}

}  // namespace

std::uint64_t idea_tries(const std::vector<JournalEntry>& runs, std::string_view idea_id) {
  std::uint64_t tries = 0;
  for (const JournalEntry& run : runs) {
    const auto idea = params::param_str(run.params, "_lab_idea_id");
    if (idea && *idea == idea_id) ++tries;
  }
  return tries;
}

namespace params {

std::optional<std::string> param_str(const pyjson::Object& params, std::string_view key) {
  const pyjson::PyJson* v = first(params, key);
  if (v == nullptr || v->kind() != pyjson::PyJson::Kind::Str) return std::nullopt;
  return v->as_str();
}

std::optional<bool> param_bool(const pyjson::Object& params) {
  const pyjson::PyJson* v = first(params, "_lab_held_back");
  if (v == nullptr || v->kind() != pyjson::PyJson::Kind::Bool) return std::nullopt;
  return v->as_bool();
}

}  // namespace params
}  // namespace qv::confirm
