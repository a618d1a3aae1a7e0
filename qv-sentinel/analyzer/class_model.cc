/*
 * Answers questions about a module's classes by walking their bases in a fixed order. Method flags
 * and attribute flags use that order differently: the nearest definition settles a method, while a
 * flag on any class settles an attribute. Instance lookup relies on the method rule to follow
 * chained calls.
 */
#include "qv-sentinel/analyzer/class_model.h"

#include <deque>

namespace qv::analyzer {

namespace {

using pyast::K;

bool holds(const NameSets& table, std::string_view cls, std::string_view name) {
  auto it = table.find(cls);
  return it != table.end() && it->second.contains(name);
}

}  // namespace

std::vector<std::string> OO::mro(std::string_view cls) const {
  std::vector<std::string> order;
  facts::TextSet seen;
  std::deque<std::string> queue{std::string(cls)};
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    // Skipping seen names ends inheritance cycles and repeated bases. For D(B, C) with B(A) and
    // C(A), A is queued twice but listed once: D B C A.
    if (seen.contains(name) || !defines.contains(name)) continue;
    seen.insert(name);
    if (auto b = bases.find(name); b != bases.end()) queue.insert(queue.end(), b->second.begin(), b->second.end());
    // The move comes last because the lookups above still need the name.
    order.push_back(std::move(name));
  }
  return order;
}

bool OO::resolve(std::string_view cls, std::string_view attr, const NameSets& table) const {
  for (const std::string& c : mro(cls))
    if (holds(defines, c, attr)) return holds(table, c, attr);
  return false;
}

bool OO::attr_future(std::string_view cls, std::string_view attr) const {
  for (const std::string& c : mro(cls))
    if (holds(future_attrs, c, attr)) return true;
  return false;
}

std::optional<std::string> instance_class(const ClassTables& t, const pyast::Node& expr) {
  if (expr.kind == K::Name) {
    auto id = expr.name_id();
    if (!id) return std::nullopt;
    // A scope binding takes precedence over a class of the same name.
    if (auto it = t.instances.find(*id); it != t.instances.end()) return it->second;
    if (t.classes.contains(*id)) return std::string(*id);
    return std::nullopt;
  }
  if (expr.kind != K::Call) return std::nullopt;
  const pyast::Node& func = expr.n("func");
  if (func.kind == K::Attribute) {
    auto receiver = instance_class(t, func.n("value"));
    // Returns the receiver's class, not the class defining the method, so a method inherited from
    // B keeps D as D.
    if (receiver && t.oo.resolve(*receiver, func.attr().value_or(""), t.oo.self_returning)) return receiver;
    return std::nullopt;
  }
  if (func.kind == K::Name) {
    auto id = func.name_id();
    if (!id) return std::nullopt;
    if (t.classes.contains(*id)) return std::string(*id);
    if (auto it = t.class_factories.find(*id); it != t.class_factories.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace qv::analyzer
