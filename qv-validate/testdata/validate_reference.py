"""Reference computations for the statistics library's tests, written plainly
from the statistics' definitions and run in the test-only environment (numpy,
scipy, statsmodels). A test sends one JSON request on standard input,
{"op": name, ...}, with floats as float.hex() texts, and reads the answer:
whitespace-separated tokens, floats again as float.hex().

The resampling statistics re-implement the generator (ChaCha20 keyed by PCG32
steps, the stationary scheme) and recompute every resampled history by
gathering the values themselves, not from summaries, so that agreement is
evidence and not a copy.
"""

import itertools
import json
import math
import sys

import numpy as np


def scipy_stats():
    # Imported on first use: the resampling references need numpy only.
    from scipy import stats
    return stats

MASK64 = (1 << 64) - 1
MASK32 = (1 << 32) - 1


def floats(xs):
    return [float.fromhex(x) for x in xs]


def matrix(rows):
    return [floats(r) for r in rows]


# --- the seeded generator ---------------------------------------------------

def rotl32(v, c):
    return ((v << c) | (v >> (32 - c))) & MASK32


def chacha_block(key, counter):
    s = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + list(key) + [
        counter & MASK32, counter >> 32, 0, 0]
    x = list(s)

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & MASK32; x[d] = rotl32(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & MASK32; x[b] = rotl32(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & MASK32; x[d] = rotl32(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & MASK32; x[b] = rotl32(x[b] ^ x[c], 7)

    for _ in range(10):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return [(x[i] + s[i]) & MASK32 for i in range(16)]


def pcg32_key(seed):
    key, x = [], seed
    for _ in range(8):
        x = (x * 6364136223846793005 + 11634580027462260723) & MASK64
        xorshifted = (((x >> 18) ^ x) >> 27) & MASK32
        rot = x >> 59
        key.append(((xorshifted >> rot) | (xorshifted << ((32 - rot) % 32))) & MASK32)
    return key


class Stream:
    def __init__(self, key):
        self.key, self.counter, self.words = key, 0, []

    def next_u64(self):
        if not self.words:
            self.words = chacha_block(self.key, self.counter)
            self.counter += 1
        lo, hi = self.words[0], self.words[1]
        self.words = self.words[2:]
        return lo | (hi << 32)


class Rows:
    """The stationary bootstrap's rows of indices."""

    def __init__(self, n, seed):
        self.n, self.stream = n, Stream(pcg32_key(seed))

    def index(self):
        n = self.n
        zone = ((1 << 64) - n) % n
        while True:
            product = self.stream.next_u64() * n
            if product & MASK64 >= zone:
                return product >> 64

    def uniform(self):
        return (self.stream.next_u64() >> 11) * 2.0 ** -53

    def row(self):
        out = [self.index()]
        for _ in range(self.n - 1):
            out.append(self.index() if self.uniform() < 0.1 else (out[-1] + 1) % self.n)
        return out


def draw_rows(req, n):
    if "given" in req:
        return req["given"]
    gen = Rows(n, req["seed"])
    return [gen.row() for _ in range(req["n_boot"])]


# --- statistics --------------------------------------------------------------

def sharpe(x):
    x = np.asarray(x, dtype=float)
    m, v = x.mean(), x.var(ddof=1)
    if np.all(x == x[0]) or not v >= 0:
        return 0.0
    s = math.sqrt(v)
    return 0.0 if s <= abs(m) * 1e-12 else m / s


def max_drawdown(x):
    wealth = np.cumprod(1 + np.asarray(x))
    peak = np.maximum.accumulate(np.concatenate([[1.0], wealth]))[1:]
    return max(0.0, float(np.max(1 - wealth / peak)))


def growth(x, years):
    g = float(np.prod(1 + np.asarray(x)))
    return -1.0 if g <= 0 else g ** (1 / years) - 1


def moments(x):
    x = np.asarray(x)
    return [sharpe(x), scipy_stats().skew(x, bias=False), scipy_stats().kurtosis(x, fisher=False, bias=False)]


def op_moments(req):
    return [v for x in matrix(req["series"]) for v in moments(x)]


def op_normal(req):
    return [scipy_stats().norm.cdf(z) for z in floats(req["z"])] + [scipy_stats().norm.ppf(p) for p in floats(req["p"])]


def op_expected_max(req):
    n, v, mu = req["n"], float.fromhex(req["v"]), float.fromhex(req["mu"])
    g = 0.5772156649015329
    q = scipy_stats().norm.ppf
    return [mu + math.sqrt(v) * ((1 - g) * q(1 - 1 / n) + g * q(1 - 1 / (n * math.e)))]


def psr(n, s, g, k, bar):
    f = 1 - s * g + s * s * (k - 1) / 4
    return scipy_stats().norm.cdf(math.sqrt(n - 1) * (s - bar) / math.sqrt(f))


def op_sharpe_family(req):
    x = np.array(floats(req["x"]))
    n = len(x)
    s, g, k = moments(x)
    out = [psr(n, s, g, k, 0.0)]
    sharpes = [sharpe(c) for c in np.array(matrix(req["trials"])).T]
    v = np.var(sharpes, ddof=1)
    bar = op_expected_max({"n": req["n_trials"], "v": float(v).hex(), "mu": (0.0).hex()})[0]
    out += [bar, psr(n, s, g, k, bar)]
    f = 1 - s * g + s * s * (k - 1) / 4
    out.append(1 + f * (scipy_stats().norm.ppf(0.95) / s) ** 2)
    return out


def op_se_and_rho(req):
    x = np.array(floats(req["x"]))
    n = len(x)
    d = x - x.mean()
    h = float(np.sum(d * d))
    rho = float(np.clip(np.sum(d[:-1] * d[1:]) / np.sum(d[:-1] ** 2), -0.97, 0.97))
    e = d[1:] - rho * d[:-1]
    lags = min(n - 1, math.floor(4 * (n / 100) ** (2 / 9)), n - 2)
    # statsmodels' Newey-West kernel: sum of Bartlett-weighted autocovariances.
    from statsmodels.stats import sandwich_covariance
    o = float(sandwich_covariance.S_hac_simple(e[:, None], nlags=lags)[0, 0])
    se = math.sqrt(o / (n - 1) / (1 - rho) ** 2 / (h / n) / n)
    return [max(se, 1 / math.sqrt(n - 1)), rho]


def op_quantile(req):
    x = np.array(floats(req["x"]))
    return [float(np.quantile(x, q, method="linear")) for q in floats(req["q"])]


def op_rows(req):
    gen = Rows(req["n"], req["seed"])
    return [i for _ in range(req["count"]) for i in gen.row()]


def op_chacha(req):
    stream = Stream([int(w) for w in req["key"]] if "key" in req else pcg32_key(req["seed"]))
    return [stream.next_u64() for _ in range(req["count"])]


def op_monte_carlo(req):
    x = np.array(floats(req["x"]))
    p = float.fromhex(req["periods"])
    out = []
    for row in draw_rows(req, len(x)):
        h = x[row]
        out += [sharpe(h) * math.sqrt(p), max_drawdown(h), growth(h, len(h) / p)]
    return out


def op_pbo(req):
    cols = np.array(matrix(req["rows"])).T
    n_trials, t = cols.shape
    parts = req["parts"]
    length = t // parts
    start = t - parts * length
    blocks = [cols[:, start + b * length:start + (b + 1) * length] for b in range(parts)]
    logits, is_best, oos_best = [], [], []
    for chosen in itertools.combinations(range(parts), parts // 2):
        rest = [b for b in range(parts) if b not in chosen]
        ins = np.concatenate([blocks[b] for b in chosen], axis=1)
        outs = np.concatenate([blocks[b] for b in rest], axis=1)
        is_scores = [sharpe(c) for c in ins]
        oos_scores = [sharpe(c) for c in outs]
        best = int(np.argmax(is_scores))
        o = oos_scores[best]
        below = sum(v < o for v in oos_scores)
        equal = sum(v == o for v in oos_scores)
        w = ((equal + 1) * 0.5 + below) / (n_trials + 1)
        logits.append(math.log(w / (1 - w)))
        is_best.append(is_scores[best])
        oos_best.append(o)
    pbo = sum(l <= 0 for l in logits) / len(logits)
    if max(is_best) > min(is_best):
        slope, intercept = np.polyfit(is_best, oos_best, 1)
    else:
        slope, intercept = 0.0, float(np.mean(oos_best))
    loss = sum(v < 0 for v in oos_best) / len(logits)
    return [pbo, float(slope), float(intercept), loss, len(logits)] + logits


def guarded_sd(x):
    x = np.asarray(x)
    m = x.mean()
    v = x.var(ddof=1)
    s = math.sqrt(v) if v >= 0 else float("nan")
    if np.all(x == x[0]) or not v >= 0 or s <= abs(m) * 1e-12:
        return math.inf
    return s


def op_white(req):
    cols = np.array(matrix(req["rows"])).T
    t = cols.shape[1]
    r = math.sqrt(t)
    means = cols.mean(axis=1)
    observed = r * means.max()
    rows = draw_rows(req, t)
    count = sum(max(r * (cols[:, row].mean(axis=1) - means)) >= observed for row in rows)
    return [(count + 1) / (len(rows) + 1)]


def op_romano_wolf(req):
    cols = np.array(matrix(req["rows"])).T
    n, t = cols.shape
    r = math.sqrt(t)
    means = [c.mean() for c in cols]
    tstat = [r * means[j] / guarded_sd(cols[j]) for j in range(n)]
    rows = draw_rows(req, t)
    star = [[r * (cols[j][row].mean() - means[j]) / guarded_sd(cols[j][row]) for j in range(n)] for row in rows]
    order = sorted(range(n), key=lambda j: -tstat[j])
    out, running = [0.0] * n, 0.0
    for k, j in enumerate(order):
        count = sum(max(draw[i] for i in order[k:]) >= tstat[j] for draw in star)
        running = max(running, (count + 1) / (len(rows) + 1))
        out[j] = running
    return out


def splitmix(seed):
    state = seed
    while True:
        state = (state + 0x9E3779B97F4A7C15) & MASK64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        yield ((z ^ (z >> 31)) >> 11) * 2.0 ** -53 + 2.0 ** -54


def op_e_own(req):
    units = []
    for s in matrix(req["series"]):
        d = np.array(s) - np.mean(s)
        norm = math.sqrt(float(np.sum(d * d)))
        if s and norm and math.isfinite(norm) and (not units or len(s) == len(units[0])):
            units.append(d / norm)
    others = req["others"]
    normals, uniforms = splitmix(12345), splitmix(54321)
    total = 0.0
    for _ in range(500):
        z = []
        for _ in range(len(units[0]) if units else 0):
            u1, u2 = next(normals), next(normals)
            z.append(math.sqrt(-2 * math.log(u1)) * math.cos(2 * math.pi * u2))
        best = max([float(sum(a * b for a, b in zip(u, z))) for u in units], default=-math.inf)
        if others:
            best = max(best, scipy_stats().norm.ppf(next(uniforms) ** (1 / others)))
        total += best
    return [total / 500]


# --- cohort splits and checks ------------------------------------------------

def cpcv_groups(n, g):
    base, extra = divmod(n, g)
    bounds, start = [], 0
    for i in range(g):
        size = base + (1 if i < extra else 0)
        bounds.append(list(range(start, start + size)))
        start += size
    return bounds


def cpcv_splits(n, g, k, embargo, label_end=None):
    groups = cpcv_groups(n, g)
    ends = label_end if label_end is not None else list(range(n))
    for test_groups in itertools.combinations(range(g), k):
        test = [r for t in test_groups for r in groups[t]]
        removed = set(test)
        rows = sorted(test)
        runs = []
        for r in rows:
            if runs and runs[-1][1] == r - 1:
                runs[-1][1] = r
            else:
                runs.append([r, r])
        for h, l in runs:
            horizon = max(ends[h:l + 1])
            removed |= {m for m in range(n) if m <= horizon and ends[m] >= h}
            removed |= set(range(horizon + 1, min(n, horizon + embargo + 1)))
        train = [m for m in range(n) if m not in removed]
        yield list(test_groups), train, test


def op_cpcv_splits(req):
    out = []
    for groups, train, test in cpcv_splits(req["n"], req["groups"], req["test_groups"], req["embargo"],
                                           req.get("label_end")):
        for part in (groups, train, test):
            out += [len(part)] + part
    return out


def cpcv_paths(n, g, k, predictions):
    groups = cpcv_groups(n, g)
    sets = list(itertools.combinations(range(g), k))
    tested = {i: [s for s, ts in enumerate(sets) if i in ts] for i in range(g)}
    paths = np.full((math.comb(g - 1, k - 1), n), np.nan)
    for j in range(len(paths)):
        for i in range(g):
            s = tested[i][j]
            offset = sum(len(groups[t]) for t in sets[s] if t < i)
            paths[j, groups[i]] = np.asarray(predictions[s][offset:offset + len(groups[i])])
    return paths


def op_cpcv_paths(req):
    preds = [floats(p) for p in req["predictions"]]
    return [float(v) for v in cpcv_paths(req["n"], req["groups"], req["test_groups"], preds).ravel()]


def best_column(cohort, rows):
    scores = [sharpe(cohort[rows, c]) for c in range(cohort.shape[1])]
    return int(np.argmax(scores))


def op_cpcv_check(req):
    cohort = np.asarray(matrix(req["cohort"]))
    t = len(cohort)
    preds = []
    for _, train, test in cpcv_splits(t, 12, 2, -(-t // 100)):
        preds.append(cohort[test, best_column(cohort, train)])
    sharpes = [sharpe(p) for p in cpcv_paths(t, 12, 2, preds)]
    good = sum(1 for s in sharpes if math.sqrt(t) * s > 2)
    annual = np.median(np.asarray(sharpes) * math.sqrt(req["periods_per_year"]))
    return [good, good / len(sharpes), float(annual)]


def walk_windows(n, a, b, expanding, step, gap):
    out, r = [], 0
    while r + a + gap + b <= n:
        out.append((list(range(0 if expanding else r, r + a)), list(range(r + a + gap, r + a + gap + b))))
        r += step or b
    return out


def op_walk_windows(req):
    out = []
    for train, test in walk_windows(req["n"], req["train"], req["test"], req["expanding"], req["step"], req["gap"]):
        out += [len(train)] + train + [len(test)] + test
    return out


def op_walk_forward(req):
    cohort = np.asarray(matrix(req["cohort"]))
    t = len(cohort)
    s = t // 10
    is_, oos, stitched, chosen = [], [], [], []
    for train, test in walk_windows(t, 5 * s, s, False, s, 1):
        c = best_column(cohort, train)
        chosen.append(c)
        is_.append(sharpe(cohort[train, c]))
        oos.append(sharpe(cohort[test, c]))
        stitched += list(cohort[test, c])
    whole = sharpe(stitched)
    return [float(np.mean(is_)), float(np.mean(oos)), whole, math.sqrt(len(stitched)) * whole] + chosen


# --- calm test ---------------------------------------------------------------

def sigma_rob(v):
    v = np.asarray(v)
    med = np.median(v)
    mad = np.median(np.abs(v - med))
    return 1.4826 * mad if mad > 0 else 1.2533 * float(np.mean(np.abs(v - med)))


def op_calm_numbers(req):
    v = np.asarray(floats(req["values"]))
    q = req["q"]
    sums = np.convolve(v, np.ones(q), mode="valid")
    ratio = float(np.var(sums, ddof=1) / (q * np.var(v, ddof=1)))
    starts = sorted(set(range(0, len(v) - 167, 21)) | {len(v) - 168})
    rolling = min(sigma_rob(v[s:s + 168]) for s in starts)
    return [float(np.median(v)), sigma_rob(v), ratio, rolling]


# --- confirmation scoring ----------------------------------------------------

def op_confirm_numbers(req):
    leg = floats(req["leg"])
    x = np.asarray(leg)
    sharpe_ = float(x.mean() / x.std(ddof=1))
    se, rho = op_se_and_rho({"x": req["leg"]})
    trials = req["n_seen"] + 1
    m = 0.0 if trials == 1 else op_expected_max({"n": trials, "v": (se * se).hex(), "mu": (0.0).hex()})[0]
    z = (sharpe_ - m) / se
    df = max((1 - rho) * req["held_bars"] / (1 + rho), 29.0)
    t = scipy_stats().t
    return [sharpe_, se, m, z, df, float(t.ppf(1 - req["level"], df)), float(t.ppf(1 - req["promising_level"], df))]


def main():
    req = json.load(sys.stdin)
    out = globals()["op_" + req["op"]](req)
    print(" ".join(v.hex() if isinstance(v, float) else str(int(v)) for v in map(
        lambda v: float(v) if isinstance(v, (float, np.floating)) else v, out)))


if __name__ == "__main__":
    main()
