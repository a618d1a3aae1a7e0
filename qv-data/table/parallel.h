// The readers' side-by-side work: the shared parallel loop (qv-sys) and a
// byte search over large texts in pieces.
#pragma once

#include <atomic>
#include <cstring>
#include <string_view>

#include "qv-sys/parallel.h"

namespace qv::table {

// Whether the text holds byte c, large texts searched in pieces side by side.
inline bool contains_byte(std::string_view text, char c) {
  constexpr std::size_t kPiece = 8 << 20;
  if (text.size() < 2 * kPiece) return std::memchr(text.data(), c, text.size()) != nullptr;
  const std::size_t pieces = (text.size() + kPiece - 1) / kPiece;
  std::atomic<bool> found{false};
  sys::parallel_for(pieces, sys::parallel_workers(), [&](std::size_t i) {
    if (found) return;
    auto piece = text.substr(i * kPiece, kPiece);
    if (std::memchr(piece.data(), c, piece.size())) found = true;
  });
  return found;
}

}  // namespace qv::table
