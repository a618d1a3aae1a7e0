/*
 * Finds the existing families that a new slice belongs to. Each family whose parts overlap the new
 * span enough is first judged by same-data verdicts. Those not joined that way, whether too far
 * off or found different, go together to one value join. The ids of the joined families are then
 * checked, sorted and freed of duplicates before the limit is applied.
 */
#include "qv-journal/ledger/family_ids.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "qv-journal/ledger/batch_verdicts.h"
#include "qv-sys/hex_text.h"

namespace qv {

namespace family_ids {

namespace {

// Parts compared in the first round; if one of them is the same data, the others are never
// compared.
constexpr std::size_t kFirstAsked = 16;
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

using Wide = __int128;

// The overlap must reach a tenth of the shorter of the two lengths: 100 days are just enough for
// two spans of 1000. Differences are taken in 128 bits because two 64-bit time stamps can lie
// further apart than 64 bits hold. An end before the start makes the overlap negative, while a
// zero-length span inside the part gives 0 >= 0 and passes.
bool overlaps_enough(const data_identity::Visible& part, std::int64_t start, std::int64_t end) {
  const Wide span = end < start ? 0 : Wide(end) - Wide(start);
  const Wide overlap = Wide(std::min(part.end, end)) - Wide(std::max(part.start, start));
  const Wide length = std::max<Wide>(0, Wide(part.end) - Wide(part.start));
  return overlap >= 0 && static_cast<double>(overlap) >= 0.1 * static_cast<double>(std::min(length, span));
}

// sysconf returns -1 when it can't tell, which counts as one processor.
std::size_t processors_online() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

// Phase 1: joined when some part is the same data, or when no part could
// be compared at all; undecided when parts were compared and differ.
bool joined_by_verdicts(const std::vector<data_identity::Visible>& parts, std::span<const data_identity::Series> groups,
                        std::int64_t start, std::int64_t end) {
  using data_identity::Answer;
  // start - 1 would overflow at the smallest time stamp, so that case is kept as it is.
  const data_identity::batch::Ctx ctx(parts, groups, {{}, {start, end}, {kMin, start == kMin ? kMin : start - 1}});
  std::vector<std::size_t> asked(parts.size());
  std::iota(asked.begin(), asked.end(), 0);
  const std::size_t first = std::min(kFirstAsked, asked.size());
  auto verdicts = ctx.verdicts_of(std::span(asked).first(first));
  auto is_same = [](const data_identity::VerdictIn& v) { return v.answer == Answer::same; };
  if (std::any_of(verdicts.begin(), verdicts.end(), is_same)) return true;
  auto rest = ctx.verdicts_of(std::span(asked).subspan(first));
  verdicts.insert(verdicts.end(), rest.begin(), rest.end());
  if (std::any_of(verdicts.begin(), verdicts.end(), is_same)) return true;
  return std::none_of(verdicts.begin(), verdicts.end(),
                      [](const data_identity::VerdictIn& v) { return v.answer == Answer::different; });
}

}  // namespace

bool is_family_id(std::string_view text) { return sys::is_lower_hex(text, 32); }

std::expected<FamilyJoin, JournalError> join_family_ids(const value::Rows& rows, std::int64_t start, std::int64_t end,
                                                        std::span<const Family> families,
                                                        const value::Strides& strides, value::Limits limits) {
  std::vector<bool> joined(families.size(), false);
  std::optional<std::vector<data_identity::Series>> groups;
  std::vector<std::size_t> undecided;
  for (std::size_t k = 0; k < families.size(); ++k) {
    auto parts = data_identity::visible_parts(families[k].slices);
    if (!parts) return std::unexpected(parts.error());
    const bool near = std::any_of(parts->begin(), parts->end(),
                                  [&](const data_identity::Visible& v) { return overlaps_enough(v, start, end); });
    if (near) {
      // Grouping the rows is put off until a family is near, and the result then serves all later
      // ones.
      if (!groups) {
        auto grouped = data_identity::group(rows);
        if (!grouped) return std::unexpected(grouped.error());
        groups = std::move(*grouped);
      }
      joined[k] = joined_by_verdicts(*parts, *groups, start, end);
    }
    if (!joined[k]) undecided.push_back(k);
  }

  std::vector<std::vector<data_identity::FamilySlice>> slices;
  std::vector<std::vector<std::size_t>> table;
  for (std::size_t k : undecided) {
    slices.push_back(families[k].slices);
    // The strides are indexed by position in families, but the join sees only the undecided ones,
    // so the table is rebuilt in their order. A family beyond the table's end gets an empty list.
    table.push_back(k < strides.table.size() ? strides.table[k] : std::vector<std::size_t>{});
  }
  auto joins = value::value_joins_on(rows, start, end, slices, {.table = table, .enabled = strides.enabled},
                                     processors_online(), limits);
  if (!joins) {
    // Reaching a bound is an answer for the caller, not an error.
    if (auto* bound = std::get_if<row_match::Bound>(&joins.error())) return TooLarge{*bound};
    return std::unexpected(std::get<JournalError>(joins.error()));
  }
  // The joins come back in the order of undecided.
  for (std::size_t i = 0; i < undecided.size(); ++i) joined[undecided[i]] = (*joins)[i].joined;

  std::vector<std::string> ids;
  for (std::size_t k = 0; k < families.size(); ++k) {
    if (!joined[k]) continue;
    // Only an id about to be returned is checked.
    if (!is_family_id(families[k].id))
      return std::unexpected(JournalError::invalid("a family id is not 32 lowercase hex digits"));
    ids.push_back(families[k].id);
  }
  std::sort(ids.begin(), ids.end());
  // unique removes neighbours only, hence the sort before it. The limit below counts distinct ids,
  // so 65 joined families sharing one id pass as one.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return NoFamily{};
  if (ids.size() > kMaxFamilies) return TooMany{ids.size(), kMaxFamilies};
  return Joined{std::move(ids)};
}

}  // namespace family_ids

std::optional<FamilyIds> FamilyIds::fresh(std::string_view id) {
  if (!family_ids::is_family_id(id)) return std::nullopt;
  FamilyIds out;
  out.ids_.emplace_back(id);
  return out;
}

}  // namespace qv
