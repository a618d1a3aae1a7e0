"""Benchmark: the static reviewer's whole review of generated worst cases for
the flow analysis, at several sizes up to the 2 MiB cap: chains of one-line
functions each calling the next (future data found one link per iteration),
chains of pass-through functions, of instance factories and of classes whose
methods call the class before, a module of many names read by many
functions (each scope starts from a copy of the module's taint), and
functions nested as deep as the depth limits allow. The largest file of a
shape is the one at 2 MiB or at the token cap, whichever comes first. Each
figure is the best of 3 runs of `qv-sentinel-report` on the one file (parse
included).

Run with the runtime interpreter after a build:
    build/python/bin/python3.11 bench/sentinel_flow.py
"""
import argparse
import io
import json
import subprocess
import sys
import tempfile
import tokenize
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import DEFAULT_BUILD, best_of  # noqa: E402

MIB = 1 << 20

# Each shape: the head of the file and its i-th unit (i from 1). The chains
# are written last link first, so every iteration finds one more link.
SHAPES = {
    "chained functions": ("", lambda i, n: f"def f{n - i}(x):\n    return f{n - i - 1}(x)\n",
                          "def f0(x):\n    return x.shift(-1)\n"),
    "pass-through chain": ("", lambda i, n: f"def p{n - i}(fn, d):\n    return p{n - i - 1}(fn, d)\n",
                           "def p0(fn, d):\n    return fn(d)\n"),
    "factory chain": ("", lambda i, n: f"def make{n - i}():\n    return make{n - i - 1}()\n",
                      "class M:\n    def sig(self, x):\n        return x.shift(-1)\ndef make0():\n    return M()\n"),
    "class chain": ("", lambda i, n: f"class C{n - i}:\n    def m(self, x):\n        return C{n - i - 1}().m(x)\n",
                    "class C0:\n    def m(self, x):\n        return x.shift(-1)\n"),
    "many names, many functions": ("", lambda i, n: f"a{i} = df.close.shift({i % 5 - 2})\n"
                                   f"def g{i}(df):\n    b = a{i} + 1\n    return b\n", ""),
}
TOKEN_ROOM = 495000  # below the reviewer's cap of 500,000 tokens


def tokens(text):
    return sum(1 for _ in tokenize.generate_tokens(io.StringIO(text).readline))


def unit_count(shape, size):
    """Units that fill the size, or as many as stay below the token cap."""
    head, unit, tail = SHAPES[shape]
    sample = unit(1, 10 ** 6)
    by_size = (size - len(head) - len(tail)) // len(sample)
    by_tokens = (TOKEN_ROOM - tokens(head + tail)) // tokens(sample)
    return max(1, min(by_size, by_tokens))


def write_shape(folder, shape, size):
    head, unit, tail = SHAPES[shape]
    n = unit_count(shape, size)
    text = head + "".join(unit(i, n + 1) for i in range(1, n + 1)) + tail
    path = Path(folder) / f"{shape.replace(' ', '_').replace(',', '')}-{size}.py"
    path.write_text(text, "utf-8")
    return path, n


NEST_LEVELS = 98  # definitions nested within Python's 100 indentation levels
NEST_NAMES = 20000  # module names every nested scope inherits


def write_nested(folder):
    lines = [f"a{i} = close.shift(-1) + {i}\n" for i in range(NEST_NAMES)]
    for d in range(NEST_LEVELS):
        pad = "    " * d
        lines.append(f"{pad}def n{d}(x{d}):\n{pad}    y{d} = x{d} + a{d}\n")
    for d in reversed(range(NEST_LEVELS)):
        lines.append("    " * (d + 1) + f"return y{d}\n")
    path = Path(folder) / "nested.py"
    path.write_text("".join(lines), "utf-8")
    return path


def review_seconds(tool, path, repeat):
    report = {}

    def once():
        out = subprocess.run([str(tool), str(path)], capture_output=True, check=True).stdout
        report.update(json.loads(out))

    seconds = best_of(once, repeat)
    return seconds, report


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    a = ap.parse_args()
    tool = Path(a.build) / "bin/qv-sentinel-report"
    with tempfile.TemporaryDirectory() as tmp:
        for shape in SHAPES:
            print(f"{shape}:")
            last = None
            for size in (MIB // 4, MIB // 2, MIB, 2 * MIB):
                path, n = write_shape(tmp, shape, size)
                if n == last:
                    continue  # the token cap came first
                last = n
                seconds, report = review_seconds(tool, path, a.repeat)
                state = report.get("error") or f"{len(report.get('findings', []))} findings"
                print(f"  {path.stat().st_size / MIB:5.2f} MiB, {n:7d} units: {seconds:.3f} s ({state})")
        path = write_nested(tmp)
        seconds, report = review_seconds(tool, path, a.repeat)
        state = report.get("error") or report.get("analysisSkipped") or f"{len(report.get('findings', []))} findings"
        print(f"nested functions, {NEST_LEVELS} levels under {NEST_NAMES} module names: {seconds:.3f} s ({state})")

if __name__ == "__main__":
    main()
