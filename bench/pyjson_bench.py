"""Loading and dumping a journal-like JSON-lines file: the engine's
Python-compatible JSON against the runtime's own json module and against
orjson, side by side.

Usage (from any folder, after a build and scripts/bench-setup.sh):
  build/python/bin/python3.11 bench/pyjson_bench.py [--mb 50] [--repeat 5] [--build BUILD]

Writes a file of journal run and verdict lines of about --mb megabytes, then
reports the best of --repeat runs of reading every line (json.loads and
orjson.loads against pyjson::loads) and of writing every value back compactly
(json.dumps with separators "," and ":" and orjson.dumps against
pyjson::write_value). It checks that pyjson wrote the same bytes as json;
orjson writes its own float and escape forms, so its bytes are not compared.
"""
import argparse
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile

from timing import DEFAULT_BUILD
import time


def journal_lines(rng, target_bytes):
    prev = "sha256:" + "0" * 64
    seq, size = 0, 0
    while size < target_bytes:
        seq += 1
        if rng.random() < 0.15:
            line = {"kind": "verdict", "run_id": "%032x" % rng.getrandbits(128), "ts": time.time() + seq,
                    "label": "Not robust", "robust": False, "fails": 2, "checks": 9,
                    "failed": ["Deflated Sharpe", "Overfitting (PBO)"], "unmet": ["Walk-forward"],
                    "trials": rng.randint(1, 500), "covered": True, "grade": "not_robust",
                    "bar": rng.random() * 3, "fmt": 2, "seq": seq, "prev": prev}
        else:
            params = {"fast": rng.randint(2, 50), "slow": rng.randint(50, 400), "threshold": rng.random(),
                      "universe": rng.choice(["SPY", "QQQ", "IWM"]), "weights": [rng.random() for _ in range(4)],
                      "note": rng.choice(["", "retry \u00e9t\u00e9", "long/short"])}
            line = {"run_id": "%032x" % rng.getrandbits(128), "ts": 1765000000 + seq * 0.731,
                    "file": "strategies/momentum_%d.py" % rng.randint(1, 40),
                    "code_hash": "sha256:" + hashlib.sha256(str(seq).encode()).hexdigest(),
                    "structure_hash": "sha256:" + hashlib.sha256(str(-seq).encode()).hexdigest(),
                    "params": params, "data_fingerprint": "sha256:" + "ab" * 32,
                    "periods_per_year": 252.0, "n_obs": rng.randint(100, 5000),
                    "metrics": {"total_return": rng.gauss(0.1, 0.3), "sharpe": rng.gauss(0.5, 1)},
                    "seq": seq, "ret": "sha256:" + "cd" * 32, "trial": "sha256:" + "ef" * 32, "by": "agent",
                    "prev": prev}
        text = json.dumps(line, separators=(",", ":"))
        prev = "sha256:" + hashlib.sha256(text.encode()).hexdigest()
        size += len(text) + 1
        yield text


# Run by the benchmark-only environment, which has orjson; prints its best
# times for the same file as the engine's program does.
ORJSON_TIMES = """
import json, sys, time
import orjson
with open(sys.argv[1], "rb") as f:
    lines = f.read().splitlines()
best_load = best_dump = float("inf")
for _ in range(int(sys.argv[2])):
    t0 = time.perf_counter()
    values = [orjson.loads(line) for line in lines]
    t1 = time.perf_counter()
    out = b"".join(orjson.dumps(v) + b"\\n" for v in values)
    t2 = time.perf_counter()
    best_load, best_dump = min(best_load, t1 - t0), min(best_dump, t2 - t1)
print(json.dumps({"load_s": best_load, "dump_s": best_dump}))
"""


def orjson_times(build, src, repeat):
    python = os.path.join(build, "python-bench", "bin", "python3.11")
    if not os.path.exists(python):
        sys.exit(f"pyjson_bench: no benchmark environment at {python}; run scripts/bench-setup.sh")
    out = subprocess.run([python, "-c", ORJSON_TIMES, src, str(repeat)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=50)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--build", default=DEFAULT_BUILD)
    args = ap.parse_args()
    program = os.path.join(args.build, "bench", "pyjson-lines")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "journal.jsonl")
        with open(src, "w") as f:
            for line in journal_lines(random.Random(4), int(args.mb * 1e6)):
                f.write(line + "\n")
        with open(src) as f:
            lines = f.read().splitlines()

        best_load = best_dump = float("inf")
        for _ in range(args.repeat):
            t0 = time.perf_counter()
            values = [json.loads(line) for line in lines]
            t1 = time.perf_counter()
            out = "".join(json.dumps(v, separators=(",", ":")) + "\n" for v in values)
            t2 = time.perf_counter()
            best_load, best_dump = min(best_load, t1 - t0), min(best_dump, t2 - t1)

        orjson = orjson_times(args.build, src, args.repeat)
        dst = os.path.join(tmp, "engine.jsonl")
        engine = json.loads(subprocess.run([program, src, dst, str(args.repeat)], check=True,
                                           capture_output=True, text=True).stdout)
        with open(dst) as f:
            same = f.read() == out
        mb = os.path.getsize(src) / 1e6
        print(f"file: {mb:.1f} MB, {len(lines)} lines; best of {args.repeat}")
        print(f"load: python json {best_load:.3f} s, pyjson {engine['load_s']:.3f} s "
              f"({best_load / engine['load_s']:.2f}x)")
        print(f"dump: python json {best_dump:.3f} s, pyjson {engine['dump_s']:.3f} s "
              f"({best_dump / engine['dump_s']:.2f}x)")
        print(f"load: orjson {orjson['load_s']:.3f} s, pyjson {engine['load_s']:.3f} s "
              f"({orjson['load_s'] / engine['load_s']:.2f}x)")
        print(f"dump: orjson {orjson['dump_s']:.3f} s, pyjson {engine['dump_s']:.3f} s "
              f"({orjson['dump_s'] / engine['dump_s']:.2f}x)")
        print("same bytes written:", same)
        return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
