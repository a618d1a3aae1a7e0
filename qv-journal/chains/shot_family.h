// Family: the shots charged to a set of slice families, as the shots state
// builds it, and the questions the confirmation asks of it. Borrows its shots
// from the Shots that built it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/chains/shot_words.h"
#include "qv-json/value.h"

namespace qv::shots {

struct Shot;

struct Family {
  std::vector<std::string> ids;
  std::vector<const Shot*> shots;  // sharing an id with `ids`, in chain order
  std::uint64_t count = 0;
  bool closed = false;  // an anchor mark closes it
  bool clean = false;

  // Closed by its mark, or by a visible closing grade of one of its shots.
  bool closed_after_numbers(std::uint64_t at) const;
  // Per id of `ids`, the grades as of `at` of the shots carrying it; none
  // for a chain with problems.
  std::optional<std::vector<std::vector<Grade>>> histories(std::uint64_t at) const;
  // The first shot of the same code id charged the same costs.
  const Shot* repeat_of(std::string_view code_id, const json::Object& costs) const;
};

namespace family {

// "source" present in both or neither; the three cost rates equal or absent in both.
bool same_charge(const json::Object& a, const json::Object& b);

}  // namespace family
}  // namespace qv::shots
