/*
 * Reduces a stored verdict and its texts to a fixed vocabulary. verdict_view maps check names and
 * the label first, then derives text and robust from the mapped label, so these can't disagree
 * with one another. verdict_text does a similar job for a verdict that arrives as a single line.
 * The note and the tail of a "Not robust" line are free text and get through only cut and escaped.
 */
#include "quorvel-mcp/views/verdict_view.h"

#include <array>

#include <fmt/format.h>

#include "qv-replies/check_rows.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools {
namespace {

// The rows of look-ahead checks that failed.
constexpr std::array<std::string_view, 4> kLookAheadNames = {"Look-ahead (future-change)", "Look-ahead (point-in-time)",
                                                             "Look-ahead (determinism)", "Look-ahead (sentinel)"};

constexpr std::array<std::string_view, 3> kEarnedLabels = {"Robust", "Not robust", "Not proven yet"};

}  // namespace

std::string_view check_name(std::optional<std::string_view> name) {
  if (name) {
    if (const replies::CheckRow* row = replies::check_row(*name)) return row->name;
    // Names without a check row are tried here, by exact match; the view returned points to the
    // constant, not the input.
    for (std::string_view known : kLookAheadNames) {
      if (known == *name) return known;
    }
  }
  return "other";
}

// The verdict is read leniently, as its view asks: a member of the wrong type
// shows as null (a float or negative count too), "other" or "Not validated",
// and the "Not robust" text counts such a member as 0, never a failure.
std::string_view label(const json::Value& v) {
  if (auto text = lenient::text(lenient::member(v, "label"))) {
    for (std::string_view known : kEarnedLabels) {
      if (known == *text) return known;
    }
  }
  return "Not validated";
}

json::Value verdict_view(const json::Value& v) {
  auto names = [&](std::string_view key) {
    json::Array out;
    if (const auto* list = lenient::member(v, key); list && list->is_array()) {
      // Keeps one entry per element, so an unknown or non-text one shows as "other" in its place.
      for (const auto& element : list->as_array()) out.emplace_back(check_name(lenient::text(&element)));
    }
    return out;
  };
  json::Array failed = names("failed");
  json::Array warned = names("warned");
  // Compared below in raw form, since the imported flag needs an exact match and cutting or
  // escaping could alter the text.
  const auto note = lenient::text(lenient::member(v, "note"));
  const std::string_view l = label(v);
  std::string text(l);
  // A missing count reads as 0 here but as null in its own member: 9 checks without fails give "0
  // of 9" beside a null fails.
  if (l == "Not robust") {
    text = fmt::format("Not robust \u00b7 {} of {} checks fail", lenient::count(lenient::member(v, "fails")).value_or(0),
                       lenient::count(lenient::member(v, "checks")).value_or(0));
  }
  return json::Object{
      {"checks", lenient::count_or_null(lenient::member(v, "checks"))},
      {"failed", std::move(failed)},
      {"fails", lenient::count_or_null(lenient::member(v, "fails"))},
      {"imported", note == kImportedNote},
      {"label", l},
      {"note", note ? json::Value(text::untrusted_up_to(*note, 2048)) : json::Value()},
      {"robust", l == "Robust"},
      {"run_id", id_field(v, "run_id")},
      {"text", std::move(text)},
      {"times_validated", lenient::count_or_null(lenient::member(v, "times_validated"))},
      {"validated", lenient::bool_or_null(lenient::member(v, "validated"))},
      {"warned", std::move(warned)},
      {"warns", lenient::count_or_null(lenient::member(v, "warns"))},
  };
}

std::string verdict_text(std::optional<std::string_view> text) {
  // Only this label may carry a tail, such as its counts, so it is matched by prefix and escaped.
  // The others must match whole: "Robust " with a space falls through.
  if (text && text->starts_with("Not robust")) return text::untrusted_up_to(*text, 2048);
  if (text && (*text == "Robust" || *text == "Not proven yet")) return std::string(*text);
  return "Not validated";
}

}  // namespace qv::mcp::tools
