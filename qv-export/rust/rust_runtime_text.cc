/*
 * Holds the fixed Rust code of an exported program as two string constants, one placed before the
 * generated strategy and one after it. At run time main parses the CSV, checks it and calls the
 * generated run. That code computes indicator series and passes them either to run_rule, which
 * tracks one position per symbol, or to the combine and filter functions, which merge weight
 * vectors up a tree. NAN means "no value yet" throughout: comparisons on it are false and filters
 * drop the child. Changing a function name or signature here means changing the code that prints
 * the calls.
 */
#include "qv-export/rust/rust_runtime_text.h"

namespace qv::exporter::rust {

// Indicators return one value per bar, NAN during warm-up: ind_sma with w = 3 starts at bar 2, the
// return-based ones at bar w because bar 0 has no return. ind_rsi seeds its averages from index 1
// for the same reason. Keep the order of the sums, since regrouping floats changes last digits. In
// run_rule an exit and an entry never share a bar: a long from 100 with a 0.05 stop goes flat near
// 95 and can reopen on the next bar at the earliest. Ties in select_ranked go to the earlier
// child.
const std::string_view kRuntimeText = R"RS(
#![allow(dead_code, unused_mut, unused_parens, unused_variables, clippy::too_many_arguments)]

use std::collections::HashMap;
use std::io::{self, Write};

// ---- Quorvel runtime: same definitions and operation order as the Python reference ----
struct Series {
    high: Vec<f64>,
    low: Vec<f64>,
    close: Vec<f64>,
}
type Bars = HashMap<String, Series>;
const NAN: f64 = f64::NAN;

fn fin(x: f64) -> bool {
    x.is_finite()
}
fn div(a: f64, b: f64) -> f64 {
    if b == 0.0 { NAN } else { a / b }
}
fn bad_close(c: &[f64]) -> i64 {
    for (i, &x) in c.iter().enumerate() {
        if !(fin(x) && x > 0.0) {
            return i as i64;
        }
    }
    -1
}
fn at(s: &[f64], t: i64, offset: i64) -> f64 {
    let i = t - offset;
    if i < 0 { NAN } else { s[i as usize] }
}

fn ind_price(c: &[f64]) -> Vec<f64> {
    c.to_vec()
}
fn ind_sma(x: &[f64], w: i64) -> Vec<f64> {
    let n = x.len() as i64;
    let mut out = vec![NAN; n as usize];
    let mut t = w - 1;
    while t < n {
        let mut s = 0.0;
        for i in (t - w + 1)..=t {
            s += x[i as usize];
        }
        out[t as usize] = s / w as f64;
        t += 1;
    }
    out
}
fn ema_from(x: &[f64], w: i64, start: i64) -> Vec<f64> {
    let n = x.len() as i64;
    let mut out = vec![NAN; n as usize];
    let seed = start + w - 1;
    if seed >= n {
        return out;
    }
    let mut s = 0.0;
    for i in start..=seed {
        s += x[i as usize];
    }
    let mut e = s / w as f64;
    out[seed as usize] = e;
    let a = 2.0 / (w + 1) as f64;
    for t in (seed + 1)..n {
        e = a * x[t as usize] + (1.0 - a) * e;
        out[t as usize] = e;
    }
    out
}
fn rma_from(x: &[f64], w: i64, start: i64) -> Vec<f64> {
    let n = x.len() as i64;
    let mut out = vec![NAN; n as usize];
    let seed = start + w - 1;
    if seed >= n {
        return out;
    }
    let mut s = 0.0;
    for i in start..=seed {
        s += x[i as usize];
    }
    let mut e = s / w as f64;
    out[seed as usize] = e;
    for t in (seed + 1)..n {
        e = (e * (w - 1) as f64 + x[t as usize]) / w as f64;
        out[t as usize] = e;
    }
    out
}
fn ind_ema(x: &[f64], w: i64) -> Vec<f64> {
    ema_from(x, w, 0)
}
fn ind_rsi(c: &[f64], w: i64) -> Vec<f64> {
    let n = c.len() as i64;
    let mut out = vec![NAN; n as usize];
    if n <= w {
        return out;
    }
    let mut gains = vec![0.0; n as usize];
    let mut losses = vec![0.0; n as usize];
    for i in 1..n as usize {
        let d = c[i] - c[i - 1];
        if d > 0.0 {
            gains[i] = d;
        } else if d < 0.0 {
            losses[i] = -d;
        }
    }
    let ag = rma_from(&gains, w, 1);
    let al = rma_from(&losses, w, 1);
    for t in w as usize..n as usize {
        out[t] = if al[t] == 0.0 {
            if ag[t] > 0.0 { 100.0 } else { 50.0 }
        } else {
            100.0 - 100.0 / (1.0 + ag[t] / al[t])
        };
    }
    out
}
fn ind_macd(c: &[f64], fast: i64, slow: i64) -> Vec<f64> {
    let n = c.len() as i64;
    let f = ema_from(c, fast, 0);
    let s = ema_from(c, slow, 0);
    let mut out = vec![NAN; n as usize];
    let mut t = slow - 1;
    while t < n {
        out[t as usize] = f[t as usize] - s[t as usize];
        t += 1;
    }
    out
}
fn ind_macd_signal(c: &[f64], fast: i64, slow: i64, signal: i64) -> Vec<f64> {
    ema_from(&ind_macd(c, fast, slow), signal, slow - 1)
}
fn ind_macd_hist(c: &[f64], fast: i64, slow: i64, signal: i64) -> Vec<f64> {
    let line = ind_macd(c, fast, slow);
    let sig = ema_from(&line, signal, slow - 1);
    let mut out = vec![NAN; c.len()];
    for t in 0..c.len() {
        if fin(sig[t]) {
            out[t] = line[t] - sig[t];
        }
    }
    out
}
fn mean_sd(x: &[f64], lo: i64, hi: i64) -> (f64, f64) {
    let k = (hi - lo + 1) as f64;
    let mut s = 0.0;
    for i in lo..=hi {
        s += x[i as usize];
    }
    let m = s / k;
    let mut q = 0.0;
    for i in lo..=hi {
        let d = x[i as usize] - m;
        q += d * d;
    }
    (m, (q / k).sqrt())
}
fn ind_std_price(c: &[f64], w: i64) -> Vec<f64> {
    let n = c.len() as i64;
    let mut out = vec![NAN; n as usize];
    let mut t = w - 1;
    while t < n {
        out[t as usize] = mean_sd(c, t - w + 1, t).1;
        t += 1;
    }
    out
}
fn ind_bbz(c: &[f64], w: i64) -> Vec<f64> {
    let n = c.len() as i64;
    let mut out = vec![NAN; n as usize];
    let mut t = w - 1;
    while t < n {
        let (m, sd) = mean_sd(c, t - w + 1, t);
        out[t as usize] = if sd > 0.0 { (c[t as usize] - m) / sd } else { 0.0 };
        t += 1;
    }
    out
}
fn returns_of(c: &[f64]) -> Vec<f64> {
    let mut r = vec![NAN; c.len()];
    for i in 1..c.len() {
        r[i] = div(c[i], c[i - 1]) - 1.0;
    }
    r
}
fn ind_std_return(c: &[f64], w: i64) -> Vec<f64> {
    let n = c.len() as i64;
    let r = returns_of(c);
    let mut out = vec![NAN; n as usize];
    for t in w..n {
        out[t as usize] = mean_sd(&r, t - w + 1, t).1;
    }
    out
}
fn ind_ma_returns(c: &[f64], w: i64) -> Vec<f64> {
    let n = c.len() as i64;
    let r = returns_of(c);
    let mut out = vec![NAN; n as usize];
    for t in w..n {
        out[t as usize] = mean_sd(&r, t - w + 1, t).0;
    }
    out
}
fn ind_cum_return(c: &[f64], w: i64) -> Vec<f64> {
    let n = c.len() as i64;
    let mut out = vec![NAN; n as usize];
    for t in w..n {
        out[t as usize] = div(c[t as usize], c[(t - w) as usize]) - 1.0;
    }
    out
}
fn ind_max_drawdown(c: &[f64], w: i64) -> Vec<f64> {
    let n = c.len() as i64;
    let mut out = vec![NAN; n as usize];
    let mut t = w - 1;
    while t < n {
        let mut peak = c[(t - w + 1) as usize];
        let mut dd = 0.0;
        for i in (t - w + 1)..=t {
            let x = c[i as usize];
            if x > peak {
                peak = x;
            }
            let v = 1.0 - div(x, peak);
            if v > dd {
                dd = v;
            }
        }
        out[t as usize] = dd;
        t += 1;
    }
    out
}
fn ind_highest(x: &[f64], w: i64) -> Vec<f64> {
    let n = x.len() as i64;
    let mut out = vec![NAN; n as usize];
    let mut t = w - 1;
    while t < n {
        let mut h = x[(t - w + 1) as usize];
        for i in (t - w + 1)..=t {
            if x[i as usize] > h {
                h = x[i as usize];
            }
        }
        out[t as usize] = h;
        t += 1;
    }
    out
}
fn ind_lowest(x: &[f64], w: i64) -> Vec<f64> {
    let n = x.len() as i64;
    let mut out = vec![NAN; n as usize];
    let mut t = w - 1;
    while t < n {
        let mut l = x[(t - w + 1) as usize];
        for i in (t - w + 1)..=t {
            if x[i as usize] < l {
                l = x[i as usize];
            }
        }
        out[t as usize] = l;
        t += 1;
    }
    out
}
fn ind_atr(h: &[f64], l: &[f64], c: &[f64], w: i64) -> Vec<f64> {
    let n = c.len();
    if n == 0 {
        return Vec::new();
    }
    let mut tr = vec![0.0; n];
    tr[0] = h[0] - l[0];
    for i in 1..n {
        let mut v = h[i] - l[i];
        let a = (h[i] - c[i - 1]).abs();
        if a > v {
            v = a;
        }
        let b = (l[i] - c[i - 1]).abs();
        if b > v {
            v = b;
        }
        tr[i] = v;
    }
    rma_from(&tr, w, 0)
}

fn gt(a: f64, b: f64) -> bool {
    fin(a) && fin(b) && a > b
}
fn lt(a: f64, b: f64) -> bool {
    fin(a) && fin(b) && a < b
}
fn ge(a: f64, b: f64) -> bool {
    fin(a) && fin(b) && a >= b
}
fn le(a: f64, b: f64) -> bool {
    fin(a) && fin(b) && a <= b
}
fn eq(a: f64, b: f64) -> bool {
    fin(a) && fin(b) && (a - b).abs() < 1e-9
}
fn ne(a: f64, b: f64) -> bool {
    fin(a) && fin(b) && !((a - b).abs() < 1e-9)
}
fn xa(a: f64, b: f64, pa: f64, pb: f64) -> bool {
    fin(a) && fin(b) && fin(pa) && fin(pb) && a > b && pa <= pb
}
fn xb(a: f64, b: f64, pa: f64, pb: f64) -> bool {
    fin(a) && fin(b) && fin(pa) && fin(pb) && a < b && pa >= pb
}

// Every divisor here is positive, where Euclidean division is floor division.
fn days_from_civil(y: i64, m: i64, d: i64) -> i64 {
    let y = if m <= 2 { y - 1 } else { y };
    let era = y.div_euclid(400);
    let yoe = y - era * 400;
    let mp = if m > 2 { m - 3 } else { m + 9 };
    let doy = (153 * mp + 2).div_euclid(5) + d - 1;
    let doe = yoe * 365 + yoe.div_euclid(4) - yoe.div_euclid(100) + doy;
    era * 146097 + doe - 719468
}
fn period_key(mode: &str, y: i64, m: i64, d: i64) -> i64 {
    if mode == "monthly" {
        return y * 12 + (m - 1);
    }
    if mode == "weekly" {
        return (days_from_civil(y, m, d) + 3).div_euclid(7);
    }
    0
}
fn is_rebalance(mode: &str, every: i64, t: i64, keys: &[i64]) -> bool {
    if t == 0 || mode == "bar" {
        return true;
    }
    if mode == "every" {
        return t % every == 0;
    }
    keys[t as usize] != keys[(t - 1) as usize]
}

fn nonempty(v: &[f64]) -> bool {
    v.iter().any(|&x| x != 0.0)
}
fn accumulate(acc: &mut [f64], v: &[f64], f: f64) {
    for j in 0..acc.len() {
        acc[j] += v[j] * f;
    }
}
fn normalize(values: &[f64], mode: &str) -> Vec<f64> {
    let k = values.len();
    if mode == "zscore" {
        let (m, sd) = mean_sd(values, 0, k as i64 - 1);
        let mut out = vec![0.0; k];
        if sd > 0.0 {
            for i in 0..k {
                out[i] = (values[i] - m) / sd;
            }
        }
        return out;
    }
    if mode == "rank" {
        let mut out = vec![0.0; k];
        if k == 1 {
            return out;
        }
        for i in 0..k {
            let mut r = 0;
            for j in 0..k {
                if values[j] < values[i] || (values[j] == values[i] && j < i) {
                    r += 1;
                }
            }
            out[i] = r as f64 / (k - 1) as f64;
        }
        return out;
    }
    values.to_vec()
}
fn select_ranked(cand: &[usize], scores: &[f64], top: bool, count: i64) -> Vec<usize> {
    let mut chosen = Vec::new();
    for i in 0..cand.len() {
        let mut beaten = 0;
        for j in 0..cand.len() {
            if j == i {
                continue;
            }
            let better = if top { scores[j] > scores[i] } else { scores[j] < scores[i] };
            if better || (scores[j] == scores[i] && cand[j] < cand[i]) {
                beaten += 1;
            }
        }
        if beaten < count {
            chosen.push(cand[i]);
        }
    }
    chosen.sort();
    chosen
}
fn combine_equal(kids: &[Vec<f64>], u: usize) -> Vec<f64> {
    let mut out = vec![0.0; u];
    let live = kids.iter().filter(|k| nonempty(k)).count();
    if live == 0 {
        return out;
    }
    for k in kids {
        if nonempty(k) {
            accumulate(&mut out, k, 1.0 / live as f64);
        }
    }
    out
}
fn combine_specified(kids: &[Vec<f64>], weights: &[f64], u: usize) -> Vec<f64> {
    let mut out = vec![0.0; u];
    let mut total = 0.0;
    for i in 0..kids.len() {
        if nonempty(&kids[i]) {
            total += weights[i];
        }
    }
    if !(total > 0.0) {
        return out;
    }
    for i in 0..kids.len() {
        if nonempty(&kids[i]) {
            accumulate(&mut out, &kids[i], weights[i] / total);
        }
    }
    out
}
fn combine_vol(kids: &[Vec<f64>], sigmas: &[f64], inverse: bool, u: usize) -> Vec<f64> {
    let mut out = vec![0.0; u];
    let mut live = 0;
    let mut valid = 0;
    let mut total = 0.0;
    for i in 0..kids.len() {
        if !nonempty(&kids[i]) {
            continue;
        }
        live += 1;
        let s = sigmas[i];
        if fin(s) && s > 0.0 {
            valid += 1;
            total += if inverse { 1.0 / s } else { s };
        }
    }
    if live == 0 {
        return out;
    }
    if valid == 0 {
        return combine_equal(kids, u);
    }
    for i in 0..kids.len() {
        let s = sigmas[i];
        if nonempty(&kids[i]) && fin(s) && s > 0.0 {
            accumulate(&mut out, &kids[i], (if inverse { 1.0 / s } else { s }) / total);
        }
    }
    out
}
fn filter_select(kids: &[Vec<f64>], values: &[Vec<f64>], weights: &[f64], modes: &[&str], top: bool, count: i64,
                 u: usize) -> Vec<f64> {
    let mut out = vec![0.0; u];
    let mut cand = Vec::new();
    for i in 0..kids.len() {
        if nonempty(&kids[i]) && values[i].iter().all(|&v| fin(v)) {
            cand.push(i);
        }
    }
    if cand.is_empty() {
        return out;
    }
    let mut scores = vec![0.0; cand.len()];
    for j in 0..weights.len() {
        let col: Vec<f64> = cand.iter().map(|&i| values[i][j]).collect();
        let z = normalize(&col, modes[j]);
        for c in 0..cand.len() {
            scores[c] += z[c] * weights[j];
        }
    }
    let winners = select_ranked(&cand, &scores, top, count);
    for &w in &winners {
        accumulate(&mut out, &kids[w], 1.0 / winners.len() as f64);
    }
    out
}

fn run_rule(closes: &[f64], le: &[bool], lx: &[bool], se: &[bool], sx: &[bool], size_kind: i64, fraction: f64,
            nsym: i64, target_vol: f64, max_lev: f64, ppy: i64, vol: &[f64], sl: f64, tp: f64, tr: f64) -> Vec<f64> {
    let mut out = vec![0.0; closes.len()];
    let mut pos: i64 = 0;
    let mut size = 0.0;
    let mut entry = NAN;
    let mut extreme = NAN;
    for t in 0..closes.len() {
        let px = closes[t];
        if pos != 0 {
            let exit_now;
            if pos > 0 {
                if px > extreme {
                    extreme = px;
                }
                exit_now = (sl > 0.0 && px <= entry * (1.0 - sl)) || (tp > 0.0 && px >= entry * (1.0 + tp))
                    || (tr > 0.0 && px <= extreme * (1.0 - tr)) || lx[t];
            } else {
                if px < extreme {
                    extreme = px;
                }
                exit_now = (sl > 0.0 && px >= entry * (1.0 + sl)) || (tp > 0.0 && px <= entry * (1.0 - tp))
                    || (tr > 0.0 && px >= extreme * (1.0 + tr)) || sx[t];
            }
            if exit_now {
                pos = 0;
                size = 0.0;
            }
        } else {
            let side = if le[t] { 1 } else if se[t] { -1 } else { 0 };
            if side != 0 {
                let mut s = 0.0;
                if size_kind == 0 {
                    s = fraction;
                } else if size_kind == 1 {
                    s = 1.0 / nsym as f64;
                } else {
                    let v = if vol.is_empty() { NAN } else { vol[t] };
                    if fin(v) && v > 0.0 {
                        s = target_vol / (v * (ppy as f64).sqrt());
                        if s > max_lev {
                            s = max_lev;
                        }
                    }
                }
                if s > 0.0 {
                    pos = side;
                    size = s;
                    entry = px;
                    extreme = px;
                }
            }
        }
        out[t] = pos as f64 * size;
    }
    out
}
)RS";

