"""The rule checks as the report tool gives them: every rule's edge cases as
a table of source files and their findings (rule, severity, position), and
each message with its placeholders filled."""
import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

BIN = Path(os.environ.get("QV_BUILD_DIR", Path(__file__).resolve().parents[2] / "build")) / "bin"

# (source, findings as "RULE severity line:col-endLine:endCol", in report order)
CASES = [
    # negative shifts: statements and binding targets, not values, returns, with items or handlers
    ('print(df.close.shift(-1))\n', ['QN001 error 1:6-1:24']),
    ('y = df.close.shift(-1)\n', []),
    ('x[df.shift(-1) > 0] = 1\n', ['QN001 error 1:2-1:14']),
    ('def f(df):\n    return df.shift(-1)\n', ['QN005 error 2:11-2:23']),
    ('with open(df.shift(-1)) as f:\n    pass\n', []),
    ('try:\n    pass\nexcept df.shift(-1):\n    pass\n', []),
    ('if df.shift(-1).any():\n    pass\n', ['QN001 error 1:3-1:15']),
    ('for v in df.shift(-1):\n    pass\n', ['QN001 error 1:9-1:21']),
    ('assert df.shift(-1).all()\n', ['QN001 error 1:7-1:19']),
    ('f(df.shift(-1), df.shift(-2))\n', ['QN001 error 1:2-1:14']),
    ('def f(df):\n    print(df.shift(-1))\n', ['QN001 error 2:10-2:22']),
    # centred rollings that only feed a chart
    ('m = close.rolling(5, center=True).mean()\nplt.plot(m)\n', []),
    ('m = close.rolling(5, center=True).mean()\nplt.plot(m)\nx = m + 1\n', ['QN006 error 1:4-1:33']),
    ('m = close.rolling(5, center=True).mean()\nplt.plot(x)\n', ['QN006 error 1:4-1:33']),
    ('ax.plot(close.rolling(5, center=True).mean())\n', []),
    ('m = close.rolling(5, center=flag).mean()\n', []),
    # assignments: future features, loader frames, full Kelly
    ('fwd_ret = df.close.shift(-1)\nfeat = fwd_ret > 0\n', ['QN005 error 2:7-2:14']),
    ('feat = df.close.shift(-1) > 0\n', []),
    ('nxt = fills.price.shift(-1)\nedge = nxt > 0\n', ['QN005 hint 2:7-2:10']),
    ("df['fwd'] = df.close.shift(-1)\nx = df['fwd'] + 1\n", ['QN005 error 2:4-2:13']),
    ("df = pd.read_csv('p.csv')\ndf['sig'] = df.close.rolling(5).mean()\n", ['QN013 hint 2:0-2:9']),
    ("df = pd.read_csv('p.csv')\ndf['flag'] = 0\n", []),
    ("df = pd.read_csv('p.csv').copy()\ndf['sig'] = df.close.diff()\n", []),
    ('kelly = mu / var\n', ['QN018 hint 1:8-1:16']),
    ('kelly = 0.5 * mu / var\n', []),
    ('kelly = mu / var * 0.25\n', []),
    ('kelly = 1.0 * mu / var\n', []),
    ('x: float\n', []),
    # arithmetic, comparisons and subscripts
    ('vol = close.rolling(20).std()\npos = signal / vol\n', ['QN016 warning 2:6-2:18']),
    ('vol = close.rolling(20).std()\npos = vol * signal\n', ['QN016 warning 2:6-2:18']),
    ('vol = close.rolling(20).std()\npos = vol / signal\n', []),
    ('vol = close.rolling(20).std()\npos = signal / vol.shift(1)\n', []),
    ('sr = rets.rolling(5).sum().mean() / rets.rolling(5).sum().std() * np.sqrt(252)\n', ['QN017 hint 1:5-1:78']),
    ('sr = rets.rolling(5).sum().mean() / rets.rolling(5).sum().std()\n', []),
    ('sr = r.rolling(5).sum().mean() / r.rolling(5).sum().std() * np.sqrt(252)\n', []),
    ('r = rets.rolling(5).sum()\nsr = r.mean() / r.std() * np.sqrt(252)\n', ['QN017 hint 2:5-2:38']),
    ('z = (x - x.mean()) / x.std()\n', ['QN003 warning 1:4-1:28']),
    ('mu = x.mean()\nsd = x.std()\nz = (x - mu) / sd\n', ['QN003 warning 3:4-3:17']),
    ('z = (x - y.mean()) / y.std()\n', []),
    ("weekly = close.resample('W').last()\nsig = close > weekly\n", ['QN007 hint 2:6-2:20']),
    ("weekly = close.resample('W').last().shift(1)\nsig = close > weekly\n", []),
    ("sig = close.resample('W').last() > x\n", ['QN007 hint 1:6-1:36']),
    ('ma = close.rolling(20).mean()\nsig = close > ma\n', ['QN008 hint 2:6-2:16']),
    ('ma = close.rolling(20).mean().dropna()\nsig = close > ma\n', []),
    ("df = pd.read_csv('p.csv')\nrecent = df[df.index < datetime.now()]\n", ['QN011 warning 2:9-2:38']),
    ('late = close.index > datetime.now()\n', ['QN011 warning 1:7-1:35']),
    ('y = close[::-1].rolling(5).mean()[::-1]\n', ['QN019 error 1:4-1:39']),
    ('top = rets.mean().sort_values()[:10]\n', ['QN010 warning 1:6-1:36']),
    # calls: descending windows, fills, centred rollings, group transforms, as-of joins
    ('y = close.sort_values(ascending=False).rolling(5).mean()\n', ['QN019 error 1:4-1:49']),
    ('s = close.sort_values(ascending=False)\ny = s.cumsum()\n', ['QN019 error 2:4-2:14']),
    ('s = close.sort_values(ascending=False)\nt = s.rolling(3).mean()\n', ['QN019 error 2:4-2:16']),
    ('prices = load()\nx = prices.bfill()\n', ['QN002 warning 2:4-2:18']),
    ('x = signals.bfill()\n', []),
    ('m = close.rolling(5, center=True).mean()\n', ['QN006 error 1:4-1:33']),
    ("df = pd.read_csv('p.csv')\nx = df.close.fillna(method='backfill')\n", ['QN002 warning 2:4-2:38']),
    ('rets = r.fillna(0)\n', []),
    ('rets.fillna(0, inplace=True)\n', []),
    ("x = df['returns'].fillna(0)\n", ['QN008 hint 1:4-1:27']),
    ('x = rets.fillna(0.0)\n', ['QN008 hint 1:4-1:20']),
    ('x = rets.fillna(0)\n', ['QN008 hint 1:4-1:18']),
    ("df = pd.read_csv('p.csv')\nz = df.groupby('sym')['ret'].transform('mean')\n", ['QN020 warning 2:4-2:46']),
    ("df = pd.read_csv('p.csv')\nz = df.groupby('sym')['ret'].transform(lambda s: s)\n", []),
    ("pd.merge_asof(a, b, on='t', direction='nearest')\n", ['QN021 warning 1:0-1:48']),
    ("DIR = 'forward'\npd.merge_asof(a, b, on='t', direction=DIR)\n", ['QN021 warning 2:0-2:42']),
    ("pd.merge_asof(a, b, on='t', direction='backward')\n", []),
    ("pd.merge_asof(a, b, on='t')\n", []),
    # calls: regressions, splits, folds, scalers, labels as features, top rows
    ('cum_a = a.cumsum()\ncum_b = b.cumsum()\nres = sm.OLS(cum_a, cum_b).fit()\n', ['QN022 warning 3:6-3:26']),
    ('cum_a = a.cumsum()\ncum_b = b.cumsum()\nres = sm.OLS(cum_a.diff(), cum_b).fit()\n', []),
    ('a, b = train_test_split(X, y)\n', ['QN004 warning 1:7-1:29']),
    ('a, b = train_test_split(X, y, shuffle=True)\n', ['QN004 warning 1:7-1:43']),
    ('a, b = train_test_split(X, y, shuffle=False)\n', []),
    ('close = load()\ncv = KFold(5)\n', ['QN004 warning 2:5-2:13']),
    ('cv = KFold(5)\n', []),
    ('prices = load()\ns = cross_val_score(m, X, y)\n', ['QN004 warning 2:4-2:28']),
    ('scaler = StandardScaler()\nscaler.fit(X)\n', ['QN003 warning 2:0-2:13']),
    ('scaler = StandardScaler()\nscaler.fit(X_train)\n', []),
    ('fwd_label = close.shift(-1)\nmodel.fit(fwd_label, y)\n', ['QN005 error 2:0-2:23']),
    ("df['fwd'] = df.close.shift(-1)\nmodel.fit(df[['a', 'fwd']], y)\n", ['QN005 error 2:0-2:30']),
    ('top = rets.rank(axis=1).nlargest(5)\n', ['QN010 warning 1:6-1:35']),
    ("top = rets.groupby('date').rank().nlargest(5)\n", []),
    ('ranked_rets = rets.rank(axis=1)\ntop = ranked_rets.head(10)\n', ['QN010 warning 2:6-2:26']),
    # positional alignment of index-erased data
    ('a = x[5:].reset_index(drop=True)\nb = x[5:].reset_index(drop=True)\nc = a - b\n', []),
    ('a = x[5:].reset_index(drop=True)\nv = x[:-5].values\nc = a - v\n', ['QN023 error 3:4-3:9']),
    ('a = x[5:].reset_index(drop=True)\nv = x[5:].values\nc = a - v\n', []),
    ('a = x[3:].values\nb = x[:-3]\nc = a - b\n', ['QN023 error 3:4-3:9']),
    ('a = x[:-3].values\nb = x[3:]\nc = a - b\n', []),
    ('a = x[5:].reset_index(drop=True)\nb = x[:-5].reset_index(drop=True)\nc = a.sub(b)\nd = a.gt(other=b)\ne = a.add()\n', ['QN023 error 3:4-3:12', 'QN023 error 4:4-4:17']),
    ('a = x[5:].reset_index(drop=True)\nb = x[:-5].reset_index(drop=True)\nc = pd.concat([a, b], axis=1)\nd = pd.concat([a, b], axis=0)\n', ['QN023 error 3:4-3:29']),
    ('a = x[5:].reset_index(drop=True)\nb = x[:-5].reset_index(drop=True)\nl = [a, b]\nc = pd.concat(l, axis=1)\n', []),
    ('a = x[5:].reset_index(drop=True)\nb = x[:-5].reset_index(drop=True)\nc = a < b < a\n', ['QN023 error 3:4-3:13']),
    # one finding per rule and line: the first emitted keeps its node, message and severity
    ("nxt = fills.price.shift(-1)\nfwd_ret = close.shift(-1)\na = nxt > 0; b = fwd_ret > 0\n", ['QN005 hint 3:4-3:7']),
    ("fwd_ret = close.shift(-1)\nnxt = fills.price.shift(-1)\na = fwd_ret > 0; b = nxt > 0\n", ['QN005 error 3:4-3:11']),
    ("y = close[::-1].rolling(5).mean()[::-1]; f(close.shift(-1))\n", ['QN019 error 1:4-1:39', 'QN001 error 1:43-1:58']),
    # receivers, keys and values that keep a call clean
    ("x = signals.fillna(method='bfill')\n", []),
    ("m = signal.rolling(5, center=True).mean()\n", []),
    ("df = pd.read_csv('p.csv')\nz = df.groupby('date')['ret'].transform('mean')\n", []),
    ("pd.merge_asof(a, b, on='t', direction=d)\n", []),
    ("top = x.nlargest(5)\n", []),
    ("sr = x.rolling(5).sum().mean() / x.rolling(5).sum().std() * np.sqrt(252)\n", []),
    ("p = np.polyfit(a.cumsum(), b.cumsum(), 1)\n", ['QN022 warning 1:4-1:41']),
    ("pos = weights * close.ewm(span=10).std()\n", ['QN016 warning 1:6-1:40']),
    ("fwd = close.shift(-1)\nZ = model.fit_transform(fwd)\n", ['QN005 error 2:4-2:28']),
    # alignment that stays on one timeline or has no erased side
    ("a = x[3:].values\nb = y[:-3]\nc = a - b\n", []),
    ("a = x[5:].reset_index(drop=True)\nb = x[:-5].reset_index(drop=True)\nc = pd.concat([a, b], axis=ax)\n", []),
    ("c = pd.concat([x[3:].values, x[:-3].values], axis=1)\n", []),
]

