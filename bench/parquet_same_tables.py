"""Two builds' Parquet readers on varied files must load the same table, or
fail with the same error, byte for byte (`market-data-read FILE 1 --dump`).

    build/python/bin/python3.11 bench/parquet_same_tables.py --before OTHER_BUILD [--build BUILD]

The files: every column type under plain and dictionary encodings, missing
values, several row groups (one empty), files written with and without
statistics, multibyte and invalid UTF-8 text, an empty
file, the price frame of market_data_bench.py, and damaged copies of them.
Prints one line per file and exits 1 on any difference.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

from market_data_bench import make_frame
from timing import DEFAULT_BUILD


def typed_table(n, seed):
    rng = np.random.default_rng(seed)
    k = np.arange(n)
    words = ["", "a", "\u00e9t\u00e9", "\u65e5\u672c\u8a9e", "\U0001f600x", "long " * 20]
    pick = rng.integers(0, len(words), n)
    return pa.table({
        "f64": pa.array(rng.normal(size=n), mask=k % 7 == 3),
        "f64_req": pa.array(np.where(k % 9 == 0, np.nan, k * 0.5)),
        "f32": pa.array(rng.normal(size=n).astype(np.float32), mask=k % 5 == 1),
        "f16": pa.array((k % 50).astype(np.float16)),
        "i8": pa.array((k % 256 - 128).astype(np.int8)), "i16": pa.array((k * 7).astype(np.int16)),
        "i32": pa.array((k * 1001).astype(np.int32)), "i64": pa.array(k * 3 - 7),
        "i64_null": pa.array(k * 3 - 7, mask=k % 11 == 5),
        "u8": pa.array((k % 256).astype(np.uint8)), "u16": pa.array((k % 65536).astype(np.uint16)),
        "u32": pa.array((k * 977_231).astype(np.uint32)), "u64": pa.array(k.astype(np.uint64) * 5),
        "b": pa.array(k % 3 == 0, mask=k % 13 == 1),
        "s": pa.array([words[i] for i in pick], pa.string(), mask=k % 4 == 2),
        "ls": pa.array([f"{v:x}" * (v % 4) for v in k], pa.large_string()),
        "few": pa.array([words[i] for i in pick % 3], pa.large_string()),
        "cat": pa.array([words[i] for i in pick]).dictionary_encode(),
        "bin": pa.array([bytes([v % 256]) * (v % 3) for v in k], pa.binary()),
        "ts": pa.array(k * 60_000_000_000, pa.timestamp("ns", tz="UTC"), mask=k % 17 == 0),
        "d32": pa.array((k % 20_000).astype(np.int32), pa.date32()),
    })


def write_files(d):
    files = []

    def add(name, table, **kw):
        path = os.path.join(d, name)
        pq.write_table(table, path, **kw)
        files.append(path)

    t = typed_table(150_000, 1)
    add("typed.parquet", t, row_group_size=40_000)
    add("typed_plain.parquet", t, row_group_size=40_000, use_dictionary=False)
    add("typed_no_stats.parquet", t, row_group_size=40_000, write_statistics=False)
    add("typed_v1.parquet", t, row_group_size=40_000, data_page_version="1.0", version="1.0")
    add("typed_small_pages.parquet", t, row_group_size=70_000, data_page_size=4096, compression="zstd")
    add("typed_one_group.parquet", t)
    add("tiny.parquet", typed_table(3, 2), row_group_size=1)
    add("empty_rows.parquet", typed_table(0, 3))
    path = os.path.join(d, "empty_group.parquet")
    with pq.ParquetWriter(path, t.schema) as w:
        w.write_table(t.slice(0, 1000))
        w.write_table(t.slice(1000, 0))
        w.write_table(t.slice(1000, 5000))
    files.append(path)
    path = os.path.join(d, "no_groups.parquet")
    pq.ParquetWriter(path, t.schema).close()
    files.append(path)
    # Bytes that are not UTF-8, stored under a text type.
    raw = pa.array([b"ok", b"\xff\xfe", None, b"\xc3\xa9"], pa.binary())
    add("bad_utf8.parquet", pa.table({"s": raw.view(pa.string()), "ls": raw.cast(pa.large_binary()).view(pa.large_string())}))
    # Statistics that say no value is missing, over a column that has some.
    add("nulls_unannounced.parquet", pa.table({"i": pa.array([1, None, 3] * 1000, pa.int64())}), write_statistics=False)
    frame_path = os.path.join(d, "prices.parquet")
    make_frame(300_000).to_parquet(frame_path, row_group_size=100_000)
    files.append(frame_path)

    rng = random.Random(7)
    for base in ("typed.parquet", "prices.parquet", "typed_plain.parquet"):
        good = open(os.path.join(d, base), "rb").read()
        cuts = [good[: len(good) // 2], good[: len(good) - 1], good[len(good) // 3:]]
        for i in range(12):
            bad = bytearray(good)
            for _ in range(1 + i % 4):
                at = rng.randrange(4, len(bad) - 8 - 7000)  # the data pages, not the footer
                bad[at] = rng.randrange(256)
            cuts.append(bytes(bad))
        for i, bad in enumerate(cuts):
            path = os.path.join(d, f"damaged_{i}_{base}")
            open(path, "wb").write(bad)
            files.append(path)
    return files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", required=True, help="the other build tree")
    ap.add_argument("--build", default=DEFAULT_BUILD)
    args = ap.parse_args()
    sides = [os.path.join(b, "bench", "market-data-read") for b in (args.before, args.build)]
    differ = 0
    with tempfile.TemporaryDirectory() as d:
        for path in write_files(d):
            dumps = []
            for reader in sides:
                out = subprocess.run([reader, path, "1", "--dump"], capture_output=True)
                dumps.append((out.returncode, out.stdout))
            same = dumps[0] == dumps[1]
            differ += not same
            what = dumps[1][1][:60].decode("utf-8", "replace") if dumps[1][1].startswith(b"error") else "table"
            print(f"{'same' if same else 'DIFFERENT'} {os.path.basename(path)}: {len(dumps[1][1])} bytes, {what}")
    print(f"{differ} of the files differ")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
