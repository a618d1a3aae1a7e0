// Ideas: the state of a project's ideas chain, rebuilt from its lines, and
// the questions asked of it. Lines that break the rebuild's rules are
// recorded as problems and otherwise ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/chains/chain_file.h"
#include "qv-journal/chains/idea_row.h"
#include "qv-journal/chains/shots_state.h"

namespace qv::ideas {

struct IdeaEntry {
  Idea idea;
  std::optional<Confirm> confirm;
};

// An idea's confirm as the idea listing shows it.
struct ShownResult {
  std::optional<std::uint64_t> repeat_of;
  std::string idea_id;
  std::string run_id;
  std::uint64_t ts = 0;
  std::uint64_t shot = 0;
  shots::Grade grade = shots::Grade::NotSupported;
  shots::Seal seal;
  std::optional<json::Object> numbers;
  std::optional<std::string> reason;
  bool clean = false;
};

struct Ideas {
  std::vector<IdeaEntry> entries;
  std::vector<shots::ChainProblem> problems;
  std::vector<std::string> closed;  // the ids the anchor marks closed
  std::uint64_t ideas = 0;          // every idea ever registered, as the anchor counts them

  static Ideas build(const shots::Chain<Row>& chain);

  const IdeaEntry* get(std::string_view idea_id) const;
  // Has its confirm, or the anchor marks it closed.
  bool is_closed(std::string_view idea_id) const;
  // The highest shot (or repeated shot) of a confirmed idea sharing a family.
  std::uint64_t family_floor(const std::vector<std::string>& family_ids) const;
  std::optional<ShownResult> shown(std::string_view idea_id, const shots::Shots& shots) const;
  std::uint64_t on_slice(std::string_view slice_id) const;
};

// The seal of a confirm that damage leaves unproven.
shots::Seal integrity_seal();

}  // namespace qv::ideas
