// Slice family ids: which existing slice families a new held-back slice
// joins. Families whose visible slices overlap the new span are decided by
// the batch same-data verdicts; the rest by value joins on worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv-journal/ledger/value_joins.h"

namespace qv {

inline constexpr std::size_t kMaxFamilies = 64;

// A list of family ids; fresh gives one holding a single new id.
class FamilyIds {
 public:
  static std::optional<FamilyIds> fresh(std::string_view id);
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::vector<std::string> ids_;
};

namespace family_ids {

// 32 characters of 0-9 and a-f.
bool is_family_id(std::string_view text);

struct Family {
  std::string id;
  std::vector<data_identity::FamilySlice> slices;
};

struct Joined {
  std::vector<std::string> ids;  // sorted, 1 to 64
};
struct NoFamily {};
struct TooLarge {
  row_match::Bound bound;
};
struct TooMany {
  std::size_t count = 0;
  std::size_t limit = kMaxFamilies;
};
using FamilyJoin = std::variant<Joined, NoFamily, TooLarge, TooMany>;

std::expected<FamilyJoin, JournalError> join_family_ids(const value::Rows& rows, std::int64_t start, std::int64_t end,
                                                        std::span<const Family> families,
                                                        const value::Strides& strides, value::Limits limits = {});

}  // namespace family_ids
}  // namespace qv
