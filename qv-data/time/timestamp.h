// Time stamp texts as pandas prints them, and offset texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv-data/time/tz.h"

namespace qv::time {

// "2024-01-02 10:00:00.123456-05:00"; no offset without a zone.
std::string fmt_timestamp(std::int64_t instant_ns, const std::optional<Tz>& tz);
std::string out_of_range(std::int64_t ns);
// "+05:30", "-0300", "+05" to seconds east of UTC.
std::optional<std::int32_t> parse_offset_text(std::string_view text);
// "+05:30", with ":SS" only when the seconds are not zero.
std::string fmt_offset(std::int32_t offset_seconds);

}  // namespace qv::time
