/*
 * Looks up a run's parameters by exact key and hands back the value only when it has the wanted
 * kind. Both readers go through one linear search that stops at the first match, so a later
 * duplicate is not consulted even when the first has the wrong kind.
 */
#include "quorvel-engine/confirm/run_params.h"

namespace qv::confirm {

namespace {

// The pointer refers into params and is valid only while that object is alive and unchanged.
const pyjson::PyJson* first(const pyjson::Object& params, std::string_view key) {
  for (const auto& [name, value] : params)
    if (name == key) return &value;
  return nullptr;
}

}  // namespace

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
