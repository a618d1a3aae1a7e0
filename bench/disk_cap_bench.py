"""How far a strategy that fills its temporary folder gets, per backend and
mode, with this build's disk cap and beside a build without one.

One python.run per mode and build of a strategy that writes 1 GiB into its
run folder as 8 MiB files (each under the file-size wall, so that the
engine's look at the folder stops it), the engine given
QUORVEL_RUN_DISK_MIB=256; the engine's temporary folder is sampled every
10 ms for what it holds. Prints the answer, the wall time, the most the
folder held and what it held after the reply.

    build/python/bin/python3.11 bench/disk_cap_bench.py [--build build] [--beside other/build]
"""
import argparse
import hashlib
import os
import shutil
import tempfile
import threading
import time

from qvtest import unprivileged
from qvtest.run_engine import RunEngine
from timing import DEFAULT_BUILD

CAP_MIB = 256
FILLS = '''
import os, tempfile
def strategy(df):
    for i in range(128):
        with open(os.path.join(tempfile.gettempdir(), f"part{i}"), "wb") as f:
            f.write(bytes(8 << 20))
    return df[["AAA"]] * 0.0
'''
PRICES = "timestamp,AAA\n" + "".join(f"2024-01-{d:02d},{d * 1.5:.2f}\n" for d in range(2, 30))
MODES = [("bwrap", "bind", True), ("landlock", "bind", False), ("landlock", "nobody", True), ("bwrap", "nobody", False)]


def held(folder):
    total = 0
    for top, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.lstat(os.path.join(top, name)).st_blocks * 512
            except OSError:
                pass
    return total


def one(build, backend, isolation, warm):
    tmp = tempfile.mkdtemp(prefix="qv-disk-bench-")
    if isolation == "nobody":
        unprivileged.hand_over(tmp)
    env = {"QUORVEL_RUN_DISK_MIB": str(CAP_MIB), "TMPDIR": tmp}
    engine = RunEngine(backend, isolation, warm, {"fills.py": FILLS, "prices.csv": PRICES}, env=env,
                       program=os.path.join(build, "bin", "quorvel-engine"))
    most, done = [0], threading.Event()

    def sample():
        while not done.is_set():
            most[0] = max(most[0], held(tmp))
            time.sleep(0.01)

    try:
        sampler = threading.Thread(target=sample)
        sampler.start()
        started = time.monotonic()
        reply = engine.run("fills.py", "prices.csv")
        took = time.monotonic() - started
        done.set()
        sampler.join()
        after = held(tmp)
    finally:
        engine.close()
        shutil.rmtree(tmp, ignore_errors=True)
    error = reply.get("error")
    answer = f"{error['data']['kind']} {error['data'].get('limit', '')}".strip() if error else "ok"
    return answer, took, most[0] / 2**20, after / 2**20


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--beside", help="a build without the disk cap, in the same turns")
    args = parser.parse_args()
    builds = [("this", os.path.abspath(args.build))] + ([("beside", os.path.abspath(args.beside))] if args.beside else [])
    print(f"1 GiB written as 8 MiB files, QUORVEL_RUN_DISK_MIB={CAP_MIB}; the temporary folder sampled every 10 ms")
    print(f"{'backend':9} {'engine as':9} {'start':5} {'build':7} {'answer':25} {'s':>6} {'most MiB':>9} {'after MiB':>9}")
    for backend, isolation, warm in MODES:
        for name, build in builds:
            answer, took, most, after = one(build, backend, isolation, warm)
            who = "root" if isolation == "bind" else "nobody"
            print(f"{backend:9} {who:9} {'warm' if warm else 'cold':5} {name:7} {answer:25} {took:6.2f} {most:9.1f} {after:9.1f}",
                  flush=True)


if __name__ == "__main__":
    main()
