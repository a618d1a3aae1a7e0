"""validate.report's numbers as a user would compute them with numpy: read
the project's journal lines and the returns files of the run, its strategy's
parameter sets (the cohort) and every trial on its data file (the search),
then the same formulas as qv-validate (bench/validate_cohort_bench.py's):
the report (Sharpe, growth, drawdown, probabilistic Sharpe, track record,
1,000 stationary-bootstrap histories, PBO at 16 blocks over the search), the
grade (the luck bar from 500 rounds over the search, the spread of the
cohort's Sharpes, the serial correction, the cohort's out-of-sample losses)
and the search rows (walk-forward, purged CV). The bootstrap draws numpy's
own rows (a user has not the engine's generator), so its three figures agree
with the engine's to the bootstrap's spread, the rest to rounding.
"""
import json
import math
import os

import numpy as np
import pyarrow.parquet as pq

import validate_cohort_bench as vc

BOOT, RESTART = 1000, 0.1

# Figure name -> (where in the engine's reply, how close two sides must be:
# None to rounding, else an absolute bound for the bootstrap's figures).
FIGURES = {
    "sharpe": (("report", "numbers", "sharpe"), None),
    "cagr": (("report", "numbers", "cagr"), None),
    "max_drawdown": (("report", "numbers", "max_drawdown"), None),
    "psr": (("report", "numbers", "psr"), None),
    "min_track_record": (("report", "numbers", "min_track_record"), None),
    "dsr": (("report", "numbers", "dsr"), None),
    "pbo": (("report", "numbers", "pbo"), None),
    "pbo_degradation_slope": (("report", "numbers", "pbo_degradation_slope"), None),
    "pbo_prob_oos_loss": (("report", "numbers", "pbo_prob_oos_loss"), None),
    "mc_sharpe_ci": (("report", "numbers", "mc_sharpe_ci"), 0.15),
    "mc_prob_sharpe_below_0": (("report", "numbers", "mc_prob_sharpe_below_0"), 0.03),
    "mc_max_drawdown_ci": (("report", "numbers", "mc_max_drawdown_ci"), 0.05),
    "sr_variance": (("grade", "sr_variance"), None),
    "luck_ceiling": (("grade", "luck_ceiling"), None),
    "hac_factor": (("grade", "hac_factor"), None),
    "dsr_f": (("grade", "dsr_f"), None),
    "grade_prob_oos_loss": (("grade", "prob_oos_loss"), None),
    "walk_forward_ratio": (("checks", "Walk-forward"), None),
    "cpcv_fraction": (("checks", "Purged CV (CPCV)"), None),
}


def read_trials(root, run_id):
    """The run's returns and the T x N matrices of its cohort and its search,
    from the journal's run lines and returns files."""
    folder = os.path.join(root, ".quorvel", "journal")
    with open(os.path.join(folder, "journal.jsonl")) as f:
        runs = [line for line in map(json.loads, f) if "ret" in line and "file" in line]
    own = next(r for r in runs if r["run_id"] == run_id)
    search = [r for r in runs if r.get("data_fingerprint") == own["data_fingerprint"]]
    series = {r["run_id"]: pq.read_table(os.path.join(folder, "returns", r["run_id"] + ".parquet"),
                                         columns=["r"]).column(0).to_numpy() for r in search}
    cohort = [r for r in search if r["file"] == own["file"] and r["structure_hash"] == own["structure_hash"]]
    matrix = lambda rows: np.column_stack([series[r["run_id"]] for r in rows])  # noqa: E731
    return own, series[run_id], matrix(cohort), cohort.index(own), matrix(search)


def stationary_rows(n, seed):
    """BOOT rows of indices in runs of consecutive periods, a new run at each
    step with probability RESTART, wrapping from the last period to the first."""
    rng = np.random.default_rng(seed)
    restart = rng.random((BOOT, n)) < RESTART
    restart[:, 0] = True
    starts = rng.integers(0, n, (BOOT, n))
    step = np.arange(n)
    last = np.maximum.accumulate(np.where(restart, step, 0), axis=1)
    return (np.take_along_axis(starts, last, axis=1) + step - last) % n


def report(root, run_id):
    """Every figure of FIGURES, computed from the files."""
    own, x, cohort, column, search = read_trials(root, run_id)
    n, ppy = len(x), own["periods_per_year"]
    assert n == vc.T and ppy == vc.PPY, "the numpy formulas are written for 2,520 daily periods"
    s, g, k = vc.moments(x)
    wealth = np.cumprod(1 + x)
    out = {
        "sharpe": s * math.sqrt(ppy),
        "cagr": float(wealth[-1] ** (ppy / n) - 1),
        "max_drawdown": max(0.0, float((1 - wealth / np.maximum(np.maximum.accumulate(wealth), 1.0)).max())),
        "psr": vc.psr(n, s, g, k, 0.0),
        "min_track_record": 1 + (1 - s * g + s * s * (k - 1) / 4) * (vc.NORMAL.inv_cdf(0.95) / s) ** 2,
    }
    (lo, hi), dd, below = vc.monte_carlo(x, stationary_rows(n, int(run_id[:16], 16)))
    out["mc_sharpe_ci"], out["mc_max_drawdown_ci"] = [float(lo), float(hi)], [float(v) for v in dd]
    out["mc_prob_sharpe_below_0"] = below
    out["pbo"], out["pbo_prob_oos_loss"], out["pbo_degradation_slope"] = vc.pbo(search)
    _, grade_loss, _ = vc.pbo(cohort)
    grade = vc.numpy_grade(cohort, column, grade_loss, own_trials=search, n_trials=search.shape[1])
    out.update(grade)
    out["dsr"] = grade["dsr_f"]
    out["walk_forward_ratio"] = vc.walk_forward(search)
    out["cpcv_fraction"] = vc.cpcv(search)
    return out


def engine_figure(reply, where):
    """The figure at `where` in a validate.report result."""
    if where[0] == "checks":
        return next(c["value"] for c in reply["report"]["checks"] if c["name"] == where[1])
    for key in where:
        reply = reply[key]
    return reply


def agree(ours, theirs, bound):
    pairs = zip(ours, theirs) if isinstance(ours, list) else [(ours, theirs)]
    if bound is None:
        return all(math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12) for a, b in pairs)
    return all(abs(a - b) <= bound for a, b in pairs)
