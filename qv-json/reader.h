// Strict JSON reading into qv::json::Value, the wire mode.
//
// Where a mode plugs in: every reading mode is a recursive parser over the
// shared lexical steps of scanner.h (whitespace, keywords, numbers, strings),
// which report a `Fault` and a byte offset. This file's mode builds `Value`s
// and words faults as "<description> at line L column C" (the wording of the
// engine's Rust original); another mode (for instance a Python-compatible one
// with its own value model, "... at byte N" messages, NaN/Infinity and
// shortest-number grammar) adds its own parser file beside this one, picks its
// `NumberGrammar` and `LoneSurrogates`, and maps `Fault`s to its own words.
//
// This mode: RFC 8259 JSON, whitespace as RFC 8259, nesting bounded by
// `max_depth`, integers kept exactly in 64 bits (larger ones become doubles,
// or keep their digits with `exact_integers`),
// "-0" reads as the double -0.0, lone surrogate escapes and invalid UTF-8 are
// refused, repeated object keys are kept in order (see value.h) unless
// `strict_top` asks for the top-level object's keys to be checked.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::json {

struct ReadError {
  std::string description;  // e.g. "expected `,` or `}`"
  std::uint64_t line = 0;   // 0 when the error has no position
  std::uint64_t column = 0;

  // "{description} at line {line} column {column}", or the bare description.
  std::string message() const;
};

struct ReadOptions {
  // Arrays and objects nested deeper than this are refused.
  std::size_t max_depth = 128;
  // When set, the top-level value must be an object whose member names are
  // all listed here and none repeated; the faults read "unknown field `x`,
  // expected one of `a`, `b`" and "duplicate field `x`" with their position.
  std::span<const std::string_view> strict_top = {};
  bool check_top = false;
  // Integer literals beyond 64 bits become `BigInteger`s (their text and
  // nearest double) instead of doubles; one too large for a double is still
  // out of range.
  bool exact_integers = false;
};

std::expected<Value, ReadError> read(std::string_view text, const ReadOptions& options = {});

}  // namespace qv::json
