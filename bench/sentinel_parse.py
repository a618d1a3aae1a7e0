"""Benchmark: the static reviewer's Python 3.13 parser (tokens, tree and
positions) against CPython 3.11's own ast.parse, on the same corpus in one
run: every .py of the standard library and of numpy, pandas and pyarrow.

Run with the runtime interpreter after a build:
    build/python/bin/python3.11 bench/sentinel_parse.py
"""
import ast
import os
import subprocess
import sys
import time
import warnings
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "qv-sentinel/oracle"))
import corpus  # noqa: E402


def cpython_seconds(paths):
    sources = [Path(p).read_text("utf-8").replace("\r\n", "\n").replace("\r", "\n") for p in paths]
    warnings.simplefilter("ignore")
    start = time.perf_counter()
    for src in sources:
        try:
            ast.parse(src)
        except SyntaxError:
            pass
    return time.perf_counter() - start, sum(len(s.encode()) for s in sources)


def ours(paths):
    tool = corpus.build_dir() / "bin/qv-sentinel-astdump"
    out = subprocess.run([str(tool), "--bench"], input="\n".join(paths) + "\n", capture_output=True, text=True,
                         check=True).stdout
    return out.strip()


def main():
    os.environ.setdefault("QV_BUILD_DIR", str(ROOT / "build"))
    paths = corpus.corpus_files()
    best_py = min(cpython_seconds(paths)[0] for _ in range(3))
    runs = [ours(paths) for _ in range(3)]
    best_ours = min(float(r.split(", ")[-1].split()[0]) for r in runs)
    print(f"corpus: {runs[0].rsplit(',', 1)[0]}")
    print(f"CPython 3.11 ast.parse: {best_py:.3f} s")
    print(f"qv-sentinel parse:      {best_ours:.3f} s  ({best_py / best_ours:.1f}x faster)")


if __name__ == "__main__":
    main()
