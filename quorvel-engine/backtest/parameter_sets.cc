/*
 * Turns a request's params or grid into the list of sets to run, and returns the first broken rule
 * as an error. Names and values pass through check_param, then the whole object's compact JSON is
 * measured, and only after that is a grid multiplied out, so the expansion never makes more than
 * 200 sets.
 */
#include "quorvel-engine/backtest/parameter_sets.h"

#include <fmt/format.h>

#include "qv-json/debug_quote.h"
#include "qv-json/writer.h"

namespace qv::backtest {

namespace {

// Compared by hand because std::isalpha follows the locale and is undefined for a negative char,
// which a byte of a non-ASCII letter can be.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Narrower than Python's own rule, which also takes letters outside ASCII. The empty test comes
// first because name[0] is read next.
bool identifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (!ascii_alpha(name[0]) && name[0] != '_') return false;
  for (char c : name)
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '_') return false;
  return true;
}

// Compares the first four bytes in lower case: "_LAB_x" and "_labour" are both reserved, "_la" is
// too short to be.
bool reserved(std::string_view name) {
  if (name.size() < 4) return false;
  std::string head;
  for (char c : name.substr(0, 4)) head += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return head == "_lab";
}

// Whether the value's depth stays within `limit`; stops descending once it
// is exceeded, so a hostile nesting costs no more than the limit.
bool depth_within(const json::Value& v, std::size_t limit) {
  // A plain value uses up a level too: with a limit of 8, a number inside seven lists passes and
  // one inside eight does not.
  if (limit == 0) return false;
  if (v.is_array()) {
    for (const auto& item : v.as_array())
      if (!depth_within(item, limit - 1)) return false;
  } else if (v.is_object()) {
    for (const auto& [k, item] : v.as_object())
      if (!depth_within(item, limit - 1)) return false;
  }
  return true;
}

std::size_t compact_size(const json::Object& o) { return json::write(json::Value(o)).size(); }

}  // namespace

Result<void> check_param(std::string_view name, const json::Value& value) {
  if (!identifier(name))
    return std::unexpected(
        invalid_params(fmt::format("parameter names must be Python identifiers: {}", json::debug_quote(name))));
  if (reserved(name))
    return std::unexpected(invalid_params(fmt::format("parameter names starting {} are Quorvel's own: {}",
                                                      json::debug_quote("_lab"), json::debug_quote(name))));
  if (!depth_within(value, kMaxDepth))
    return std::unexpected(invalid_params(fmt::format("parameter {} nests too deep", json::debug_quote(name))));
  return {};
}

Result<std::vector<json::Object>> parameter_sets(const std::optional<json::Object>& params,
                                                 const std::optional<json::Object>& grid) {
  if (params && grid) return std::unexpected(invalid_params("give params or grid, not both"));
  // One empty set rather than no sets, so a request without parameters still has something to run.
  if (!params && !grid) return std::vector<json::Object>{json::Object{}};
  if (params) {
    if (params->size() > kMaxParams) return std::unexpected(invalid_params(fmt::format("at most {} parameters", kMaxParams)));
    for (const auto& [name, value] : *params)
      if (auto ok = check_param(name, value); !ok) return std::unexpected(ok.error());
    // Measured after the checks above, so the writer only walks values already known to be at most
    // 8 deep.
    if (compact_size(*params) > kMaxParamsText) return std::unexpected(invalid_params("params are too large"));
    return std::vector<json::Object>{*params};
  }
  // An empty grid is refused, though empty params are accepted as one empty set.
  if (grid->empty() || grid->size() > kMaxParams)
    return std::unexpected(invalid_params(fmt::format("grid needs 1..={} parameters", kMaxParams)));
  std::size_t product = 1;
  for (const auto& [name, values] : *grid) {
    if (!values.is_array()) return std::unexpected(invalid_params(fmt::format("grid.{} must be a list of values", name)));
    const auto& list = values.as_array();
    if (list.empty()) return std::unexpected(invalid_params(fmt::format("grid.{} is empty", name)));
    // The product never grows past 200 before this test, so it cannot overflow.
    product *= list.size();
    // Lists of 20 and 10 values make 200 and pass; a third list of 2 makes 400 and is refused.
    if (list.size() > kMaxSets || product > kMaxSets)
      return std::unexpected(invalid_params(fmt::format("grid has more than {} parameter sets", kMaxSets)));
    // The depth is counted from each value, not from the list around it. The list is not empty
    // here, so the name is checked at least once.
    for (const auto& value : list)
      if (auto ok = check_param(name, value); !ok) return std::unexpected(ok.error());
  }
  if (compact_size(*grid) > kMaxParamsText) return std::unexpected(invalid_params("grid is too large"));
  // Starts from one empty set because each round extends the sets already there; from none it
  // would stay at none. With a = [1, 2] and b = [3, 4] the rounds give a=1, a=2, then (1,3),
  // (1,4), (2,3), (2,4).
  std::vector<json::Object> sets{json::Object{}};
  for (const auto& [name, values] : *grid) {
    std::vector<json::Object> next;
    next.reserve(sets.size() * values.as_array().size());
    for (const auto& set : sets)
      for (const auto& value : values.as_array()) {
        json::Object grown = set;
        grown.push_back(name, value);
        next.push_back(std::move(grown));
      }
    sets = std::move(next);
  }
  return sets;
}

}  // namespace qv::backtest
