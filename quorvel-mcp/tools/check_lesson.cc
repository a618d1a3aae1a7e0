/*
 * Looks a validation check's display name up in a small fixed table and gives the page path of its
 * lesson; several checks share one page.
 */
#include "quorvel-mcp/tools/check_lesson.h"

#include <utility>

namespace qv::mcp::next {

std::optional<std::string_view> check_lesson(std::string_view check) {
  constexpr std::pair<std::string_view, std::string_view> kLessons[] = {
      {"Probabilistic Sharpe", "glossary/deflated-sharpe-ratio"},
      {"Track record length", "glossary/deflated-sharpe-ratio"},
      {"Deflated Sharpe", "glossary/deflated-sharpe-ratio"},
      {"Monte Carlo luck check", "reference/bootstrap-under-dependence"},
      {"Overfitting (PBO)", "reference/backtest-overfitting"},
      {"Cohort windows", "reference/backtest-overfitting"},
      {"Parameter stability", "reference/backtest-overfitting"},
      {"Data-snooping (White)", "reference/multiple-testing-in-strategy-research"},
      {"Beats benchmark", "reference/multiple-testing-in-strategy-research"},
      {"Walk-forward", "glossary/walk-forward-analysis"},
      {"Purged CV (CPCV)", "glossary/purged-cross-validation"},
  };
  // The match is exact, case included: "Deflated Sharpe" finds its page, "deflated sharpe" finds
  // nothing. The returned view points into a string literal, so it stays valid after the table is
  // gone.
  for (const auto& [name, page] : kLessons) {
    if (name == check) return page;
  }
  return std::nullopt;
}

}  // namespace qv::mcp::next