// Input problems that main detects end in fail, with exit code 2, before run is called. Absent
// high or low columns fall back to close. width is the largest needed column index plus one, so
// columns 0, 1 and 5 require 6 cells. Line numbers add 2 because counting starts at 0 after the
// header. Each symbol must have exactly the first symbol's dates, since one bar index serves all
// of them. bad_close rejects closes that are not finite and positive, which also keeps zero out of
// return divisors. Weights print with {:?}, so 0 appears as 0.0.
const std::string_view kEntryText = R"RS(
fn fail(message: &str) -> ! {
    eprintln!("{}", message);
    std::process::exit(2)
}

fn trim(s: &str) -> &str {
    s.trim_matches(|c| c == ' ' || c == '\t' || c == '\r')
}

// A plain decimal number: sign, digits with at most one point, an optional
// exponent; no names (nan, inf), no underscores, nothing after it.
fn number(s: &str) -> Option<f64> {
    let b = s.as_bytes();
    let mut i = 0;
    let mut digits = 0;
    if i < b.len() && (b[i] == b'+' || b[i] == b'-') {
        i += 1;
    }
    while i < b.len() && b[i].is_ascii_digit() {
        i += 1;
        digits += 1;
    }
    if i < b.len() && b[i] == b'.' {
        i += 1;
        while i < b.len() && b[i].is_ascii_digit() {
            i += 1;
            digits += 1;
        }
    }
    if digits == 0 {
        return None;
    }
    if i < b.len() && (b[i] == b'e' || b[i] == b'E') {
        i += 1;
        if i < b.len() && (b[i] == b'+' || b[i] == b'-') {
            i += 1;
        }
        let mut exp = 0;
        while i < b.len() && b[i].is_ascii_digit() {
            i += 1;
            exp += 1;
        }
        if exp == 0 {
            return None;
        }
    }
    if i != b.len() {
        return None;
    }
    s.trim_start_matches('+').parse().ok()
}

