// The words of the shots and ideas chains, each an enum whose names are
// written exactly as listed, and read back only in exactly that spelling.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "qv-json/fields.h"

namespace qv {

// The step path of a backtest run.
enum class StepPath { warm, fresh, on_bar };

namespace shots {

// Who made a shot or a slice.
enum class Origin { harness, first_sight };
enum class Status { spent, graded };
enum class Grade { Confirmed, Promising, NotSupported };
enum class SealLevel { sealed, not_sealed };
// Why a shot's run keeps no parameters.
enum class ParamsNote { unknown, too_large, not_plain };

namespace tested {
enum class RawBasis { raw, raw_flat_benchmark, hedged };
enum class UntestedBy { held_floor, crash_cap, asset_dodge };
}  // namespace tested

template <class E>
struct WordList;
template <>
struct WordList<StepPath> {
  static constexpr std::array<std::string_view, 3> names{"warm", "fresh", "on_bar"};
};
template <>
struct WordList<Origin> {
  static constexpr std::array<std::string_view, 2> names{"harness", "first_sight"};
};
template <>
struct WordList<Status> {
  static constexpr std::array<std::string_view, 2> names{"spent", "graded"};
};
template <>
struct WordList<Grade> {
  static constexpr std::array<std::string_view, 3> names{"Confirmed", "Promising", "Not supported"};
};
template <>
struct WordList<SealLevel> {
  static constexpr std::array<std::string_view, 2> names{"sealed", "not_sealed"};
};
template <>
struct WordList<ParamsNote> {
  static constexpr std::array<std::string_view, 3> names{"unknown", "too_large", "not_plain"};
};
template <>
struct WordList<tested::RawBasis> {
  static constexpr std::array<std::string_view, 3> names{"raw", "raw_flat_benchmark", "hedged"};
};
template <>
struct WordList<tested::UntestedBy> {
  static constexpr std::array<std::string_view, 3> names{"held_floor", "crash_cap", "asset_dodge"};
};

template <class E>
concept Worded = requires { WordList<E>::names; };

template <Worded E>
constexpr std::string_view word(E e) {
  return WordList<E>::names[static_cast<std::size_t>(e)];
}

template <Worded E>
constexpr std::optional<E> parse_word(std::string_view text) {
  const auto& names = WordList<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace shots
}  // namespace qv

namespace qv::json {

template <shots::Worded E>
struct Decode<E> {
  static std::expected<E, std::string> from(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
    if (auto e = shots::parse_word<E>(v.as_string())) return *e;
    return std::unexpected(unknown_variant(v.as_string(), shots::WordList<E>::names));
  }
};

}  // namespace qv::json
