"""Future data followed through bindings, functions, methods, registries,
lists of functions, factories and scopes, as the report tool prints it: the
entry functions' returns (QN005) and the whole-module checks QN014 and
QN015, with exact rule, severity, message and position."""
import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

BIN = Path(os.environ.get("QV_BUILD_DIR", Path(__file__).resolve().parents[1] / "build")) / "bin"

ENTRY = ("The positions '{}' returns are built from future data ({}): position t depends on bars after t, so the "
         "backtest trades on prices it could not know. Lag the signal with .shift(1) instead of reaching ahead.")
QN014 = ("Cross-validating a forward-shifted label without purging \u2014 label windows overlap the fold boundary, so "
         "every fold trains on information from its own test period; use purged K-fold with an embargo.")
QN014_REF = "Lopez de Prado (2018), Advances in Financial Machine Learning, ch. 7: purged K-fold CV"
QN015_REF = "Bailey & Lopez de Prado (2014), The Deflated Sharpe Ratio: multiple-testing correction"
QN015 = ("Picking the best parameter by in-sample metric with no test/holdout data in sight \u2014 the winner of N "
         "trials is overfit by construction; hold out data or deflate the Sharpe for multiple trials.")


def entry(fn, why, line, col, end_col):
    return {"rule": "QN005", "severity": "error", "message": ENTRY.format(fn, why), "line": line, "col": col,
            "endLine": line, "endCol": end_col}