// Rebalancing reads the year, month and day from these ten characters.
fn date_ok(d: &str) -> bool {
    let b = d.as_bytes();
    b.len() >= 10 && b[4] == b'-' && b[7] == b'-' && [0, 1, 2, 3, 5, 6, 8, 9].iter().all(|&i| b[i].is_ascii_digit())
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 2 {
        fail("usage: strategy bars.csv > positions.csv");
    }
    let text = match std::fs::read_to_string(&args[1]) {
        Ok(t) => t,
        Err(e) => fail(&format!("cannot open {}: {}", args[1], e)),
    };
    let mut lines = text.split('\n');
    let header = match lines.next() {
        Some(h) if !text.is_empty() => h,
        _ => fail("empty file"),
    };
    // The last of a repeated column name wins, as in the other exports.
    let mut col: HashMap<String, usize> = HashMap::new();
    for (i, name) in header.split(',').enumerate() {
        col.insert(trim(name).to_lowercase(), i);
    }
    let (c_date, c_sym, c_close) = match (col.get("date"), col.get("symbol"), col.get("close")) {
        (Some(&d), Some(&s), Some(&c)) => (d, s, c),
        _ => fail("missing column: date, symbol or close"),
    };
    let c_high = *col.get("high").unwrap_or(&c_close);
    let c_low = *col.get("low").unwrap_or(&c_close);
    let width = *[c_date, c_sym, c_close, c_high, c_low].iter().max().unwrap() + 1;
    let mut order: Vec<String> = Vec::new();
    let mut dates_of: HashMap<String, Vec<String>> = HashMap::new();
    let mut bars: Bars = HashMap::new();
    for (k, line) in lines.enumerate() {
        let line_no = k + 2;
        if trim(line).is_empty() {
            continue;
        }
        let f: Vec<&str> = line.split(',').map(trim).collect();
        if f.len() < width {
            fail(&format!("line {}: expected {} cells", line_no, width));
        }
        let sym = f[c_sym].to_string();
        if !dates_of.contains_key(&sym) {
            order.push(sym.clone());
        }
        let close = number(f[c_close]).unwrap_or_else(|| fail(&format!("line {}: close is not a number", line_no)));
        let high = number(f[c_high]).unwrap_or_else(|| fail(&format!("line {}: high is not a number", line_no)));
        let low = number(f[c_low]).unwrap_or_else(|| fail(&format!("line {}: low is not a number", line_no)));
        dates_of.entry(sym.clone()).or_insert_with(Vec::new).push(f[c_date].to_string());
        let s = bars.entry(sym).or_insert_with(|| Series { high: Vec::new(), low: Vec::new(), close: Vec::new() });
        s.high.push(high);
        s.low.push(low);
        s.close.push(close);
    }
    if order.is_empty() {
        fail("no rows");
    }
    let dates = dates_of[&order[0]].clone();
    for sym in &order {
        if dates_of[sym] != dates {
            fail(&format!("symbol {} is not aligned to the first symbol's dates", sym));
        }
    }
    for tk in DATA_TICKERS.iter() {
        let s = match bars.get(*tk) {
            Some(s) => s,
            None => fail(&format!("no bars for ticker {}", tk)),
        };
        let i = bad_close(&s.close);
        if i >= 0 {
            fail(&format!("ticker {} bar {} ({}): close must be a finite number > 0", tk, i, dates[i as usize]));
        }
    }
    if SLICES_DATES {
        for (t, d) in dates.iter().enumerate() {
            if !date_ok(d) {
                fail(&format!("bar {} ({}): dates must begin with YYYY-MM-DD", t, d));
            }
        }
    }
    let out = run(&dates, &bars);
    let stdout = io::stdout();
    let mut w = io::BufWriter::new(stdout.lock());
    let mut head = String::from("date");
    for tk in UNIVERSE.iter() {
        head.push(',');
        head.push_str(tk);
    }
    writeln!(w, "{}", head).unwrap();
    for (t, d) in dates.iter().enumerate() {
        let mut row = d.clone();
        for j in 0..UNIVERSE.len() {
            row.push_str(&format!(",{:?}", out[j][t]));
        }
        writeln!(w, "{}", row).unwrap();
    }
    w.flush().unwrap();
}
)RS";

}  // namespace qv::exporter::rust
