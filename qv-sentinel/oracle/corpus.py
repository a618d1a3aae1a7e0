"""The corpus of real Python the reviewer's parser is checked on, and the
runs of both parsers over it (ours through the astdump tool, CPython 3.13
through cpython_dump.js)."""
import os
import random
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


def build_dir():
    return Path(os.environ.get("QV_BUILD_DIR", HERE.parents[1] / "build"))


def corpus_files():
    roots = [Path("/usr/lib/python3.11")]
    site = build_dir() / "python/lib/python3.11/site-packages"
    roots += [site / name for name in ("numpy", "pandas", "pyarrow")]
    files = []
    for root in roots:
        for p in sorted(root.rglob("*.py")):
            if "site-packages" in p.parts and root.name == "python3.11":
                continue
            try:
                p.read_bytes().decode("utf-8")
            except (UnicodeDecodeError, OSError):
                continue  # another encoding: outside what the reviewer reads
            files.append(str(p))
    return files


def sample(files, n, seed):
    if n >= len(files):
        return files
    return sorted(random.Random(seed).sample(files, n))


class ShortAnswer(AssertionError):
    """A tool answered fewer lines than it was given inputs: lines paired
    with their inputs by position would silently drop the rest."""


def answer_lines(out, count, who):
    """The first count lines of a tool's output, one per input; a failure
    when there are fewer."""
    lines = out.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) < count:
        raise ShortAnswer(f"{who} answered {len(lines)} lines for {count} inputs")
    return lines[:count]


def run_ours(paths, positions=True):
    tool = build_dir() / "bin/qv-sentinel-astdump"
    args = [str(tool)] + ([] if positions else ["--no-positions"])
    out = subprocess.run(args, input="\n".join(paths) + "\n", capture_output=True, text=True, check=True).stdout
    return answer_lines(out, len(paths), tool.name)


def run_cpython(paths, positions=True, jobs=None):
    """CPython's lines for the paths, from several interpreter processes at once."""
    args = ["node", str(HERE / "cpython_dump.js")] + ([] if positions else ["--no-positions"])
    jobs = max(1, min(jobs or os.cpu_count() or 1, len(paths) // 32 or 1))
    parts = [paths[k::jobs] for k in range(jobs)]
    procs = [subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=HERE)
             for _ in parts]
    for proc, part in zip(procs, parts):
        proc.stdin.write("\n".join(part) + "\n")
        proc.stdin.close()
    outs = []
    for proc, part in zip(procs, parts):
        out = proc.stdout.read()
        proc.stdout.close()
        if proc.wait() != 0:
            raise RuntimeError("the CPython oracle failed")
        outs.append(answer_lines(out, len(part), "the CPython oracle"))
    result = [None] * len(paths)
    for k, lines in enumerate(outs):
        result[k::jobs] = lines
    return result


def run_cpython_script(script, text, count):
    """The count answer lines of main(text) of a Python script run under CPython 3.13."""
    out = subprocess.run(["node", str(HERE / "cpython_run.js"), str(script)], input=text,
                         capture_output=True, text=True, check=True, cwd=HERE)
    return answer_lines(out.stdout, count, f"CPython running {Path(script).name}")


def run_tool(name, text, count):
    """The count answer lines of one of the reviewer's test tools given text on standard input."""
    out = subprocess.run([str(build_dir() / "bin" / name)], input=text, capture_output=True, text=True,
                         check=True).stdout
    return answer_lines(out, count, name)


def verdict(line):
    """What a comparison looks at: the dump, or the error offset."""
    if line.startswith("ERR "):
        return "ERR " + line.split(" ", 2)[1]
    return line


def compare(paths, positions=True):
    """Pairs (path, ours, cpython) where the two disagree."""
    ours = run_ours(paths, positions)
    ref = run_cpython(paths, positions)
    return [(p, o, r) for p, o, r in zip(paths, ours, ref) if verdict(o) != verdict(r)]


def disagreements(bad, shown=5):
    """The first few pairs of compare() as a test's failure message."""
    return "\n".join(f"{p}: {Path(p).read_text('utf-8')[:200]!r}\n  ours:    {o[:300]}\n  cpython: {r[:300]}"
                     for p, o, r in bad[:shown])


def main():
    import argparse
    ap = argparse.ArgumentParser(description="compare the reviewer's parser with CPython 3.13 on the corpus")
    ap.add_argument("--sample", type=int, default=0)
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--show", type=int, default=5)
    a = ap.parse_args()
    files = corpus_files()
    if a.sample:
        files = sample(files, a.sample, a.seed)
    bad = compare(files)
    for p, o, r in bad[: a.show]:
        i = next((k for k in range(min(len(o), len(r))) if o[k] != r[k]), min(len(o), len(r)))
        print(p)
        print("  ours:   ", o[max(0, i - 150): i + 150])
        print("  cpython:", r[max(0, i - 150): i + 150])
    print(f"{len(files) - len(bad)} passed, {len(bad)} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
