#include "quorvel-engine/lab/confirm_open.h"

#include <string>

#include "qv-journal/vault/vault.h"

namespace qv::lab {

namespace {

const pyjson::PyJson* first(const pyjson::Object& params, std::string_view name) {
  for (const auto& [key, value] : params)
    if (key == name) return &value;
  return nullptr;
}

}  // namespace

bool confirm_open(const std::filesystem::path& root, const pyjson::Object& params) {
  const pyjson::PyJson* idea = first(params, "_lab_idea_id");
  const pyjson::PyJson* held = first(params, "_lab_held_back");
  if (idea == nullptr || idea->kind() != pyjson::PyJson::Kind::Str) return false;
  if (held == nullptr || held->kind() != pyjson::PyJson::Kind::Bool || !held->as_bool()) return false;
  const std::string& idea_id = idea->as_str();
  auto vault = vault::Vault::existing();
  if (!vault) return false;
  auto log = vault::Vault::ideas(root);
  if (!log) return false;
  auto ideas = log->read();
  if (!ideas || ideas->get(idea_id) == nullptr || ideas->is_closed(idea_id)) return false;
  auto ledger = vault->shots();
  if (!ledger) return false;
  auto shots = ledger->read();
  return shots && shots->of_idea(idea_id) == nullptr;
}

}  // namespace qv::lab