FUTURE = " is built from future data (negative shift / reversed window) but is used here as a feature \u2014 the model is being shown the answer; keep the label strictly on the y side."
LABEL_IN_X = " is a negative-shift label but sits in the feature matrix passed to fit \u2014 the model is being shown the answer; drop it from X."
FOLDS = " interleaves past and future across folds \u2014 use sklearn's TimeSeriesSplit so every validation fold strictly follows its training data."
ASOF = " matches each row to a value whose timestamp is in its future \u2014 a live system can only join what has already printed; use direction='backward'."

# (source, the first finding's message): messages that carry names or numbers.
MESSAGES = [
    ("fwd_ret = df.close.shift(-1)\nfeat = fwd_ret > 0\n", "fwd_ret" + FUTURE),
    ("df['fwd'] = df.close.shift(-1)\nx = df['fwd'] + 1\n", "'fwd'" + FUTURE),
    ("nxt = fills.price.shift(-1)\nedge = nxt > 0\n",
     "nxt looks one bar ahead on 'fills' \u2014 fine for ex-post slippage/attribution analysis of completed fills, but make sure nothing derived here feeds a live trading decision."),
    ("df = pd.read_csv('p.csv')\ndf['sig'] = df.close.rolling(5).mean()\n",
     "'df' still aliases the frame returned by the data loader \u2014 writing computed columns onto it mutates your source data; work on a .copy()."),
    ("fwd_label = close.shift(-1)\nmodel.fit(fwd_label, y)\n", "fwd_label" + LABEL_IN_X),
    ("df['fwd'] = df.close.shift(-1)\nmodel.fit(df[['a', 'fwd']], y)\n", "'fwd'" + LABEL_IN_X),
    ("close = load()\ncv = KFold(5)\n", "KFold" + FOLDS),
    ("prices = load()\ns = cross_val_score(m, X, y)\n", "cross_val_score" + FOLDS),
    ("df = pd.read_csv('p.csv')\nz = df.groupby('sym')['ret'].transform('mean')\n",
     "groupby(...).transform('mean') broadcasts a full-sample group statistic back to every row \u2014 each row's feature embeds its group's future; use an expanding/rolling transform or compute the stat on the training window only."),
    ("df = pd.read_csv('p.csv')\nz = df.groupby('sym')['ret'].agg('std')\n",
     "groupby(...).transform('std') broadcasts a full-sample group statistic back to every row \u2014 each row's feature embeds its group's future; use an expanding/rolling transform or compute the stat on the training window only."),
    ("pd.merge_asof(a, b, on='t', direction='nearest')\n", "merge_asof(direction='nearest')" + ASOF),
    ("DIR = 'forward'\npd.merge_asof(a, b, on='t', direction=DIR)\n", "merge_asof(direction='forward')" + ASOF),
    ("cum_a = a.cumsum()\ncum_b = b.cumsum()\nres = sm.OLS(cum_a, cum_b).fit()\n",
     "Both series here are undifferenced cumulative levels \u2014 regressing one I(1) series on another produces spuriously high R\u00b2 and t-stats (Granger & Newbold); difference the series or test for cointegration first."),
    ("a = x[3:].values\nb = x[:-3]\nc = a - b\n",
     "A raw index-stripped slice reaching 3 row(s) further forward is combined with an index-carrying slice riding the same timeline \u2014 the pairing is positional, so later rows land on earlier dates: the same forward shift a .shift(-k) would declare openly, whichever column rides the rows. Keep the index on both sides and lag explicitly."),
]

