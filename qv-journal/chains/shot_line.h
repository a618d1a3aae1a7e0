// ShotLine: one line of the shots chain, a confirmation shot as spent
// ("spent") or with its grade ("graded"). The compact writer's output, its
// 29 members in their fixed order with absent ones left out, is the line's
// only accepted text; check() gives the first rule the line breaks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/chains/chain_file.h"
#include "qv-journal/chains/shot_run.h"
#include "qv-journal/chains/shot_tested.h"
#include "qv-journal/chains/shot_words.h"
#include "qv-json/value.h"

namespace qv::shots {

// A shot's two test levels: 0 < confirmed <= promising <= 1.
struct Level {
  double confirmed = 0;
  double promising = 0;
};

struct ShotLine {
  static constexpr std::uint64_t kNewestVersion = 2;

  std::uint32_t v = 1;  // 2 with a run, 1 without
  std::uint64_t seq = 0;
  std::string prev;
  std::vector<std::string> family_ids;
  std::string slice_id;
  Origin origin = Origin::harness;
  std::string project_hash;
  std::string idea_id;
  std::string code_id;
  std::string run_id;
  std::optional<ShotRun> run;
  json::Object costs;
  std::uint64_t shot = 0;
  Level level;
  bool last = false;
  Status status = Status::spent;
  Lease lease;
  std::uint64_t reply_ns = 0;
  std::optional<bool> padded;
  std::optional<StepPath> path;
  std::optional<Grade> grade;
  std::optional<bool> finished;
  std::optional<std::string> reason;
  std::uint64_t step = 0;
  std::optional<bool> closed_after_numbers;
  std::optional<json::Object> numbers;
  std::optional<tested::Raw> raw;
  std::optional<Seal> seal;
  std::uint64_t ts = 0;

  std::string serialize() const;
  static std::expected<ShotLine, std::string> deserialize(std::string_view text);
  std::optional<std::string_view> check() const;
  // Ended for good without a result: cancelled, overrun or its lease lost.
  bool for_good() const;
};

// 1 to 64 characters of 0-9, a-z and _ each, at most 32 of them.
bool breaks_ok(const std::vector<std::string>& breaks);
// Numbers are shown exactly on a grade other than Not supported of a last
// shot, and then take at most 4096 bytes.
bool numbers_ok(Grade grade, bool last, const std::optional<json::Object>& numbers);
// Whether an object's compact text takes at most 4096 bytes.
bool within_4k(const json::Object& object);

}  // namespace qv::shots

namespace qv::json {
template <>
struct Decode<shots::Lease> {
  static std::expected<shots::Lease, std::string> from(const Value& v);
};
template <>
struct Decode<shots::Level> {
  static std::expected<shots::Level, std::string> from(const Value& v);
};
}  // namespace qv::json
