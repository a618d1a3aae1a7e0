// The reference strategy runtime: the indicator definitions, comparisons,
// calendar helpers, allocation helpers and the rule state machine that every
// exported program carries in its own language, with the same definitions in
// the same order of floating-point operations, so that every target gives
// the same positions bar for bar.
//
// The value at bar t uses bars 0..t only; a missing value is NaN; a
// comparison with a NaN operand is false; sums run in ascending index order
// from 0.0 and are divided afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::runtime {

using Series = std::vector<double>;
using Weights = std::vector<double>;

bool fin(double x);
double div(double a, double b);
std::int64_t bad_close(const Series& closes);
double at(const Series& s, std::int64_t t, std::int64_t offset);

Series ind_price(const Series& c);
Series ind_sma(const Series& x, std::int64_t w);
Series ind_ema(const Series& x, std::int64_t w);
Series ind_rsi(const Series& c, std::int64_t w);
Series ind_macd(const Series& c, std::int64_t fast, std::int64_t slow);
Series ind_macd_signal(const Series& c, std::int64_t fast, std::int64_t slow, std::int64_t signal);
Series ind_macd_hist(const Series& c, std::int64_t fast, std::int64_t slow, std::int64_t signal);
Series ind_std_price(const Series& c, std::int64_t w);
Series ind_bbz(const Series& c, std::int64_t w);
Series ind_std_return(const Series& c, std::int64_t w);
Series ind_ma_returns(const Series& c, std::int64_t w);
Series ind_cum_return(const Series& c, std::int64_t w);
Series ind_max_drawdown(const Series& c, std::int64_t w);
Series ind_highest(const Series& x, std::int64_t w);
Series ind_lowest(const Series& x, std::int64_t w);
Series ind_atr(const Series& h, const Series& l, const Series& c, std::int64_t w);
// By kind name; an unknown kind gives an empty series (validation refuses it).
Series compute_indicator(std::string_view kind, std::int64_t window, std::int64_t fast, std::int64_t slow,
                         std::int64_t signal, const Series& h, const Series& l, const Series& c);

bool cmp_op(std::string_view op, double a, double b);
bool crosses_above(double a, double b, double pa, double pb);
bool crosses_below(double a, double b, double pa, double pb);

std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d);
std::int64_t period_key(std::string_view mode, std::int64_t y, std::int64_t m, std::int64_t d);
bool is_rebalance(std::string_view mode, std::int64_t every, std::int64_t t, const std::vector<std::int64_t>& keys);

bool nonempty(const Weights& v);
void accumulate(Weights& acc, const Weights& v, double f);
std::vector<double> normalize(const std::vector<double>& values, std::string_view mode);
std::vector<std::size_t> select_ranked(const std::vector<std::size_t>& candidates, const std::vector<double>& scores,
                                       bool top, std::int64_t count);
Weights combine_equal(const std::vector<Weights>& kids, std::size_t u);
Weights combine_specified(const std::vector<Weights>& kids, const std::vector<double>& weights, std::size_t u);
Weights combine_vol(const std::vector<Weights>& kids, const std::vector<double>& sigmas, bool inverse, std::size_t u);
Weights filter_select(const std::vector<Weights>& kids, const std::vector<std::vector<double>>& values,
                      const std::vector<double>& weights, const std::vector<std::string>& modes, bool top,
                      std::int64_t count, std::size_t u);

inline constexpr int SIZE_FIXED = 0;
inline constexpr int SIZE_EQUAL = 1;
inline constexpr int SIZE_INVVOL = 2;

struct RuleParams {
  int size_kind = SIZE_FIXED;
  double fraction = 1.0;
  std::int64_t symbols = 1;
  double target_vol = 0.1;
  double max_leverage = 1.0;
  std::int64_t periods_per_year = 252;
  double stop_loss = 0, take_profit = 0, trailing_stop = 0;  // 0 or below: off
};

Series run_rule(const Series& closes, const std::vector<bool>& le, const std::vector<bool>& lx,
                const std::vector<bool>& se, const std::vector<bool>& sx, const RuleParams& p, const Series& vol);

}  // namespace qv::runtime