# (source, rule, the fixed message's length in UTF-8 bytes)
FIXED_LENGTHS = [
    ("print(df.close.shift(-1))\n", "QN001", 175),
    ("a, b = train_test_split(X, y)\n", "QN004", 122),
    ("scaler = StandardScaler()\nscaler.fit(X)\n", "QN003", 129),
    ("z = (x - x.mean()) / x.std()\n", "QN003", 149),
    ("top = rets.rank(axis=1).nlargest(5)\n", "QN010", 140),
    ("top = rets.mean().sort_values()[:10]\n", "QN010", 141),
    ("vol = close.rolling(20).std()\npos = signal / vol\n", "QN016", 154),
    ("weekly = close.resample('W').last()\nsig = close > weekly\n", "QN007", 121),
    ("ma = close.rolling(20).mean()\nsig = close > ma\n", "QN008", 116),
    ("x = rets.fillna(0)\n", "QN008", 129),
    ("late = close.index > datetime.now()\n", "QN011", 137),
    ("df = pd.read_csv('p.csv')\nrecent = df[df.index < datetime.now()]\n", "QN011", 145),
    ("y = close[::-1].rolling(5).mean()[::-1]\n", "QN019", 210),
    ("y = close.sort_values(ascending=False).rolling(5).mean()\n", "QN019", 209),
    ("prices = load()\nx = prices.bfill()\n", "QN002", 116),
    ("df = pd.read_csv('p.csv')\nx = df.close.fillna(method='backfill')\n", "QN002", 130),
    ("m = close.rolling(5, center=True).mean()\n", "QN006", 140),
    ("kelly = mu / var\n", "QN018", 168),
    ("sr = rets.rolling(5).sum().mean() / rets.rolling(5).sum().std() * np.sqrt(252)\n", "QN017", 207),
    ("a = x[5:].reset_index(drop=True)\nb = x[:-5].reset_index(drop=True)\nc = a - b\n", "QN023", 266),
    ("a = x[5:].reset_index(drop=True)\nv = x[:-5].values\nc = a - v\n", "QN023", 266),
    ("a = x[5:].reset_index(drop=True)\nb = x[:-5].reset_index(drop=True)\nc = pd.concat([a, b], axis=1)\n", "QN023", 239),
]


