// Markets and their copies for the tests and the benchmark of the
// row-order probe: daily closes in cents from $3 to $300 whose returns are
// Student-t with clustered volatility (optionally sharing one factor), and
// the ways a copy of them reaches a later data file: shifted or trimmed
// rows, negated moves, rounding, price noise, symbols reordered, text or
// 32-bit floats, unrelated symbols mixed in. Deterministic for a seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qv-journal/ledger/value_groups.h"

namespace qv::testing::corpus {

// Closes per symbol, each a list of rows.
using Closes = std::vector<std::vector<double>>;

struct MarketShape {
  std::size_t symbols = 1;
  std::size_t rows = 2520;
  double factor = 0;  // the share of every symbol's return variance that is one common factor
};

inline double cents(double price) { return std::max(0.01, std::round(price * 100) / 100); }

inline Closes market(const MarketShape& shape, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  // Student-t with 4 degrees of freedom, scaled to variance 1.
  auto t4 = [&] {
    double chi = 0;
    for (int i = 0; i < 4; ++i) {
      const double n = normal(rng);
      chi += n * n;
    }
    return normal(rng) / std::sqrt(chi / 4) / std::sqrt(2.0);
  };
  std::vector<double> factor(shape.rows);
  for (double& f : factor) f = t4();
  Closes out(shape.symbols);
  for (auto& closes : out) {
    double price = std::exp(std::log(3.0) + unit(rng) * std::log(100.0));
    const double daily = 0.01 + 0.02 * unit(rng);  // long-run volatility 1 % to 3 %
    // GARCH(1, 1): persistence 0.97.
    const double alpha = 0.07, beta = 0.90, omega = daily * daily * (1 - alpha - beta);
    double variance = daily * daily, last = 0;
    for (std::size_t i = 0; i < shape.rows; ++i) {
      variance = omega + alpha * last * last + beta * variance;
      const double z = std::sqrt(shape.factor) * factor[i] + std::sqrt(1 - shape.factor) * t4();
      last = std::sqrt(variance) * z;
      price *= std::exp(last);
      closes.push_back(cents(price));
    }
  }
  return out;
}

// How a copy differs from the rows it was made of.
struct Copy {
  bool negated = false;     // every move reversed: 1 / price, rescaled
  double round_to = 0.01;   // price step after every change
  double noise = 0;         // relative price noise
  int digits = 0;           // printed with this many significant digits (0: not printed)
  bool float32 = false;     // stored as 32-bit floats
  bool reordered = false;   // symbols in reverse order
};

inline Closes copy_of(const Closes& rows, const Copy& how, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0, 1);
  Closes out = rows;
  for (auto& closes : out) {
    const double first = closes.empty() ? 1 : closes.front();
    for (double& p : closes) {
      if (how.negated) p = first * first / p;
      if (how.noise > 0) p *= 1 + how.noise * normal(rng);
      p = std::max(how.round_to, std::round(p / how.round_to) * how.round_to);
      if (how.digits > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*g", how.digits, p);
        p = std::strtod(text, nullptr);
      }
      if (how.float32) p = static_cast<double>(static_cast<float>(p));
    }
  }
  if (how.reordered) std::reverse(out.begin(), out.end());
  return out;
}

// Rows [from, to) of every symbol.
inline Closes rows_of(const Closes& closes, std::size_t from, std::size_t to) {
  Closes out;
  for (const auto& c : closes) out.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(from), c.begin() + static_cast<std::ptrdiff_t>(to));
  return out;
}

// A dataset in long layout: every symbol's rows one after another, daily
// time stamps from `first_day`, one close column.
struct Dataset {
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> codes;
  std::vector<double> close;

  value::Rows rows() const { return value::Rows{times, {{"close", close}}, std::span<const std::uint32_t>(codes)}; }
};

inline Dataset dataset(const Closes& closes, std::int64_t first_day = 0) {
  constexpr std::int64_t kDay = 86'400'000'000'000LL;
  Dataset d;
  for (std::size_t s = 0; s < closes.size(); ++s)
    for (std::size_t i = 0; i < closes[s].size(); ++i) {
      d.times.push_back((first_day + static_cast<std::int64_t>(i)) * kDay);
      d.codes.push_back(static_cast<std::uint32_t>(s));
      d.close.push_back(closes[s][i]);
    }
  return d;
}

}  // namespace qv::testing::corpus
