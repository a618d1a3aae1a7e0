"""Benchmark: the static reviewer's whole review (parse, facts, flow analysis
and rule checks) against CPython 3.11's ast.parse of the same text, in MB/s:
the parser corpus (every .py of the standard library, numpy, pandas and
pyarrow) reviewed file by file, and one generated strategy-like file just
under the 2 MiB cap. Each figure is the best of 3; the review runs in one
`qv-sentinel-report` process per set, so it pays one thread start per file
as the engine does.

Run with the runtime interpreter after a build:
    build/python/bin/python3.11 bench/sentinel_rules.py
"""
import argparse
import ast
import json
import os
import subprocess
import sys
import tempfile
import warnings
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "qv-sentinel/oracle"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus  # noqa: E402
from timing import best_of  # noqa: E402

CAP = 2 * 1024 * 1024

# One block of a strategy: loading, features, labels, a model, sizing and
# the checks' usual suspects, each name made unique by the block number.
BLOCK = """
# Block {i}: features, a model and sizing over one price file. The windows
# and horizons vary from block to block so that no two blocks are alike;
# the reviewer is expected to flag the forward label and the centred mean.


def features_{i}(df):
    '''Rolling features of one symbol's close: moving average, volatility,
    a z-score, a trend signal sized by volatility, weekly closes and the
    top ranked returns; the forward return is the training label only.'''
    close = df['close']
    ret_{i} = close.pct_change()
    ma_{i} = close.rolling({w}).mean()
    vol_{i} = ret_{i}.rolling({w}).std()
    z_{i} = (close - close.mean()) / close.std()
    fwd_{i} = close.shift(-{k})
    signal_{i} = (close > ma_{i}).astype(int)
    pos_{i} = signal_{i} / vol_{i}
    weekly_{i} = close.resample('W').last()
    top_{i} = ret_{i}.rank(axis=1).nlargest(5)
    feat_{i} = fwd_{i} > 0
    return pd.concat([ma_{i}, vol_{i}, z_{i}, signal_{i}], axis=1).fillna(0)


class Model{i}:
    def __init__(self, window={w}):
        self.window = window
        self.scaler = StandardScaler()

    def fit(self, X, y):
        '''Fit the scaler on the training rows only, keeping time order.'''
        X_train, X_test, y_train, y_test = train_test_split(X, y, shuffle=False)
        self.scaler.fit(X_train)
        return self

    def weights(self, df):
        f = features_{i}(df)
        kelly = 0.25 * f.mean() / f.var()
        return kelly.clip(-1, 1)


data_{i} = pd.read_csv('prices_{i}.csv', index_col=0, parse_dates=True)
data_{i} = data_{i}.copy()
data_{i}['sig'] = data_{i}.close.rolling({w}, center=True).mean()
joined_{i} = pd.merge_asof(data_{i}, data_{i}, on='t', direction='backward')
"""


def strategy_text():
    parts = ["import numpy as np\nimport pandas as pd\nfrom sklearn.preprocessing import StandardScaler\n"
             "from sklearn.model_selection import train_test_split\nnp.random.seed(0)\n"]
    size, i = len(parts[0]), 0
    while True:
        block = BLOCK.format(i=i, w=5 + i % 50, k=1 + i % 3)
        if size + len(block.encode()) > CAP:
            break
        parts.append(block)
        size += len(block.encode())
        i += 1
    return "".join(parts)


def normalized(path):
    return Path(path).read_text("utf-8").replace("\r\n", "\n").replace("\r", "\n")


def cpython_seconds(sources, repeat):
    warnings.simplefilter("ignore")

    def once():
        for src in sources:
            try:
                ast.parse(src)
            except SyntaxError:
                pass

    return best_of(once, repeat)


def review_seconds(paths, repeat):
    tool = corpus.build_dir() / "bin/qv-sentinel-report"
    reports = []

    def once():
        out = subprocess.run([str(tool), *map(str, paths)], capture_output=True, check=True, text=True).stdout
        reports[:] = [json.loads(line) for line in out.split("\n") if line]

    return best_of(once, repeat), reports


def line(label, size, ours, theirs, reports):
    findings = sum(len(r.get("findings", [])) for r in reports)
    refused = sum(1 for r in reports if "error" in r)
    mb = size / 1e6
    print(f"{label}: {len(reports)} files, {mb:.1f} MB, {findings} findings, {refused} not reviewed (too large or deep)")
    print(f"  qv-sentinel review:     {ours:.3f} s  {mb / ours:6.1f} MB/s")
    print(f"  CPython 3.11 ast.parse: {theirs:.3f} s  {mb / theirs:6.1f} MB/s  (review / parse time {ours / theirs:.2f})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    os.environ.setdefault("QV_BUILD_DIR", str(ROOT / "build"))

    paths = corpus.corpus_files()
    sources = [normalized(p) for p in paths]
    size = sum(len(s.encode()) for s in sources)
    ours, reports = review_seconds(paths, args.repeat)
    line("parser corpus", size, ours, cpython_seconds(sources, args.repeat), reports)

    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "strategy.py"
        text = strategy_text()
        path.write_text(text, "utf-8")
        ours, reports = review_seconds([path], args.repeat)
        line("strategy-like file", len(text.encode()), ours, cpython_seconds([text], args.repeat), reports)


if __name__ == "__main__":
    main()
