// The grade records of a graded shot line: its time seal and the raw tested
// numbers behind its grade, with the rules the line's check applies to them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/chains/shot_words.h"
#include "qv-json/value.h"

namespace qv::shots {

struct Seal {
  SealLevel level = SealLevel::not_sealed;
  std::vector<std::string> breaks;
  json::Value to_json() const;
  friend bool operator==(const Seal&, const Seal&) = default;
};

namespace tested {

struct RawHedge {
  RawBasis basis = RawBasis::raw;
  std::optional<double> beta;
  std::optional<double> tail_beta;
  bool tail_beta_binds = false;
  bool crash_risk = false;
  std::optional<bool> crash_seen;
  std::optional<std::uint64_t> held_bars;
  std::optional<UntestedBy> untested_by;
  std::optional<std::uint64_t> held_floor;
  json::Value to_json() const;
};

struct Raw {
  std::optional<double> sharpe_ann;
  std::optional<double> z;
  std::optional<double> se;
  std::optional<std::uint64_t> m;
  std::optional<std::uint64_t> n_seen;
  std::optional<RawHedge> tested;
  std::optional<double> df;
  std::optional<Grade> uncapped_grade;
  json::Value to_json() const;
};

// The rules on a graded line's reason and raw hedge numbers, given its grade.
std::optional<std::string_view> check(const std::optional<std::string>& reason, const std::optional<Raw>& raw,
                                      std::optional<Grade> grade);

}  // namespace tested
}  // namespace qv::shots

namespace qv::json {
template <>
struct Decode<shots::Seal> {
  static std::expected<shots::Seal, std::string> from(const Value& v);
};
template <>
struct Decode<shots::tested::RawHedge> {
  static std::expected<shots::tested::RawHedge, std::string> from(const Value& v);
};
template <>
struct Decode<shots::tested::Raw> {
  static std::expected<shots::tested::Raw, std::string> from(const Value& v);
};
}  // namespace qv::json
