/*
 * Translates the market and source enums to words and back through two arrays in which a word's
 * position is the enum's numeric value. Writing indexes the array with the enum, and reading pulls
 * a word out of a JSON value and searches for its position.
 */
#include "qv-journal/vault/market_tag.h"

#include <array>

namespace qv::vault {

namespace {

// The order is tied to MarketTag's values: "fx" at position 3 reads as the tag with value 3, so
// reordering either side alone changes the meaning of stored words.
constexpr std::array<std::string_view, 8> kMarkets = {"unset",  "us_equities", "crypto",      "fx",
                                                      "futures", "nse_stocks", "nse_futures", "other"};
constexpr std::array<std::string_view, 4> kSources = {"unset", "user", "harness", "unverified"};

// The word a value names: the string itself, or the one member of an object
// whose value is null.
std::optional<std::string_view> named_word(const json::Value& value) {
  if (value.is_string()) return value.as_string();
  if (!value.is_object() || value.as_object().size() != 1) return std::nullopt;
  const auto& [name, inner] = value.as_object()[0];
  // {"crypto": null} names the same word as "crypto", while {"crypto": 1} names none.
  if (!inner.is_null()) return std::nullopt;
  return name;
}

template <typename E, size_t N>
std::optional<E> read_word(const json::Value& value, const std::array<std::string_view, N>& words) {
  auto word = named_word(value);
  if (!word) return std::nullopt;
  // Matching is exact, so "FX" or an unlisted word yields nothing.
  for (size_t i = 0; i < N; ++i)
    if (words[i] == *word) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string_view market_word(MarketTag tag) { return kMarkets[static_cast<size_t>(tag)]; }
std::string_view market_source_word(MarketSource source) { return kSources[static_cast<size_t>(source)]; }

std::optional<MarketTag> read_market(const json::Value& value) { return read_word<MarketTag>(value, kMarkets); }
std::optional<MarketSource> read_market_source(const json::Value& value) {
  return read_word<MarketSource>(value, kSources);
}

}  // namespace qv::vault
