// ledger_record::all_frames — a dataset's frames stacked into one table, the
// form in which the trial ledger recognises data: every frame's times, the
// frame each row came from, and one column per distinct column name (NaN
// for the rows of frames that lack it). A column whose length is not its
// frame's row count is left out. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qv-data/frame/frame.h"

namespace qv::ledger_record {

struct AllFrames {
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> frames;
  std::vector<std::pair<std::string, std::vector<double>>> columns;
};

AllFrames all_frames(const std::vector<const frame::Frame*>& frames);

}  // namespace qv::ledger_record
