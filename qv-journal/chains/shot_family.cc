/*
 * Answers questions about a family by scanning its borrowed shots in order, so the Shots they
 * point into must outlive the Family. Closure and histories depend on the time `at`, and a grade
 * closes a family only once it is visible; the repeat search looks at neither time nor grades.
 */
#include "qv-journal/chains/shot_family.h"

#include <algorithm>

#include "qv-journal/chains/line_text.h"
#include "qv-journal/chains/shots_state.h"

namespace qv::shots {

bool Family::closed_after_numbers(std::uint64_t at) const {
  if (closed) return true;
  return std::any_of(shots.begin(), shots.end(), [at](const Shot* s) {
    // Visible at exactly `at` counts: with visible_ns 100, 99 leaves the family open and 100
    // closes it.
    if (!s->graded || s->graded->for_good() || s->visible_ns() > at || !s->spent.last) return false;
    const auto grade = s->graded->grade;
    return (grade == Grade::Confirmed || grade == Grade::Promising) && s->graded->closed_after_numbers == true;
  });
}

std::optional<std::vector<std::vector<Grade>>> Family::histories(std::uint64_t at) const {
  if (!clean) return std::nullopt;
  std::vector<std::vector<Grade>> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    // An id no shot carries still gets an empty list, so results match `ids` by index.
    std::vector<Grade> grades;
    for (const Shot* s : shots) {
      const auto& carried = s->spent.family_ids;
      if (std::find(carried.begin(), carried.end(), id) != carried.end()) grades.push_back(s->grade_at(at));
    }
    out.push_back(std::move(grades));
  }
  return out;
}

const Shot* Family::repeat_of(std::string_view code_id, const json::Object& costs) const {
  for (const Shot* s : shots)
    if (s->spent.code_id == code_id && family::same_charge(s->spent.costs, costs)) return s;
  return nullptr;
}

namespace family {

bool same_charge(const json::Object& a, const json::Object& b) {
  if (a.contains("source") != b.contains("source")) return false;
  for (std::string_view key : {"commission_bps", "slippage_bps", "borrow_bps"}) {
    const json::Value* x = a.find(key);
    const json::Value* y = b.find(key);
    if ((x == nullptr) != (y == nullptr)) return false;
    // Number types count: 5 and 5.0 differ.
    if (x != nullptr && !same_json(*x, *y)) return false;
  }
  return true;
}

}  // namespace family
}  // namespace qv::shots
