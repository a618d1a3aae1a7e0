"""Grading a cohort of 200 parameter sets x 2,520 daily returns: the lab's
validation report (probabilistic and deflated Sharpe, 1000 stationary-
bootstrap histories, the overfitting test over all 200 trials at S = 16,
Romano-Wolf against a benchmark, White's check over the cohort), then the
cohort checks (walk-forward, purged cross-validation over 66 splits,
parameter stability on a 10 x 20 grid, beats benchmark) in qv-validate
against the same computations written in numpy, side by side.

Usage (from the repo, after a build):
  build/python/bin/python3.11 bench/validate_cohort_bench.py [--repeat 3] [--build build]

numpy replays the bootstrap rows that the C++ side drew (their generation is
not timed on the numpy side), and the figures of both sides are printed so
that a reader sees they graded the same thing.
"""
import argparse
import itertools
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import DEFAULT_BUILD, best_of  # noqa: E402

T, N, SEED, BOOT, PARTS, PPY = 2520, 200, 20260101, 1000, 16, 252.0
NORMAL = statistics.NormalDist()


def cohort():
    rng = np.random.default_rng(7)
    market = rng.standard_t(4, T) * 0.008
    drift = rng.normal(0.00005, 0.0001, N)
    trials = drift + 0.5 * market[:, None] + rng.standard_t(5, (T, N)) * 0.009
    benchmark = market + rng.normal(0, 0.002, T)
    return trials, benchmark


def cdf(z):
    return 0.5 * math.erfc(-z / math.sqrt(2))


def sharpe_rows(x):
    """Per-period Sharpe of every row of x, with the flat-series guards."""
    m = x.mean(axis=-1)
    sd = np.sqrt(((x - m[..., None]) ** 2).sum(axis=-1) / (x.shape[-1] - 1))
    flat = (x == x[..., :1]).all(axis=-1) | (sd <= np.abs(m) * 1e-12)
    return np.where(flat, 0.0, m / np.where(flat, 1.0, sd))


def moments(r):
    n = len(r)
    d = r - r.mean()
    m2, m3, m4 = (d ** 2).mean(), (d ** 3).mean(), (d ** 4).mean()
    g = m3 / m2 ** 1.5 * math.sqrt((n - 1) * n) / (n - 2)
    k = 1 / (n - 2) / (n - 3) * ((n * n - 1) * m4 / m2 ** 2 - 3 * (n - 1) ** 2) + 3
    return float(sharpe_rows(r)), g, k


def psr(n, s, g, k, bar):
    f = 1 - s * g + s * s * (k - 1) / 4
    return cdf(math.sqrt(n - 1) * (s - bar) / math.sqrt(f))


def expected_max(n, v):
    gamma = 0.5772156649015329
    return math.sqrt(v) * ((1 - gamma) * NORMAL.inv_cdf(1 - 1 / n) + gamma * NORMAL.inv_cdf(1 - 1 / (n * math.e)))


def monte_carlo(r, rows):
    x = r[rows]
    sharpe = sharpe_rows(x) * math.sqrt(PPY)
    wealth = np.cumprod(1 + x, axis=1)
    peak = np.maximum(np.maximum.accumulate(wealth, axis=1), 1.0)
    dd = np.maximum((1 - wealth / peak).max(axis=1), 0.0)
    q = 0.025
    return (np.quantile(sharpe, [q, 1 - q]), np.quantile(dd, [q, 1 - q]), float((sharpe <= 0).mean()))


