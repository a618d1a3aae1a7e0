// The IANA time-zone database as installed in /usr/share/zoneinfo.
//
// Zone names come from the database's own list (tzdata.zi, which names every
// zone and link of the release); a name is looked up there before any file is
// opened, so a zone text from a data file never becomes a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-data/time/posix_tz.h"

namespace qv::time {

// One compiled zone file: transitions (UTC seconds), the offset in force from
// each one, the offset before the first, and the footer rule after the last.
struct ZoneData {
  std::vector<std::int64_t> transitions;
  std::vector<std::int32_t> offsets;  // offset from transitions[i] on
  std::int32_t offset_before = 0;
  std::optional<PosixTz> footer;      // absent when the file has none or it does not parse
  std::int32_t offset_after = 0;      // used when there is no footer rule

  std::int32_t offset_at(std::int64_t utc_seconds) const;
};

// Reads a TZif file's bytes (versions 1 to 4); none when malformed.
std::optional<ZoneData> parse_tzif(std::string_view bytes);

class ZoneDb {
 public:
  static const ZoneDb& instance();

  // The position of a name in the sorted list, or none.
  std::optional<std::uint32_t> find(std::string_view name) const;
  const std::string& name(std::uint32_t id) const { return names_[id]; }
  const std::vector<std::string>& names() const { return names_; }
  // The zone's data, loaded once; none when its file cannot be read.
  const ZoneData* zone(std::uint32_t id) const;

 private:
  ZoneDb();
  struct Slot;
  std::vector<std::string> names_;
  std::vector<Slot*> slots_;  // one per name, never freed: the database lives as long as the process
};

}  // namespace qv::time
