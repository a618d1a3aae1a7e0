// The market a held-back slice belongs to, and who named it. Each is written
// as its word and read from the word or from a one-member object naming it
// with a null value ({"crypto": null}); anything else fails its reader.
#pragma once

#include <optional>
#include <string_view>

#include "qv-json/value.h"

namespace qv {

// In this order: the order gives each word its number.
enum class MarketTag { unset, us_equities, crypto, fx, futures, nse_stocks, nse_futures, other };
enum class MarketSource { unset, user, harness, unverified };

}  // namespace qv

namespace qv::vault {

std::string_view market_word(MarketTag tag);
std::string_view market_source_word(MarketSource source);

std::optional<MarketTag> read_market(const json::Value& value);
std::optional<MarketSource> read_market_source(const json::Value& value);

}  // namespace qv::vault
