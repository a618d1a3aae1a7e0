"""What a user would run instead of one large backtest.run set: the data
file read with pandas, the same strategy file, and its P&L vectorized. It
prints, as JSON, its own peak resident bytes (VmHWM, reset once pandas is
imported) less its resident size at that moment, measured as
qvtest/big_run.py measures the engine.

    build/python/bin/python3.11 bench/big_run_pandas.py DATA.parquet STRATEGY.py [--entry strategy]
"""
import argparse
import json
import os
import runpy
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from qvtest.big_run import status_kb  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("strategy")
    parser.add_argument("--entry", default="strategy")
    args = parser.parse_args()
    strategy = runpy.run_path(args.strategy)[args.entry]
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    resident = status_kb("self", "VmRSS") * 1024
    prices = pd.read_parquet(args.data).set_index("timestamp")
    weights = strategy(prices)
    returns = prices.pct_change(fill_method=None)
    pnl = (weights.shift(1) * returns).sum(axis=1)
    equity = (1 + pnl).cumprod()
    peak = status_kb("self", "VmHWM") * 1024 - resident
    print(json.dumps({"peak": peak, "final_equity": float(equity.iloc[-1]), "mean": float(np.mean(pnl))}))


if __name__ == "__main__":
    main()
