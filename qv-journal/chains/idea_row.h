// ideas::Row: one line of a project's ideas chain, an idea line (kind
// "idea", written at registration) or a confirm line (kind "confirm", written
// once the idea's one shot has a visible grade). The compact writer's output
// is the only accepted text; check() gives the first rule a line breaks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv-journal/chains/shot_words.h"
#include "qv-json/value.h"

namespace qv::ideas {

// An idea line's own members.
struct Idea {
  std::string idea_id;
  std::uint64_t ts = 0;
  std::string by;
  std::string title;
  std::string reason;
  std::string data_path;
  std::string slice_id;
  std::vector<std::string> family_ids;
  std::string discovery_end;
  std::uint64_t tail_bars = 0;
};

// A confirm line's own members.
struct Confirm {
  std::string idea_id;
  std::string run_id;
  std::string code_id;
  std::uint64_t ts = 0;
  std::string by;
  std::uint64_t shot = 0;
  shots::Grade grade = shots::Grade::NotSupported;
  std::optional<std::uint64_t> repeat_of;
  shots::SealLevel seal_level = shots::SealLevel::not_sealed;
  std::vector<std::string> seal_breaks;
  std::optional<json::Object> numbers;
  std::optional<std::string> reason;
};

// The rules an idea line holds its title and reason to, for callers that
// refuse such text before they store anything else.
bool title_ok(std::string_view title);
bool reason_ok(std::string_view reason);

struct Row {
  std::variant<Idea, Confirm> body;
  std::uint64_t seq = 0;
  std::string prev;

  std::string serialize() const;
  static std::expected<Row, std::string> deserialize(std::string_view text);
  std::optional<std::string_view> check() const;
};

}  // namespace qv::ideas
