"""One scan of a journal of many runs, and one append to it, against plain
Python checking the same chain with json and hashlib, in one run.

Usage (from any folder, after a build):
  build/python/bin/python3.11 bench/journal_scan_bench.py [--runs 100000] [--repeat 3] [--build BUILD]

bench/journal-scan writes the journal (each run line chained to the one
before it, with its returns file), then times its scans (wall and CPU time
of all its threads), a verify and five appends; a second call times one append alone with the process's peak
resident memory. The Python side reads the same file and, line by line,
parses it with json, checks that seq counts up from 1 and that prev is the
"sha256:" hash of the line before (of nothing, for the first), and hashes
the line with hashlib. Both sides must find the chain whole.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time

from timing import DEFAULT_BUILD


def python_check(path):
    """Records of an unbroken chain; raises at the first broken link."""
    with open(path, "rb") as f:
        lines = f.read().splitlines()
    prev = "sha256:" + hashlib.sha256(b"").hexdigest()
    seq = 0
    for line in lines:
        record = json.loads(line)
        seq += 1
        if record["seq"] != seq or record["prev"] != prev:
            raise SystemExit(f"journal_scan_bench: python finds the chain broken at line {seq}")
        prev = "sha256:" + hashlib.sha256(line).hexdigest()
    return seq


def times(pattern, text):
    return [float(m) for m in re.findall(pattern, text)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    args = ap.parse_args()
    program = os.path.join(args.build, "bench", "journal-scan")
    if not os.path.exists(program):
        sys.exit(f"journal_scan_bench: {program} is missing; build the target journal-scan")
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run([program, tmp, str(args.runs)], check=True, capture_output=True, text=True).stdout
        scans = [(float(wall), float(cpu)) for wall, cpu in
                 re.findall(r"scan: ([0-9.]+) ms \(\d+ runs, 0 problems\), cpu ([0-9.]+) ms", out)]
        appends = times(r"append \d+: ([0-9.]+) ms\n", out)
        if len(scans) != 3 or len(appends) != 5 or "verify" not in out or "(ok 1," not in out:
            sys.exit("journal_scan_bench: the engine's scan did not find the chain whole:\n" + out)
        alone = subprocess.run([program, tmp, str(args.runs), "append"], check=True, capture_output=True,
                               text=True).stdout
        match = re.search(r"append: ([0-9.]+) ms, peak (\d+) KiB", alone)
        if match is None:
            sys.exit("journal_scan_bench: the single append failed:\n" + alone)
        journal = os.path.join(tmp, "project", ".quorvel", "journal", "journal.jsonl")
        size = os.path.getsize(journal)

        best_python, python_cpu = float("inf"), 0.0
        for _ in range(args.repeat):
            start, cpu = time.perf_counter(), time.process_time()
            records = python_check(journal)
            wall, cpu = time.perf_counter() - start, time.process_time() - cpu
            if wall < best_python:
                best_python, python_cpu = wall, cpu

    scan, scan_cpu = (t / 1000 for t in min(scans))
    append = min(appends) / 1000
    print(f"journal: {args.runs} runs, {size / 1e6:.1f} MB, {records} records; load {os.getloadavg()[0]:.1f}")
    print(f"scan: python json+hashlib {best_python:.3f} s, journal scan {scan:.3f} s "
          f"({best_python / scan:.2f}x); cpu {python_cpu:.3f} s against {scan_cpu:.3f} s")
    print(f"append: best of 5 {append:.3f} s; alone {float(match.group(1)) / 1000:.3f} s, "
          f"peak {int(match.group(2)) / 1024:.0f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
