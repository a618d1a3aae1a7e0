/*
 * Splits a dict read into the dict's name and its key node, then weighs that key against a record.
 * The key points into the parsed tree, so a RegistryRead must not outlive it.
 */
#include "qv-sentinel/analyzer/registry_verdict.h"

#include "qv-sentinel/facts/calls.h"

namespace qv::analyzer {

using pyast::K;

std::optional<RegistryRead> registry_read(const pyast::Node& node) {
  if (node.kind == K::Subscript) {
    auto dict = node.n("value").name_id();
    if (!dict) return std::nullopt;
    return RegistryRead{*dict, node.node("slice")};
  }
  if (!facts::is_method_call(node, "get")) return std::nullopt;
  auto dict = facts::func(node).n("value").name_id();
  if (!dict) return std::nullopt;
  const auto& args = facts::args(node);
  const pyast::Node* key = args.empty() ? facts::kw(node, "key") : args.front().get();
  return RegistryRead{*dict, key};
}

RegistryVerdict judge_read(const Facts& facts, const RegistryRead& read, const KeyRecord& record) {
  if (record.opaque || !read.key) return RegistryVerdict::Future;
  auto key = facts.resolve_str_const(*read.key);
  // The future set is tested before the plain one, so a key present in both counts as Future.
  if (!key || record.future_keys.contains(*key) || !record.plain_keys.contains(*key)) return RegistryVerdict::Future;
  return RegistryVerdict::NotFuture;
}

}  // namespace qv::analyzer
