"""Parameter keys, trial keys, returns hashes and run metrics computed in
Python from their definitions, one JSON line per case, for journal_keys_test.cc.

Usage: journal_keys.py SEED COUNT
"""
import hashlib
import json
import math
import random
import struct
import sys


def rand_value(rng, depth=0):
    pick = rng.randrange(8 if depth < 3 else 6)
    if pick == 0:
        return None
    if pick == 1:
        return rng.random() < 0.5
    if pick == 2:
        return rng.choice([rng.randint(-10**6, 10**6), rng.getrandbits(100), -rng.getrandbits(70)])
    if pick == 3:
        return rng.choice([rng.uniform(-100, 100), 1e16, 1.5e-5, 0.1 + 0.2, -0.0, math.inf, 2.5])
    if pick in (4, 5):
        return "".join(rng.choice(["a", "Z", "é", "\u2028", "\n", '"', "\\", "😀", "\x01", " "]) for _ in range(rng.randint(0, 6)))
    if pick == 6:
        return [rand_value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
    return {rand_name(rng): rand_value(rng, depth + 1) for _ in range(rng.randint(0, 3))}


def rand_name(rng):
    # Names that sort differently by bytes and by case, with shared prefixes.
    return rng.choice(["fast", "slow", "Slow", "s", "sl", "é", "z", "a_b", "a", "ab", "😀", "window"]) + \
        rng.choice(["", "", "1", "2"])


def param_key(pairs):
    ordered = sorted(pairs, key=lambda kv: kv[0].encode("utf-8"))
    return json.dumps([[k, v] for k, v in ordered])


def trial_key(code_hash, pairs, fingerprint, ret):
    text = json.dumps([code_hash, param_key(pairs), fingerprint, ret])
    return "sha256:" + hashlib.sha256(text.encode("utf-8")).hexdigest()


def returns_hash(index, values):
    desc = json.dumps(index, separators=(",", ":"), ensure_ascii=False)
    data = desc.encode("utf-8") + b"\n" + b"".join(struct.pack("<d", v) for v in values)
    return "sha256:" + hashlib.sha256(data).hexdigest()


def run_metrics(r, p):
    total = 1.0
    for x in r:
        total *= 1.0 + x
    out = [["total_return", repr(total - 1.0)]]
    n = len(r)
    if n <= 1:
        return out
    s = 0.0
    for x in r:
        s += x
    m = s / n
    s2 = 0.0
    for x in r:
        s2 += (x - m) * (x - m)
    if all(x == r[0] for x in r):
        return out
    v = s2 / (n - 1)
    sd = math.sqrt(v) if v >= 0 else math.nan
    if not v >= 0 or sd <= abs(m) * 1e-12:
        return out
    out.append(["sharpe", repr(math.sqrt(p) * (m / sd))])
    return out


def rand_returns(rng):
    n = rng.choice([0, 1, 2, 3, 10, 50])
    pick = rng.random()
    if pick < 0.1:
        values = [0.01] * n
    elif pick < 0.15:
        values = [rng.choice([0.0, -0.0, math.nan, math.inf]) for _ in range(n)]
    else:
        values = [rng.gauss(0.0005, 0.01) for _ in range(n)]
    kind = rng.choice(["range", "int", "timestamp"])
    if kind == "range":
        index = {"kind": "range", "start": rng.randint(-2**63, 2**40), "step": rng.choice([1, -1, 5, 2**20])}
    elif kind == "int":
        index = {"kind": "int", "values": [rng.randint(-2**63, 2**63 - 1) for _ in range(n)]}
    else:
        tz = rng.choice([None, "UTC", "America/New_York", 'we"ird\\zone\u00e9\n'])
        index = {"kind": "timestamp", "unit": rng.choice(["s", "ms", "us", "ns"]), "tz": tz,
                 "values": [rng.randint(-2**62, 2**62) for _ in range(n)]}
    # Values as the JSON text carries them, so NaN bits match on both sides.
    return index, json.loads(json.dumps(values))


def main():
    rng = random.Random(int(sys.argv[1]))
    for _ in range(int(sys.argv[2])):
        pairs, seen = [], set()
        for _ in range(rng.randint(0, 6)):
            name = rand_name(rng)
            if name not in seen:
                seen.add(name)
                pairs.append([name, rand_value(rng)])
        code_hash = "sha256:" + hashlib.sha256(rng.randbytes(8)).hexdigest()
        fingerprint = rng.choice([None, "sha256:" + "ab" * 32, "fingerprint é"])
        index, values = rand_returns(rng)
        ret = returns_hash(index, values) if rng.random() < 0.7 else None
        p = rng.choice([252.0, 12.0, 0.0, 365.25])
        print(json.dumps({
            "code_hash": code_hash, "params": pairs, "data_fingerprint": fingerprint, "ret": ret,
            "index": index, "values": values, "periods_per_year": p,
            "param_key": param_key(pairs), "trial_key": trial_key(code_hash, pairs, fingerprint, ret),
            "returns_hash": returns_hash(index, values), "metrics": run_metrics(values, p),
        }))


if __name__ == "__main__":
    main()
