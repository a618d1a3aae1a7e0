/*
 * Turns the end of a shot's run into its graded record: a failure word returns before `finished`
 * is set, while a result copies its grade, reason and numbers.
 */
#include "quorvel-engine/confirm/grade_line.h"

namespace qv::confirm {

shots::Graded GradeLine::record(const shots::Seal& seal) const {
  shots::Graded out;
  out.seal = seal;
  if (const std::string* word = failure()) {
    out.grade = shots::Grade::NotSupported;
    out.reason = *word;
    return out;
  }
  const GradedResult& g = std::get<GradedResult>(value);
  out.grade = g.grade;
  out.finished = true;
  out.closed_after_numbers = g.closes;
  out.reason = g.reason;
  out.numbers = g.numbers;
  out.raw = g.raw;
  return out;
}

}  // namespace qv::confirm
