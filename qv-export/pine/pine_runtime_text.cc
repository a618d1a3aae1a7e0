/*
 * Holds the Pine helper functions of a generated script as one text constant: comparisons and
 * crosses that cope with na, and indicators that carry their state from bar to bar. The
 * comparisons and crosses all go through f_fin, so a missing operand makes them false, f_ne
 * included. f_rsi and f_atr take their averages from f_rma, whose running value lives in a var, so
 * these functions have to be evaluated on each bar to stay in step.
 */
#include "qv-export/pine/pine_runtime_text.h"

namespace qv::exporter::pine {

// The smoothed value e stays na until ta.sma has a mean to give; that bar takes the mean itself
// and later bars take the recursion. f_ema with len 3 has a = 0.5, so inputs 1, 2, 3, 6 give na,
// na, 2 and then 0.5 * 6 + 0.5 * 2 = 4. f_maxdd waits for bar len - 1 because it reads c[len - 1],
// and walks from the oldest close to the newest so that a peak counts only for closes after it:
// 100, 120, 90 gives 1 - 90 / 120 = 0.25.
const std::string_view kRuntimeText = R"PINE(
// ---- Quorvel runtime: same definitions as the Python reference ----
f_fin(float x) =>
    not na(x)
f_gt(float a, float b) =>
    f_fin(a) and f_fin(b) and a > b
f_lt(float a, float b) =>
    f_fin(a) and f_fin(b) and a < b
f_ge(float a, float b) =>
    f_fin(a) and f_fin(b) and a >= b
f_le(float a, float b) =>
    f_fin(a) and f_fin(b) and a <= b
f_eq(float a, float b) =>
    f_fin(a) and f_fin(b) and math.abs(a - b) < 1e-9
f_ne(float a, float b) =>
    f_fin(a) and f_fin(b) and not (math.abs(a - b) < 1e-9)
f_xa(float a, float b, float pa, float pb) =>
    f_fin(a) and f_fin(b) and f_fin(pa) and f_fin(pb) and a > b and pa <= pb
f_xb(float a, float b, float pa, float pb) =>
    f_fin(a) and f_fin(b) and f_fin(pa) and f_fin(pb) and a < b and pa >= pb
// Seeded with the simple mean of its first len values, as in the reference.
f_ema(float src, simple int len) =>
    float mean = ta.sma(src, len)
    float a = 2.0 / (len + 1)
    var float e = na
    e := na(e) ? mean : a * src + (1.0 - a) * e
    e
// Wilder smoothing, seeded the same way.
f_rma(float src, simple int len) =>
    float mean = ta.sma(src, len)
    var float e = na
    e := na(e) ? mean : (e * (len - 1) + src) / len
    e
f_rsi(float c, simple int len) =>
    float d = c - c[1]
    float gain = na(d) ? na : d > 0.0 ? d : 0.0
    float loss = na(d) ? na : d < 0.0 ? -d : 0.0
    float ag = f_rma(gain, len)
    float al = f_rma(loss, len)
    na(ag) or na(al) ? na : al == 0.0 ? (ag > 0.0 ? 100.0 : 50.0) : 100.0 - 100.0 / (1.0 + ag / al)
f_bbz(float c, simple int len) =>
    float mean = ta.sma(c, len)
    float dev = ta.stdev(c, len)
    na(dev) ? na : dev > 0.0 ? (c - mean) / dev : 0.0
f_ret(float c) =>
    c / c[1] - 1.0
f_maxdd(float c, simple int len) =>
    float dd = na
    if bar_index >= len - 1
        float peak = c[len - 1]
        dd := 0.0
        for i = len - 1 to 0
            float x = c[i]
            if x > peak
                peak := x
            float v = 1.0 - x / peak
            if v > dd
                dd := v
    dd
f_atr(simple int len) =>
    float tr = na(close[1]) ? high - low : math.max(high - low, math.abs(high - close[1]), math.abs(low - close[1]))
    f_rma(tr, len)
)PINE";

}  // namespace qv::exporter::pine