class RuleChecksTest(unittest.TestCase):
    def reports(self, sources):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, src in enumerate(sources):
                p = Path(d) / f"s{i}.py"
                p.write_text(src, encoding="utf-8")
                paths.append(str(p))
            out = subprocess.run([str(BIN / "qv-sentinel-report"), *paths], capture_output=True, check=True).stdout
        return [json.loads(line) for line in out.decode("utf-8").splitlines()]

    def test_findings_of_each_case(self):
        for (src, want), report in zip(CASES, self.reports([s for s, _ in CASES]), strict=True):
            got = [f"{f['rule']} {f['severity']} {f['line']}:{f['col']}-{f['endLine']}:{f['endCol']}" for f in report["findings"]]
            self.assertEqual(got, want, src)

    def test_messages_with_names(self):
        for (src, want), report in zip(MESSAGES, self.reports([s for s, _ in MESSAGES]), strict=True):
            self.assertEqual(report["findings"][0]["message"], want, src)

    def test_fixed_messages(self):
        for (src, rule, size), report in zip(FIXED_LENGTHS, self.reports([s for s, _, _ in FIXED_LENGTHS]), strict=True):
            f = report["findings"][0]
            self.assertEqual((f["rule"], len(f["message"].encode("utf-8"))), (rule, size), src)


if __name__ == "__main__":
    unittest.main()
