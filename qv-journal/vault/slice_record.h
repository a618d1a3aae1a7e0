// SliceRecord: the description of one held-back slice, stored as the slice
// folder's slice.json and hashed into the slice's anchor.
//
// The JSON form is compact with the members in a fixed order, since the
// anchor is the hash of exactly these bytes. The reader is strict: one
// object, white space only after it, no unknown or repeated member, every
// required member present, known words only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/chains/shot_words.h"
#include "qv-journal/vault/market_tag.h"

namespace qv::vault {

// Who made a slice: a registration on first sight of its data, or the harness.
using shots::Origin;

// The reference series of the data's first symbol: bar times and the log
// return of its reference column, none where there is none.
struct Series {
  std::vector<std::int64_t> ts_ns;
  std::vector<std::optional<double>> ref_returns;

  bool operator==(const Series&) const = default;
};

struct SliceRecord {
  std::uint32_t v = 3;  // 3 first sight, 4 harness; set when stored
  std::string slice_id;
  std::vector<std::string> family_ids;
  Origin origin = Origin::first_sight;
  std::string project_hash;
  std::string data_path;  // project-relative, as stored
  std::uint64_t created_ns = 0;
  std::string data_sha256;
  std::optional<std::string> discovery_sha256;
  std::int64_t boundary_ns = 0;  // the first held-back bar
  std::uint64_t n_bars = 0;
  std::uint64_t tail_bars = 0;
  std::string discovery_end;  // YYYY-MM-DD
  std::string tail_start;
  std::string tail_end;
  double periods_per_year = 0;
  Series series;
  std::vector<std::string> breaks_at_creation;
  std::optional<std::string> refs_sha256;
  MarketTag market = MarketTag::unset;
  MarketSource market_source = MarketSource::unset;

  bool operator==(const SliceRecord&) const = default;
};

// The compact JSON of the record. A non-finite float is written as null (and
// so a non-finite periods_per_year gives bytes its own reader refuses).
std::string record_bytes(const SliceRecord& record);

// The record those bytes hold, or the reader's description of the fault.
std::expected<SliceRecord, std::string> read_record(std::string_view bytes);

// The name of the vault's copy of a data file: "data." and the lowercased
// extension of the path's last name, "data.csv" when it has none.
std::string data_name(std::string_view data_path);

}  // namespace qv::vault
