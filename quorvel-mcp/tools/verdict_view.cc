/*
 * Reduces a verdict to a fixed vocabulary. check_name and label return views of string literals,
 * never of the input, so their results outlive the verdict they were read from; verdict_view
 * builds on both. The note and a detailed "Not robust" line can still carry outside text, so they
 * pass through untrusted_up_to.
 */
#include "quorvel-mcp/tools/verdict_view.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "quorvel-mcp/mcp/untrusted.h"
#include "quorvel-mcp/tools/fields.h"

namespace qv::mcp::tools {
namespace {

// Keep the size equal to the number of names: a spare entry would be an empty view, and an empty
// check name would then match it.
constexpr std::array<std::string_view, 13> kChecks = {
    "Walk-forward",        "Returns files",       "Cohort windows",       "Deflated Sharpe",       "Beats benchmark",
    "Purged CV (CPCV)",    "Overfitting (PBO)",   "Journal integrity",    "Track record length",   "Parameter stability",
    "Probabilistic Sharpe", "Data-snooping (White)", "Monte Carlo luck check",
};

// Compared as a whole with the verdict's note to set "imported". If one character differs, the
// flag turns false and the status hint treats the verdict as made here.
constexpr std::string_view kImportedNote =
    "Imported, not checked on this machine: run it again in Quorvel to validate it here.";

// A non-negative integer member, or nothing.
std::optional<std::uint64_t> count(const json::Value& v, std::string_view member) {
  const auto* m = v.find(member);
  if (!m) return std::nullopt;
  // A non-negative integer may be stored in either kind, so both are accepted: int64 5 gives 5,
  // int64 -1 gives nothing.
  if (m->kind() == json::Value::Kind::uint64) return m->as_uint64();
  if (m->kind() != json::Value::Kind::int64 || m->as_int64() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(m->as_int64());
}


}  // namespace

std::string_view check_name(const json::Value* name) {
  if (!name || !name->is_string()) return "other";
  for (std::string_view known : kChecks) {
    if (known == name->as_string()) return known;
  }
  return "other";
}

std::string_view label(const json::Value& verdict) {
  const auto* l = verdict.find("label");
  if (l && l->is_string()) {
    for (std::string_view earned : {"Robust", "Not robust", "Not proven yet"}) {
      if (earned == l->as_string()) return earned;
    }
  }
  return "Not validated";
}

json::Value verdict_view(const json::Value& verdict) {
  json::Array failed;
  if (const auto* list = verdict.find("failed"); list && list->is_array()) {
    // Unknown names become "other" one for one, so the list keeps its length and may hold "other"
    // several times.
    for (const auto& name : list->as_array()) failed.emplace_back(check_name(&name));
  }
  const auto* note = verdict.find("note");
  const bool has_note = note && note->is_string();
  const std::string_view l = label(verdict);
  std::string text(l);
  // Only this label gets a longer text: fails 3 and checks 9 give "3 of 9 checks fail". A count
  // that cannot be read is written as 0.
  if (l == "Not robust") {
    text = fmt::format("Not robust \u00B7 {} of {} checks fail", count(verdict, "fails").value_or(0),
                       count(verdict, "checks").value_or(0));
  }
  const auto* validated = verdict.find("validated");
  return json::Object{
      {"checks", unsigned_field(verdict, "checks")},
      {"failed", std::move(failed)},
      {"fails", unsigned_field(verdict, "fails")},
      {"imported", has_note && note->as_string() == kImportedNote},
      {"label", l},
      {"note", has_note ? json::Value(text::untrusted_up_to(note->as_string(), 2048)) : json::Value()},
      {"robust", l == "Robust"},
      {"run_id", id_field(verdict, "run_id")},
      {"text", std::move(text)},
      {"times_validated", unsigned_field(verdict, "times_validated")},
      {"validated", validated && validated->is_bool() ? *validated : json::Value()},
  };
}

std::string verdict_text(const std::optional<std::string_view>& text) {
  if (!text) return "Not validated";
  // Unlike label, this accepts any tail after the ten bytes of "Not robust", because the one-line
  // text carries the check counts there.
  if (text->size() >= 10 && text->substr(0, 10) == "Not robust") return text::untrusted_up_to(*text, 2048);
  if (*text == "Robust" || *text == "Not proven yet") return std::string(*text);
  return "Not validated";
}

}  // namespace qv::mcp::tools
