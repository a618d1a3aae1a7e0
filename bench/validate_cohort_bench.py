"""Grading a cohort of 200 parameter sets x 2,520 daily returns as
validate.report does: the lab grade (the luck bar from 500 Monte Carlo rounds
of the 200 sibling trials, the serial correction, the overfitting test), the
validation report (probabilistic and deflated Sharpe, 1000 stationary-
bootstrap histories, the overfitting test over all 200 trials at S = 16,
Romano-Wolf against a benchmark, White's check over the cohort), then the
cohort checks (walk-forward, purged cross-validation over 66 splits,
parameter stability on a 10 x 20 grid, beats benchmark) in qv-validate
against the same computations written in numpy, side by side.

Usage (from the repo, after a build):
  build/python/bin/python3.11 bench/validate_cohort_bench.py [--repeat 3] [--build build]

numpy replays the bootstrap rows that the C++ side drew (their generation is
not timed on the numpy side) and draws the grade's Monte Carlo normals from
the same SplitMix64 streams, vectorised (timed); the figures of both sides
are printed so that a reader sees they graded the same thing. The two sides
alternate, each REPEAT times (the C++ side twice in its process, so that one
run is warm as numpy's are), and the best of each is kept; numpy runs on
one BLAS thread unless OPENBLAS_NUM_THREADS says otherwise.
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

# numpy on one thread: on a shared machine its threaded BLAS is slower on
# these small products, and one thread is the reference the targets name.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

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
    """CSCV on block moments: every half of the blocks scored at once by
    products with a 0/1 matrix of the halves (in lexicographic order, so the
    complement of half i is half C - 1 - i). Answers the PBO, the share of
    out-of-sample losses and the slope of out-of-sample on in-sample Sharpe."""
    t, n = trials.shape
    parts = PARTS
    while parts >= 3 and t // parts <= 3:
        parts -= 2
    length = t // parts
    start = t - parts * length
    blocks = trials[start:].reshape(parts, length, n)  # S x L x N
    means = blocks.mean(axis=1)
    m2 = ((blocks - means[:, None]) ** 2).sum(axis=1)
    lo, hi = blocks.min(axis=1), blocks.max(axis=1)
    k = parts // 2
    chosen = np.array(list(itertools.combinations(range(parts), k)))
    halves = np.zeros((len(chosen), parts))
    halves[np.arange(len(chosen))[:, None], chosen] = 1
    w = halves @ means / k  # C x N
    c = halves @ m2 + length * (halves @ (means * means) - k * w * w)
    d = c / (k * length - 1)
    sd = np.sqrt(np.maximum(d, 0))
    flat = (halves @ (hi > lo)) == 0  # every chosen block flat: are they one value?
    for h, n in np.argwhere(flat):
        flat[h, n] = lo[chosen[h], n].min() == hi[chosen[h], n].max()
    zero = (d < 0) | flat | (sd <= np.abs(w) * 1e-12)
    is_s = np.where(zero, 0.0, w / np.where(zero, 1.0, sd))
    oos_s = is_s[::-1]
    best = is_s.argmax(axis=1)
    o = oos_s[np.arange(len(chosen)), best]
    below = (oos_s < o[:, None]).sum(axis=1)
    equal = (oos_s == o[:, None]).sum(axis=1)
    omega = ((equal + 1) * 0.5 + below) / (n + 1)
    logits = np.log(omega / (1 - omega))
    i = is_s[np.arange(len(chosen)), best]
    slope = float(np.polyfit(i, o, 1)[0]) if i.max() > i.min() else 0.0
    return float((logits <= 0).mean()), float((o < 0).mean()), slope


def splitmix_uniforms(seed, count):
    """The first `count` open uniforms of SplitMix64 seeded with `seed`."""
    with np.errstate(over="ignore"):
        z = np.uint64(seed) + (np.arange(1, count + 1, dtype=np.uint64) * np.uint64(0x9E3779B97F4A7C15))
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    return ((z >> np.uint64(11)).astype(np.float64) + 0.5) * 2.0 ** -53


def e_own(series, rounds=500):
    """Expected maximum z-score of the trials as correlated as their returns:
    Box-Muller normals (round r from output 2 T r of the stream of 12345)."""
    d = series - series.mean(axis=1, keepdims=True)
    units = d / np.sqrt((d * d).sum(axis=1, keepdims=True))
    t = series.shape[1]
    u = splitmix_uniforms(12345, 2 * t * rounds).reshape(rounds, t, 2)
    z = np.sqrt(-2 * np.log(u[..., 0])) * np.cos(2 * math.pi * u[..., 1])
    return float((z @ units.T).max(axis=1).mean())


def hac_factor(r):
    n = len(r)
    d = r - r.mean()
    h = d @ d
    rho = min(max((d[:-1] @ d[1:]) / (d[:-1] @ d[:-1]), -0.97), 0.97)
    e = d[1:] - rho * d[:-1]
    o = e @ e
    bandwidth = min(n - 1, math.floor(4 * (n / 100) ** (2 / 9)), n - 2)
    for i in range(1, bandwidth + 1):
        o += 2 * (1 - i / (bandwidth + 1)) * (e[:-i] @ e[i:])
    se = max(math.sqrt(o / (n - 1) / (1 - rho) ** 2 / (h / n) / n), 1 / math.sqrt(n - 1))
    return max(math.sqrt(n - 1) * se, 1.0)


def numpy_grade(trials, run, prob_oos_loss, own_trials=None, n_trials=N):
    """The lab grade with every option on and no benchmark; its overfitting
    test is the report's, computed once. The luck bar's trials are
    `own_trials` (T x M) when given, else `trials`."""
    r = trials[:, run]
    sharpes = sharpe_rows(trials.T)
    variance = max(float(np.var(sharpes, ddof=1)), 1 / (T - 1))
    out = {"sr_variance": variance, "e_own": e_own((trials if own_trials is None else own_trials).T)}
    own = out["e_own"] * math.sqrt(variance * (T - 1))
    count = 0.85 * expected_max(n_trials, 1.0)
    out["luck_ceiling"] = max(own, count) / math.sqrt(T - 1)
    out["hac_factor"] = hac_factor(r)
    s, g, k = moments(r)
    z = (s - out["luck_ceiling"]) * math.sqrt(T - 1) / (out["hac_factor"] * math.sqrt(1 - s * g + s * s * (k - 1) / 4))
    out["dsr_f"] = cdf(z)
    out["grade_prob_oos_loss"] = prob_oos_loss
    return out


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
    out["pbo"], out["pbo_prob_oos_loss"], _ = pbo(trials)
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
    theirs = {}
    numpy_grade_s = numpy_s = numpy_checks_s = float("inf")
    best = {}
    with tempfile.TemporaryDirectory() as tmp:
        data, rows_file = os.path.join(tmp, "cohort.f64"), os.path.join(tmp, "rows.u32")
        np.concatenate([trials.ravel(), benchmark]).astype("<f8").tofile(data)
        for _ in range(args.repeat):
            done = subprocess.run([os.path.join(args.build, "bench", "validate-cohort"), data, str(T), str(N), str(run),
                                   str(SEED), "2", rows_file], check=True, capture_output=True, text=True)
            ours = json.loads(done.stdout)
            for key in ("grade_seconds", "seconds", "checks_seconds"):
                best[key] = min(best.get(key, float("inf")), ours[key])
            rows = np.fromfile(rows_file, dtype="<u4").astype(np.intp).reshape(BOOT, T)
            numpy_s = min(numpy_s, best_of(lambda: theirs.update(numpy_report(trials, benchmark, run, rows)), 1))
            numpy_grade_s = min(numpy_grade_s, best_of(
                lambda: theirs.update(numpy_grade(trials, run, theirs["pbo_prob_oos_loss"])), 1))
            numpy_checks_s = min(numpy_checks_s,
                                 best_of(lambda: theirs.update(numpy_checks(trials, benchmark, run, rows)), 1))
    ours.update(best)

    def side_by_side(keys):
        for key in keys:
            print(f"{key:<22}{json.dumps(ours[key]):>44}{json.dumps(theirs[key]):>44}")

    def times(ours_s, numpy_s):
        print(f"qv-validate: {ours_s * 1e3:9.1f} ms")
        print(f"numpy:       {numpy_s * 1e3:9.1f} ms")
        print(f"ratio:       {numpy_s / ours_s:9.1f}x faster than numpy")

    print(f"cohort: {N} parameter sets x {T} returns, {BOOT} bootstrap histories, PBO at S={PARTS}")
    print(f"{'figure':<22}{'qv-validate':>44}{'numpy':>44}")
    print("the grade: luck bar from 500 rounds over the 200 trials, serial correction (numpy: PBO from the report)")
    side_by_side(("e_own", "sr_variance", "luck_ceiling", "hac_factor", "dsr_f", "grade_prob_oos_loss"))
    times(ours["grade_seconds"], numpy_grade_s)
    print("the report")
    side_by_side(("psr", "dsr", "mc_sharpe_ci", "mc_max_drawdown_ci", "pbo", "pbo_prob_oos_loss",
                  "benchmark_pvalue", "reality_check_pvalue"))
    times(ours["seconds"], numpy_s)
    print("validate.report's numbers: the grade and the report")
    times(ours["grade_seconds"] + ours["seconds"], numpy_grade_s + numpy_s)
    print("cohort checks: walk-forward, purged CV (66 splits), parameter stability, beats benchmark")
    side_by_side(("walk_forward_ratio", "cpcv_fraction", "stability", "beats_benchmark_p"))
    times(ours["checks_seconds"], numpy_checks_s)


if __name__ == "__main__":
    main()