def pbo(trials):
    parts = PARTS
    while parts >= 3 and T // parts <= 3:
        parts -= 2
    length = T // parts
    start = T - parts * length
    blocks = trials[start:].reshape(parts, length, N).transpose(2, 0, 1)  # N x S x L
    means = blocks.mean(axis=2)
    m2 = ((blocks - means[..., None]) ** 2).sum(axis=2)
    lo, hi = blocks.min(axis=2), blocks.max(axis=2)
    chosen = np.array(list(itertools.combinations(range(parts), parts // 2)))
    rest = np.array([[b for b in range(parts) if b not in c] for c in chosen])
    k = parts // 2

    def score(sel):
        w = means[:, sel].sum(axis=2) / k
        c = (m2[:, sel] + (means[:, sel] - w[..., None]) ** 2 * length).sum(axis=2)
        d = c / (k * length - 1)
        sd = np.sqrt(np.maximum(d, 0))
        zero = (d < 0) | (lo[:, sel].min(axis=2) == hi[:, sel].max(axis=2)) | (sd <= np.abs(w) * 1e-12)
        return np.where(zero, 0.0, w / np.where(zero, 1.0, sd))  # N x combinations

    is_s, oos_s = score(chosen), score(rest)
    best = is_s.argmax(axis=0)
    cols = np.arange(len(chosen))
    o = oos_s[best, cols]
    below = (oos_s < o).sum(axis=0)
    equal = (oos_s == o).sum(axis=0)
    omega = ((equal + 1) * 0.5 + below) / (N + 1)
    logits = np.log(omega / (1 - omega))
    return float((logits <= 0).mean()), float((o < 0).mean())


def romano_wolf_one(e, rows):
    r = math.sqrt(T)
    m = e.mean()
    t = r * m / e.std(ddof=1)
    x = e[rows]
    mb = x.mean(axis=1)
    sb = np.sqrt(((x - mb[:, None]) ** 2).sum(axis=1) / (T - 1))
    star = r * (mb - m) / sb
    return (int((star >= t).sum()) + 1) / (len(rows) + 1)


def white(excess, rows, chunk=25):
    r = math.sqrt(T)
    m = excess.mean(axis=0)
    observed = r * m.max()
    count = 0
    for a in range(0, len(rows), chunk):
        mb = excess[rows[a:a + chunk]].mean(axis=1)  # chunk x N
        count += int(((r * (mb - m)).max(axis=1) >= observed).sum())
    return (count + 1) / (len(rows) + 1)


def numpy_report(trials, benchmark, run, rows):
    r = trials[:, run]
    s, g, k = moments(r)
    out = {"psr": psr(T, s, g, k, 0.0)}
    (lo, hi), dd, _ = monte_carlo(r, rows)
    out["mc_sharpe_ci"], out["mc_max_drawdown_ci"] = [float(lo), float(hi)], [float(v) for v in dd]
    sharpes = sharpe_rows(trials.T)
    out["dsr"] = psr(T, s, g, k, expected_max(N, float(np.var(sharpes, ddof=1))))
    out["pbo"], out["pbo_prob_oos_loss"] = pbo(trials)
    out["benchmark_pvalue"] = romano_wolf_one(r - benchmark, rows)
    out["reality_check_pvalue"] = white(trials - benchmark[:, None], rows)
    return out


def best_columns(trials, train_sets):
    """The first column with the best training Sharpe, for each set of training rows."""
    return [int(np.argmax(sharpe_rows(trials[rows].T))) for rows in train_sets]


def walk_forward(trials):
    s = T // 10
    windows = []
    start = 0
    while start + 5 * s + 1 + s <= T:
        windows.append((np.arange(start, start + 5 * s), np.arange(start + 5 * s + 1, start + 6 * s + 1)))
        start += s
    chosen = best_columns(trials, [w[0] for w in windows])
    is_ = np.mean([sharpe_rows(trials[w[0], c]) for w, c in zip(windows, chosen)])
    oos = np.mean([sharpe_rows(trials[w[1], c]) for w, c in zip(windows, chosen)])
    return float(oos / is_) if is_ > 0 else float("nan")


def cpcv(trials):
    groups = np.array_split(np.arange(T), 12)
    embargo = -(-T // 100)
    sets = list(itertools.combinations(range(12), 2))
    trains, tests = [], []
    for chosen in sets:
        keep = np.ones(T, dtype=bool)
        for g in chosen:
            keep[groups[g]] = False
            end = groups[g][-1]
            keep[end + 1:end + 1 + embargo] = False
        trains.append(np.flatnonzero(keep))
        tests.append(np.concatenate([groups[g] for g in chosen]))
    best = best_columns(trials, trains)
    paths = np.empty((11, T))
    seen = [0] * 12
    for s_, chosen in enumerate(sets):
        for g in chosen:
            paths[seen[g], groups[g]] = trials[groups[g], best[s_]]
            seen[g] += 1
    return float((math.sqrt(T) * sharpe_rows(paths) > 2).mean())


def stability(trials, run):
    fast, slow = divmod(run, 20)
    scores = sharpe_rows(trials.T) * math.sqrt(PPY)
    near = [f * 20 + w for f in range(max(0, fast - 1), min(10, fast + 2))
            for w in range(max(0, slow - 1), min(20, slow + 2)) if (f, w) != (fast, slow)]
    own = scores[run]
    return float((scores[near] >= own * 0.8).mean())


def numpy_checks(trials, benchmark, run, rows):
    return {"walk_forward_ratio": walk_forward(trials), "cpcv_fraction": cpcv(trials),
            "stability": stability(trials, run),
            "beats_benchmark_p": romano_wolf_one(trials[:, run] - benchmark, rows)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    args = ap.parse_args()
    trials, benchmark = cohort()
    run = int(np.argmax(sharpe_rows(trials.T)))
    with tempfile.TemporaryDirectory() as tmp:
        data, rows_file = os.path.join(tmp, "cohort.f64"), os.path.join(tmp, "rows.u32")
        np.concatenate([trials.ravel(), benchmark]).astype("<f8").tofile(data)
        done = subprocess.run([os.path.join(args.build, "bench", "validate-cohort"), data, str(T), str(N), str(run),
                               str(SEED), str(args.repeat), rows_file], check=True, capture_output=True, text=True)
        ours = json.loads(done.stdout)
        rows = np.fromfile(rows_file, dtype="<u4").astype(np.intp).reshape(BOOT, T)

    theirs = {}

    def grade():
        theirs.update(numpy_report(trials, benchmark, run, rows))

    numpy_s = best_of(grade, args.repeat)

    def check():
        theirs.update(numpy_checks(trials, benchmark, run, rows))

    numpy_checks_s = best_of(check, args.repeat)
    print(f"cohort: {N} parameter sets x {T} returns, {BOOT} bootstrap histories, PBO at S={PARTS}")
    print(f"{'figure':<22}{'qv-validate':>44}{'numpy':>44}")
    for key in ("psr", "dsr", "mc_sharpe_ci", "mc_max_drawdown_ci", "pbo", "pbo_prob_oos_loss",
                "benchmark_pvalue", "reality_check_pvalue"):
        print(f"{key:<22}{json.dumps(ours[key]):>44}{json.dumps(theirs[key]):>44}")
    print(f"qv-validate: {ours['seconds'] * 1e3:9.1f} ms")
    print(f"numpy:       {numpy_s * 1e3:9.1f} ms")
    print(f"ratio:       {numpy_s / ours['seconds']:9.1f}x faster than numpy")
    print("cohort checks: walk-forward, purged CV (66 splits), parameter stability, beats benchmark")
    for key in ("walk_forward_ratio", "cpcv_fraction", "stability", "beats_benchmark_p"):
        print(f"{key:<22}{json.dumps(ours[key]):>44}{json.dumps(theirs[key]):>44}")
    print(f"qv-validate: {ours['checks_seconds'] * 1e3:9.1f} ms")
    print(f"numpy:       {numpy_checks_s * 1e3:9.1f} ms")
    print(f"ratio:       {numpy_checks_s / ours['checks_seconds']:9.1f}x faster than numpy")


if __name__ == "__main__":
    main()
