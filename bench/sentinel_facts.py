"""Benchmark: the static reviewer's module facts (constants, import aliases,
array and frame facts) of the whole parser corpus, and of generated files of
chained assignments at several sizes up to 2 MiB, to show that the time per
megabyte stays flat as the chains grow. Each figure is the best of 3 runs of
the facts alone, the files parsed beforehand.

Run with the runtime interpreter after a build:
    build/python/bin/python3.11 bench/sentinel_facts.py
"""
import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "qv-sentinel/oracle"))
import corpus  # noqa: E402

MIB = 1 << 20

# One line of a chain: name i bound from name i - 1.
SHAPES = {
    "aliases": lambda i: f"a{i} = a{i - 1}\n",
    "arithmetic": lambda i: f"a{i} = a{i - 1} * 2 + 1\n",
    "wrappers": lambda i: ("a{i} = a{j}.values\n", "a{i} = np.asarray(a{j})\n", "a{i} = a{j}[1:]\n",
                           "a{i} = a{j}.copy()\n")[i % 4].format(i=i, j=i - 1),
    # An alias chain with a name bound both to each alias and to other data.
    "branches": lambda i: f"a{i} = a{i - 1}\nb{i} = a{i}\nb{i} = x{i}\n",
}
HEAD = "import numpy as np\nimport pandas as pd\na0 = pd.read_csv('prices.csv')['close'][5:]\n"


def chain_file(folder, shape, size):
    lines = [HEAD]
    total, i = len(HEAD), 1
    while total < size:
        line = SHAPES[shape](i)
        lines.append(line)
        total += len(line)
        i += 1
    path = Path(folder) / f"{shape}-{size}.py"
    path.write_text("".join(lines), "utf-8")
    return path, i


def facts_seconds(paths, repeat):
    tool = corpus.build_dir() / "bin/qv-sentinel-factsprobe"
    best = None
    for _ in range(repeat):
        out = subprocess.run([str(tool), "--bench"], input="\n".join(map(str, paths)) + "\n", capture_output=True,
                             text=True, check=True).stdout.strip()
        seconds = float(out.split(", ")[-1].split()[0])
        best = seconds if best is None else min(best, seconds)
    return best, out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    os.environ.setdefault("QV_BUILD_DIR", str(ROOT / "build"))
    paths = corpus.corpus_files()
    seconds, out = facts_seconds(paths, a.repeat)
    size = sum(Path(p).stat().st_size for p in paths)
    print(f"corpus: {out.rsplit(',', 1)[0]}")
    print(f"  facts {seconds:.3f} s, {seconds / (size / MIB) * 1000:.1f} ms per MiB")
    with tempfile.TemporaryDirectory() as tmp:
        for shape in SHAPES:
            print(f"chained assignments, {shape}:")
            for size in (MIB // 4, MIB // 2, MIB, 2 * MIB):
                path, names = chain_file(tmp, shape, size)
                seconds, _ = facts_seconds([path], a.repeat)
                print(f"  {size / MIB:5.2f} MiB, {names:7d} names: {seconds:.3f} s, "
                      f"{seconds / (size / MIB) * 1000:.1f} ms per MiB")


if __name__ == "__main__":
    main()
