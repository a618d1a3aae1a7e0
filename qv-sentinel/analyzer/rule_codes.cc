/*
 * Answers both lookups by scanning small constant tables. The tables are independent: QN015 is a
 * hint with a reference, while QN014 is in neither severity list, so it is a warning, yet has a
 * reference too.
 */
#include "qv-sentinel/analyzer/rule_codes.h"

#include <array>
#include <utility>

namespace qv::analyzer {

namespace {

// The array sizes must match the number of codes. A size larger than the list would leave empty
// entries at the end, and an empty code would then match one and stop being a warning.
constexpr std::array<std::string_view, 5> kErrors = {"QN001", "QN005", "QN006", "QN019", "QN023"};
constexpr std::array<std::string_view, 7> kHints = {"QN007", "QN008", "QN012", "QN013", "QN015", "QN017", "QN018"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kRefs = {{
    {"QN014", "Lopez de Prado (2018), Advances in Financial Machine Learning, ch. 7: purged K-fold CV"},
    {"QN015", "Bailey & Lopez de Prado (2014), The Deflated Sharpe Ratio: multiple-testing correction"},
    {"QN016", "vol estimated at t must be applied at t+1"},
    {"QN017", "Lo (2002), The Statistics of Sharpe Ratios: serial correlation and annualisation"},
    {"QN018", "MacLean, Thorp & Ziemba (2011), The Kelly Capital Growth Investment Criterion"},
    {"QN019", "reversed rolling = future window"},
    {"QN020", "full-sample group statistics broadcast future rows into the past"},
    {"QN021", "as-of joins must look backward: direction='backward' is the only point-in-time-safe choice"},
    {"QN022", "Granger & Newbold (1974), Spurious Regressions in Econometrics: I(1) levels"},
    {"QN023", "index erasure: positional alignment of offset slices is an implicit time shift"},
}};

template <std::size_t N>
bool among(std::string_view code, const std::array<std::string_view, N>& codes) {
  for (std::string_view c : codes)
    if (c == code) return true;
  return false;
}

}  // namespace

std::string_view severity(std::string_view code) {
  // Errors are looked up first, so a code listed in both tables would be an error.
  if (among(code, kErrors)) return "error";
  if (among(code, kHints)) return "hint";
  return "warning";
}

std::optional<std::string_view> rule_ref(std::string_view code) {
  for (const auto& [c, ref] : kRefs)
    if (c == code) return ref;
  return std::nullopt;
}

}  // namespace qv::analyzer
