/*
 * Holds the MQL5 source that goes in front of the generated OnTick, as two string constants joined
 * by one function. In the emitted program, indicator functions fill arrays with one value per bar,
 * the comparison functions turn them into flags, and run_rule replays entries and exits over the
 * whole history into an array of signed target sizes. MoveTo then takes the newest target, closes
 * this program's positions through CloseMine, sizes the new order with TargetLots and sends it.
 * The globals link the steps: OnInit has to set NaN and the magic number before the first tick,
 * and g_last_target stops an unchanged target from trading again.
 */
#include "qv-export/mql5/mql5_runtime_text.h"

#include <fmt/format.h>

namespace qv::exporter::mql5 {

namespace {

// This text goes through fmt, so the one brace pair at InpMagic is the placeholder for the magic
// number, and a literal brace added here would have to be doubled. InpHistoryBars affects more
// than speed: run_rule starts flat at the oldest copied bar, and the recursive averages are seeded
// there, so another length can give another position. NaN has no initial value because OnInit
// computes it. g_last_bar starts at 0, which differs from a real bar time, so the first tick with
// a bar is processed.
const std::string_view kInputs = R"MQ(
#include <Trade\Trade.mqh>

input int    InpHistoryBars   = 3000;  // closed bars used to recompute the strategy
input double InpPositionScale = 1.0;  // multiplies the strategy's target position
input ulong  InpMagic         = {};  // magic number for this EA's orders

CTrade   g_trade;
datetime g_last_bar    = 0;
double   g_last_target = 0.0;
double   NaN;
)MQ";

// Averages stay NaN until their seed: MACD 12/26/9 has its line from index 25 and its signal from
// 25 + 9 - 1 = 33. Comparisons, including ne, are false on NaN, so rules can't fire during
// warm-up. In run_rule the extreme is updated before the trailing test, stops use closes (entry
// 100 and sl 0.05 exit a long at 95 or less), and an exit bar can't re-enter. A long entry wins
// over a short one. TargetLots rounds down to the volume step: 0.057 lots with step 0.01 becomes
// 0.05. CloseMine counts down because closing shifts later indexes.
const std::string_view kFunctions = R"MQ(
// ---- Quorvel runtime: same definitions and operation order as the Python reference ----
bool fin(double x) { return MathIsValidNumber(x); }
double div(double a, double b) { return b == 0.0 ? NaN : a / b; }
double at(const double &s[], int t, int offset)
{
   int i = t - offset;
   return i < 0 ? NaN : s[i];
}
void fill(double &a[], int n, double v)
{
   ArrayResize(a, n);
   ArrayInitialize(a, v);
}

void ind_price(const double &c[], double &out[])
{
   ArrayResize(out, ArraySize(c));
   ArrayCopy(out, c);
}
void ind_sma(const double &x[], int w, double &out[])
{
   int n = ArraySize(x);
   fill(out, n, NaN);
   for(int t = w - 1; t < n; t++)
   {
      double s = 0.0;
      for(int i = t - w + 1; i <= t; i++) s += x[i];
      out[t] = s / w;
   }
}
void ema_from(const double &x[], int w, int start, double &out[])
{
   int n = ArraySize(x);
   fill(out, n, NaN);
   int seed = start + w - 1;
   if(seed >= n) return;
   double s = 0.0;
   for(int i = start; i <= seed; i++) s += x[i];
   double e = s / w;
   out[seed] = e;
   double a = 2.0 / (w + 1);
   for(int t = seed + 1; t < n; t++)
   {
      e = a * x[t] + (1.0 - a) * e;
      out[t] = e;
   }
}
void rma_from(const double &x[], int w, int start, double &out[])
{
   int n = ArraySize(x);
   fill(out, n, NaN);
   int seed = start + w - 1;
   if(seed >= n) return;
   double s = 0.0;
   for(int i = start; i <= seed; i++) s += x[i];
   double e = s / w;
   out[seed] = e;
   for(int t = seed + 1; t < n; t++)
   {
      e = (e * (w - 1) + x[t]) / w;
      out[t] = e;
   }
}
void ind_ema(const double &x[], int w, double &out[]) { ema_from(x, w, 0, out); }
void ind_rsi(const double &c[], int w, double &out[])
{
   int n = ArraySize(c);
   fill(out, n, NaN);
   if(n <= w) return;
   double gains[], losses[], ag[], al[];
   fill(gains, n, 0.0);
   fill(losses, n, 0.0);
   for(int i = 1; i < n; i++)
   {
      double d = c[i] - c[i - 1];
      if(d > 0) gains[i] = d;
      else if(d < 0) losses[i] = -d;
   }
   rma_from(gains, w, 1, ag);
   rma_from(losses, w, 1, al);
   for(int t = w; t < n; t++)
   {
      if(al[t] == 0.0) out[t] = ag[t] > 0.0 ? 100.0 : 50.0;
      else out[t] = 100.0 - 100.0 / (1.0 + ag[t] / al[t]);
   }
}
void ind_macd(const double &c[], int fast, int slow, double &out[])
{
   int n = ArraySize(c);
   double f[], s[];
   ema_from(c, fast, 0, f);
   ema_from(c, slow, 0, s);
   fill(out, n, NaN);
   for(int t = slow - 1; t < n; t++) out[t] = f[t] - s[t];
}
void ind_macd_signal(const double &c[], int fast, int slow, int signal, double &out[])
{
   double line[];
   ind_macd(c, fast, slow, line);
   ema_from(line, signal, slow - 1, out);
}
void ind_macd_hist(const double &c[], int fast, int slow, int signal, double &out[])
{
   double line[], sig[];
   ind_macd(c, fast, slow, line);
   ema_from(line, signal, slow - 1, sig);
   int n = ArraySize(c);
   fill(out, n, NaN);
   for(int t = 0; t < n; t++)
      if(fin(sig[t])) out[t] = line[t] - sig[t];
}
void mean_sd(const double &x[], int lo, int hi, double &m, double &sd)
{
   double k = hi - lo + 1;
   double s = 0.0;
   for(int i = lo; i <= hi; i++) s += x[i];
   m = s / k;
   double q = 0.0;
   for(int i = lo; i <= hi; i++)
   {
      double d = x[i] - m;
      q += d * d;
   }
   sd = MathSqrt(q / k);
}
void ind_std_price(const double &c[], int w, double &out[])
{
   int n = ArraySize(c);
   fill(out, n, NaN);
   for(int t = w - 1; t < n; t++)
   {
      double m, sd;
      mean_sd(c, t - w + 1, t, m, sd);
      out[t] = sd;
   }
}
void ind_bbz(const double &c[], int w, double &out[])
{
   int n = ArraySize(c);
   fill(out, n, NaN);
   for(int t = w - 1; t < n; t++)
   {
      double m, sd;
      mean_sd(c, t - w + 1, t, m, sd);
      out[t] = sd > 0.0 ? (c[t] - m) / sd : 0.0;
   }
}
void returns_of(const double &c[], double &r[])
{
   int n = ArraySize(c);
   fill(r, n, NaN);
   for(int i = 1; i < n; i++) r[i] = div(c[i], c[i - 1]) - 1.0;
}
void ind_std_return(const double &c[], int w, double &out[])
{
   int n = ArraySize(c);
   double r[];
   returns_of(c, r);
   fill(out, n, NaN);
   for(int t = w; t < n; t++)
   {
      double m, sd;
      mean_sd(r, t - w + 1, t, m, sd);
      out[t] = sd;
   }
}
void ind_ma_returns(const double &c[], int w, double &out[])
{
   int n = ArraySize(c);
   double r[];
   returns_of(c, r);
   fill(out, n, NaN);
   for(int t = w; t < n; t++)
   {
      double m, sd;
      mean_sd(r, t - w + 1, t, m, sd);
      out[t] = m;
   }
}
void ind_cum_return(const double &c[], int w, double &out[])
{
   int n = ArraySize(c);
   fill(out, n, NaN);
   for(int t = w; t < n; t++) out[t] = div(c[t], c[t - w]) - 1.0;
}
void ind_max_drawdown(const double &c[], int w, double &out[])
{
   int n = ArraySize(c);
   fill(out, n, NaN);
   for(int t = w - 1; t < n; t++)
   {
      double peak = c[t - w + 1], dd = 0.0;
      for(int i = t - w + 1; i <= t; i++)
      {
         if(c[i] > peak) peak = c[i];
         double v = 1.0 - div(c[i], peak);
         if(v > dd) dd = v;
      }
      out[t] = dd;
   }
}
void ind_highest(const double &x[], int w, double &out[])
{
   int n = ArraySize(x);
   fill(out, n, NaN);
   for(int t = w - 1; t < n; t++)
   {
      double h = x[t - w + 1];
      for(int i = t - w + 1; i <= t; i++)
         if(x[i] > h) h = x[i];
      out[t] = h;
   }
}
void ind_lowest(const double &x[], int w, double &out[])
{
   int n = ArraySize(x);
   fill(out, n, NaN);
   for(int t = w - 1; t < n; t++)
   {
      double l = x[t - w + 1];
      for(int i = t - w + 1; i <= t; i++)
         if(x[i] < l) l = x[i];
      out[t] = l;
   }
}
void ind_atr(const double &h[], const double &l[], const double &c[], int w, double &out[])
{
   int n = ArraySize(c);
   if(n == 0)
   {
      ArrayResize(out, 0);
      return;
   }
   double tr[];
   fill(tr, n, 0.0);
   tr[0] = h[0] - l[0];
   for(int i = 1; i < n; i++)
   {
      double v = h[i] - l[i];
      double a = MathAbs(h[i] - c[i - 1]);
      if(a > v) v = a;
      double b = MathAbs(l[i] - c[i - 1]);
      if(b > v) v = b;
      tr[i] = v;
   }
   rma_from(tr, w, 0, out);
}

bool gt(double a, double b) { return fin(a) && fin(b) && a > b; }
bool lt(double a, double b) { return fin(a) && fin(b) && a < b; }
bool ge(double a, double b) { return fin(a) && fin(b) && a >= b; }
bool le(double a, double b) { return fin(a) && fin(b) && a <= b; }
bool eq(double a, double b) { return fin(a) && fin(b) && MathAbs(a - b) < 1e-9; }
bool ne(double a, double b) { return fin(a) && fin(b) && !(MathAbs(a - b) < 1e-9); }
bool xa(double a, double b, double pa, double pb) { return fin(a) && fin(b) && fin(pa) && fin(pb) && a > b && pa <= pb; }
bool xb(double a, double b, double pa, double pb) { return fin(a) && fin(b) && fin(pa) && fin(pb) && a < b && pa >= pb; }

void run_rule(const double &closes[], const bool &long_entry[], const bool &long_exit[], const bool &short_entry[],
              const bool &short_exit[], int size_kind, double fraction, int nsym, double target_vol, double max_lev,
              int ppy, const double &vol[], double sl, double tp, double tr, double &out[])
{
   int n = ArraySize(closes);
   fill(out, n, 0.0);
   int pos = 0;
   double size = 0.0, entry = NaN, extreme = NaN;
   for(int t = 0; t < n; t++)
   {
      double px = closes[t];
      if(pos != 0)
      {
         bool exit_now = false;
         if(pos > 0)
         {
            if(px > extreme) extreme = px;
            exit_now = (sl > 0 && px <= entry * (1 - sl)) || (tp > 0 && px >= entry * (1 + tp)) ||
                       (tr > 0 && px <= extreme * (1 - tr)) || long_exit[t];
         }
         else
         {
            if(px < extreme) extreme = px;
            exit_now = (sl > 0 && px >= entry * (1 + sl)) || (tp > 0 && px <= entry * (1 - tp)) ||
                       (tr > 0 && px >= extreme * (1 + tr)) || short_exit[t];
         }
         if(exit_now)
         {
            pos = 0;
            size = 0.0;
         }
      }
      else
      {
         int side = long_entry[t] ? 1 : (short_entry[t] ? -1 : 0);
         if(side != 0)
         {
            double s = 0.0;
            if(size_kind == 0) s = fraction;
            else if(size_kind == 1) s = 1.0 / nsym;
            else
            {
               double v = ArraySize(vol) == 0 ? NaN : vol[t];
               if(fin(v) && v > 0.0)
               {
                  s = target_vol / (v * MathSqrt(ppy));
                  if(s > max_lev) s = max_lev;
               }
            }
            if(s > 0.0)
            {
               pos = side;
               size = s;
               entry = px;
               extreme = px;
            }
         }
      }
      out[t] = pos * size;
   }
}

// ---- execution: move this EA's net position to the target fraction of equity ----
double TargetLots(double target)
{
   double price = SymbolInfoDouble(_Symbol, SYMBOL_BID);
   double contract = SymbolInfoDouble(_Symbol, SYMBOL_TRADE_CONTRACT_SIZE);
   double step = SymbolInfoDouble(_Symbol, SYMBOL_VOLUME_STEP);
   double vmin = SymbolInfoDouble(_Symbol, SYMBOL_VOLUME_MIN);
   double vmax = SymbolInfoDouble(_Symbol, SYMBOL_VOLUME_MAX);
   if(price <= 0.0 || contract <= 0.0 || step <= 0.0) return 0.0;
   double v = MathAbs(target) * AccountInfoDouble(ACCOUNT_EQUITY) / (price * contract);
   v = MathFloor(v / step) * step;
   if(v < vmin) return 0.0;
   if(v > vmax) return vmax;
   return v;
}

// The trade server's answer to the last request: done, or placed for execution.
bool TradeDone()
{
   uint code = g_trade.ResultRetcode();
   return code == TRADE_RETCODE_DONE || code == TRADE_RETCODE_PLACED;
}

// False when a position of this EA could not be closed.
bool CloseMine()
{
   bool closed = true;
   for(int i = PositionsTotal() - 1; i >= 0; i--)
   {
      ulong ticket = PositionGetTicket(i);
      if(ticket == 0) continue;
      if(PositionGetString(POSITION_SYMBOL) != _Symbol || (ulong)PositionGetInteger(POSITION_MAGIC) != InpMagic) continue;
      if(!g_trade.PositionClose(ticket) || !TradeDone()) closed = false;
   }
   return closed;
}

// The target is recorded only once the close and the order went through, so
// a refused or failed request is tried again on the next bar.
void MoveTo(double target)
{
   if(target == g_last_target) return;
   if(!CloseMine()) return;
   double lots = TargetLots(target);
   if(lots > 0.0)
   {
      bool sent = target > 0.0 ? g_trade.Buy(lots, _Symbol) : g_trade.Sell(lots, _Symbol);
      if(!sent || !TradeDone()) return;
   }
   g_last_target = target;
}

int OnInit()
{
   NaN = MathSqrt(-1.0);
   g_trade.SetExpertMagicNumber(InpMagic);
   return INIT_SUCCEEDED;
}
)MQ";

}  // namespace

// The two parts are kept apart because the functions are full of literal braces, which fmt would
// read as placeholders; they are appended unformatted. Only the inputs are formatted, and
// fmt::runtime is needed as the pattern is a variable and not a literal checked at compile time.
// With magic 20000000 the input line reads InpMagic = 20000000, which the user can still change
// when attaching the program. The inputs come first, so the globals are declared ahead of the
// functions that use them.
std::string runtime_text(std::uint64_t magic) {
  return fmt::format(fmt::runtime(kInputs), magic) + std::string(kFunctions);
}

}  // namespace qv::exporter::mql5
