#include "quorvel-engine/export/export_params.h"

namespace qv::exports {

namespace {

constexpr Language kLanguages[] = {
    {"python", ".py", "#"}, {"pine", ".pine", "//"}, {"mql5", ".mq5", "//"},
    {"cpp", ".cpp", "//"},  {"rust", ".rs", "//"},   {"csharp", ".cs", "//"},
};

}  // namespace

std::optional<Language> language_named(std::string_view name) {
  for (const auto& l : kLanguages)
    if (l.name == name) return l;
  return std::nullopt;
}

}  // namespace qv::exports
