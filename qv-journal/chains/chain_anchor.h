// The anchor of a chain file: how far the chain had grown when this system
// last wrote it, kept in the per-user anchors folder apart from the chain.
// Read strictly: an anchor with an unknown or repeated key, or without v,
// seq or head, is unreadable. Not the project journal's anchor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qv::shots {

// The line an append is writing: its seq and its hash link.
struct Pending {
  std::uint64_t seq = 0;
  std::string head;
  friend bool operator==(const Pending&, const Pending&) = default;
};

struct Anchor {
  std::uint32_t v = 0;  // 0 only for the empty anchor; 1 when written
  std::uint64_t seq = 0;
  std::string head;
  std::optional<Pending> pending;
  // High-water counters of the owners; they never go down.
  std::map<std::string, std::uint64_t> counts;
  std::set<std::string> marks;
  std::optional<std::string> broken;

  // Raises the key's counter to value; a smaller value leaves it as it was.
  void raise(const std::string& key, std::uint64_t value);

  friend bool operator==(const Anchor&, const Anchor&) = default;
};

// The anchor's compact JSON text, keys in their fixed order.
std::string anchor_text(const Anchor& anchor);
// The anchor a text holds; none when it is not one.
std::optional<Anchor> parse_anchor(std::string_view text);

}  // namespace qv::shots