# name, source, the findings of the flow analysis and the whole-module checks.
CASES = [
    ("a future name returned", "def positions(df):\n    sig = df.close.shift(-1)\n    return sig\n",
     [entry("positions", "'sig'", 3, 11, 14)]),
    ("a lagged future name", "def positions(df):\n    sig = df.close.shift(-1)\n    return sig.shift(1)\n", []),
    ("only position 0 of a tuple is future", "def positions(df):\n    a, b = df.close.shift(-1), df.close\n    return b\n",
     []),
    ("position 0 returned", "def positions(df):\n    a, b = df.close.shift(-1), df.close\n    return a\n",
     [entry("positions", "'a'", 3, 11, 12)]),
    ("the features of a split stay clean",
     "def positions(df):\n    x_tr, x_te, y_tr, y_te = train_test_split(feat, df.close.shift(-1), shuffle=False)\n"
     "    return x_te\n", []),
    ("the labels of a split carry the future",
     "def positions(df):\n    x_tr, x_te, y_tr, y_te = train_test_split(feat, df.close.shift(-1), shuffle=False)\n"
     "    return y_te\n", [entry("positions", "'y_te'", 3, 11, 15)]),
    ("an odd split leaves its last position clean",
     "def positions(df):\n    a, b, c = train_test_split(df.close.shift(-1))\n    return c\n", []),
    ("an odd split's other positions follow their argument",
     "def positions(df):\n    a, b, c = train_test_split(df.close.shift(-1))\n    return b\n",
     [entry("positions", "'b'", 3, 11, 12)]),
    ("a local function's clean position",
     "def split(s):\n    return s.shift(-1), s\n\ndef positions(df):\n    f, g = split(df.close)\n    return g\n", []),
    ("a local function's future position",
     "def split(s):\n    return s.shift(-1), s\n\ndef positions(df):\n    f, g = split(df.close)\n    return f\n",
     [entry("positions", "'f'", 6, 11, 12)]),
    ("a local function with a bare return binds the whole value",
     "def split(s):\n    if s is None:\n        return\n    return s.shift(-1), s\n\n"
     "def positions(df):\n    f, g = split(df.close)\n    return g\n", [entry("positions", "'g'", 8, 11, 12)]),
    ("a helper function",
     "def helper(s):\n    return s.shift(-1)\n\ndef positions(df):\n    x = helper(df.close)\n    return x\n",
     [entry("positions", "'x'", 6, 11, 12)]),
    ("a chain of helpers written backwards",
     "def positions(df):\n    return c(df.close)\n\ndef c(s):\n    return b(s) * 2\n\ndef b(s):\n    return a(s)\n\n"
     "def a(s):\n    return s.shift(-1)\n",
     [entry("positions", "a call that returns future data", 2, 11, 22)]),
    ("a helper whose result is lagged",
     "def helper(s):\n    return s.shift(-1)\n\ndef positions(df):\n    return helper(df.close).shift(1)\n", []),
    ("a pass-through function handed a future function",
     "def apply(fn, d):\n    out = fn(d)\n    return out\n\ndef fut(s):\n    return s.shift(-1)\n\n"
     "def positions(df):\n    return apply(fut, df.close)\n",
     [entry("positions", "a call that returns future data", 9, 11, 31)]),
    ("a pass-through function handed data in the function's place",
     "def apply(fn, d):\n    return fn(d)\n\ndef fut(s):\n    return s.shift(-1)\n\n"
     "def positions(df):\n    return apply(df.close, fut)\n", []),
    ("a method calling a future method through self",
     "class Sig:\n    def lead(self, s):\n        return s.shift(-1)\n    def make(self, s):\n        return self.lead(s)\n\n"
     "def positions(df):\n    return Sig().make(df.close)\n",
     [entry("positions", "a call that returns future data", 8, 11, 31)]),
    ("a subclass redefining the future method",
     "class Base:\n    def sig(self, s):\n        return s.shift(-1)\n\nclass Lagged(Base):\n    def sig(self, s):\n"
     "        return s.shift(1)\n\ndef positions(df):\n    return Lagged().sig(df.close)\n", []),
    ("an attribute filled with future data through self",
     "class Model:\n    def fit(self, s):\n        self.fut = s.shift(-1)\n        return self\n\n"
     "def positions(df):\n    m = Model().fit(df.close)\n    return m.fut\n", [entry("positions", "'fut'", 8, 11, 16)]),
    ("a registry read by a future key",
     "def mom(s):\n    return s.shift(-1)\n\ndef mr(s):\n    return -s\n\nREG = {'mom': mom, 'mr': mr}\n\n"
     "def positions(df):\n    return REG['mom'](df.close)\n",
     [entry("positions", "a call that returns future data", 10, 11, 31)]),
    ("a registry read by a clean key",
     "def mom(s):\n    return s.shift(-1)\n\ndef mr(s):\n    return -s\n\nREG = {'mom': mom, 'mr': mr}\n\n"
     "def positions(df):\n    return REG['mr'](df.close)\n", []),
    ("a registry read by a key it never stored",
     "def mom(s):\n    return s.shift(-1)\n\nREG = {'mom': mom}\n\ndef positions(df):\n    return REG.get(k)(df.close)\n",
     [entry("positions", "a call that returns future data", 7, 11, 31)]),
    ("a list of functions composed",
     "from functools import reduce\n\ndef lead(s):\n    return s.shift(-1)\n\nfs = [lead]\n\n"
     "def positions(df):\n    return reduce(lambda a, h: h(a), fs, df.close)\n",
     [entry("positions", "a call that returns future data", 9, 11, 50)]),
    ("an instance factory", "class M:\n    def sig(self, s):\n        return s.shift(-1)\n\ndef make():\n    return M()\n\n"
     "def positions(df):\n    m = make()\n    return m.sig(df.close)\n",
     [entry("positions", "a call that returns future data", 10, 11, 26)]),
    ("a factory of a factory", "class M:\n    def sig(self, s):\n        return s.shift(-1)\n\ndef outer():\n"
     "    return inner()\n\ndef inner():\n    return M()\n\ndef positions(df):\n    return outer().sig(df.close)\n",
     [entry("positions", "a call that returns future data", 12, 11, 32)]),
    ("a partial of a future function",
     "from functools import partial\n\ndef lead(s, n):\n    return s.shift(-n) + s.shift(-1)\n\nf = partial(lead, n=1)\n\n"
     "def positions(df):\n    return f(df.close)\n", [entry("positions", "a call that returns future data", 9, 11, 22)]),
    ("a module name reassigned from clean data",
     "sig = close.shift(-1)\n\ndef positions(df):\n    sig = df.close\n    return sig\n", []),
    ("a module name used as it is", "sig = close.shift(-1)\n\ndef positions(df):\n    return sig\n",
     [entry("positions", "'sig'", 4, 11, 14)]),
    ("a module name bound below the function",
     "def positions(df):\n    return sig\n\nsig = close.shift(-1)\n", [entry("positions", "'sig'", 2, 11, 14)]),
    ("strategy is the only entry",
     "def smooth(s):\n    return s.shift(-1)\n\ndef strategy(df):\n    return smooth(df.close)\n\n"
     "def other(df):\n    return df.close.shift(-1)\n",
     [entry("strategy", "a call that returns future data", 5, 11, 27)]),
    ("a function called elsewhere is no entry",
     "def signals(df):\n    return df.close.shift(-1)\n\ndef positions(df):\n    return signals(df) * 0 + df.close\n",
     [entry("positions", "a call that returns future data", 5, 11, 37)]),
    ("a function defined in a block is no entry", "if True:\n    def positions(df):\n        return df.close.shift(-1)\n",
     []),
    ("exempt: len, fitting, labels and metadata",
     "def positions(df):\n    n = len(df.close.shift(-1))\n    m = model.fit(X, df.close.shift(-1))\n"
     "    d = Dataset(X, label=df.close.shift(-1))\n    fut = df.close.shift(-1)\n    return fut.index\n", []),
    ("a future column read by its key", "def positions(df):\n    df['sig'] = df.close.shift(-1)\n    return df['sig']\n",
     [entry("positions", "column 'sig'", 3, 11, 20)]),
    ("a future column read as an attribute",
     "def positions(df):\n    df['sig'] = df.close.shift(-1)\n    return df.sig\n", []),
    ("a window over reversed data", "def positions(df):\n    return df.close[::-1].rolling(5).mean()[::-1]\n",
     [entry("positions", "a reversed window", 2, 11, 49)]),
    ("an index relabelled one row earlier",
     "def positions(df):\n    return a\n\na = close[1:]\na.index = close.index[:-1]\n", [entry("positions", "'a'", 2, 11, 12)]),
    ("an index relabelled two rows earlier",
     "def positions(df):\n    return a\n\na = close[2:]\na.index = close.index[:-2]\n", []),
    ("one finding per return",
     "def positions(df):\n    sig = df.close.shift(-1)\n    if sig.sum() > 0:\n        return sig\n    return sig * 2\n",
     [entry("positions", "'sig'", 4, 15, 18), entry("positions", "'sig'", 5, 11, 18)]),
    ("a forward label cross-validated without purging",
     "from sklearn.model_selection import KFold\ny = px.shift(-5)\ncv = KFold(5)\n",
     [{"rule": "QN014", "severity": "warning", "message": QN014, "line": 3, "col": 5, "endLine": 3, "endCol": 13,
       "ref": QN014_REF}]),
    ("an embargo anywhere silences QN014",
     "from sklearn.model_selection import KFold\ny = px.shift(-5)\ncv = KFold(5)\nembargo_days = 3\n", []),
    ("a gap on a time-series split silences QN014",
     "y = px.shift(-5)\ncv = KFold(5)\ncv2 = TimeSeriesSplit(5, gap=5)\n", []),
    ("the best of an in-sample sweep",
     "scores = [sharpe(w) for w in windows]\nbest = max(scores)\n",
     [{"rule": "QN015", "severity": "hint", "message": QN015, "line": 2, "col": 7, "endLine": 2, "endCol": 18,
       "ref": QN015_REF}]),
    ("a sweep loop sorted by its metric",
     "res = []\nfor lookback in lookbacks:\n    res.append(pnl(lookback))\nres.sort()\n",
     [{"rule": "QN015", "severity": "hint", "message": QN015, "line": 4, "col": 0, "endLine": 4, "endCol": 10,
       "ref": QN015_REF}]),
    ("a holdout named anywhere silences QN015",
     "scores = [sharpe(w) for w in windows]\nbest = max(scores)\nx_test = 1\n", []),
]

