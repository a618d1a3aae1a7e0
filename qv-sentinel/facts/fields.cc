/*
 * Looks a field up by name and returns a view of the string inside the node, valid only while that
 * string lives unchanged.
 */
#include "qv-sentinel/facts/fields.h"

namespace qv::facts {

std::optional<std::string_view> text_field(const pyast::Node& node, std::string_view field) {
  const pyast::F* f = node.field(field);
  if (!f) return std::nullopt;
  if (auto* s = std::get_if<pyast::fv::Str>(f)) return std::string_view(s->s);
  if (auto* s = std::get_if<pyast::fv::OptStr>(f); s && s->s) return std::string_view(*s->s);
  return std::nullopt;
}

}  // namespace qv::facts