FLOW_RULES = ("QN014", "QN015")


def flow_findings(report):
    """The findings this analysis makes: the entry functions' QN005 and the
    whole-module checks (the statement checks report on their own)."""
    out = []
    for f in report["findings"]:
        if f["rule"] in FLOW_RULES or (f["rule"] == "QN005" and f["message"].startswith("The positions '")):
            out.append(f)
    return out


class FlowReportTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for k, (_, src, _) in enumerate(CASES):
                p = Path(tmp) / f"case{k}.py"
                p.write_text(src, "utf-8")
                paths.append(str(p))
            out = subprocess.run([str(BIN / "qv-sentinel-report"), *paths], capture_output=True, check=True).stdout
            reports = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        self.assertEqual(len(reports), len(CASES))
        for (name, src, expected), report in zip(CASES, reports):
            with self.subTest(name):
                self.assertEqual(flow_findings(report), expected, src)

    def test_the_qn014_line_drops_its_qn004(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for k, tail in enumerate(("", "embargo_days = 3\n")):
                p = Path(tmp) / f"cv{k}.py"
                p.write_text("from sklearn.model_selection import KFold\ny = px.shift(-5)\ncv = KFold(5)\n" + tail)
                paths.append(str(p))
            out = subprocess.run([str(BIN / "qv-sentinel-report"), *paths], capture_output=True, check=True).stdout
            with_qn014, without = [json.loads(line)["findings"] for line in out.decode("utf-8").splitlines()]
        self.assertEqual([(f["rule"], f["line"]) for f in with_qn014 if f["line"] == 3], [("QN014", 3)])
        self.assertIn(("QN004", 3), [(f["rule"], f["line"]) for f in without])


if __name__ == "__main__":
    unittest.main()
