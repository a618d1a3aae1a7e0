"""One large backtest.run set and the engine's peak memory beyond its
inputs, shared by bench/big_run_bench.py and the memory test beside the
backtest tests.

A wide Parquet file of daily closes and a sign-of-momentum strategy, so most
symbols trade often. The peak is the engine's peak resident size (VmHWM,
reset just before the request) less its resident size at that moment; its
inputs are the bytes of the data file and of the weights the worker hands
back (8 bytes a cell and a time a bar), which the engine reads whole.

    with EngineProcess() as eng:
        root, trust = open_project(eng, symbols, bars)
        small_request(eng, trust)  # the sandbox self-test and runtime probe off the count
        reply, peak = peak_of(eng, root, lambda: send(...))
        beyond = (peak - input_bytes(root, symbols, bars)) / (symbols * bars)
"""
import os
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

STRATEGY = '''
def strategy(prices, lookback=20):
    momentum = prices.pct_change(lookback, fill_method=None)
    return (momentum > 0).astype("float64") / prices.shape[1]
'''

DATA = "prices.parquet"
SMALL = "tiny.csv"


def make_project(folder, symbols, bars):
    rng = np.random.default_rng(57)
    times = pa.array(np.datetime64("1950-01-02", "ns") + np.arange(bars) * np.timedelta64(1, "D"), pa.timestamp("ns"))
    closes = 100.0 * np.exp(np.cumsum(rng.normal(0.0002, 0.02, size=(bars, symbols)), axis=0))
    columns = {"timestamp": times}
    for j in range(symbols):
        columns[f"S{j:03d}"] = closes[:, j]
    pq.write_table(pa.table(columns), os.path.join(folder, DATA))
    with open(os.path.join(folder, "momentum.py"), "w") as f:
        f.write(STRATEGY)
    with open(os.path.join(folder, SMALL), "w") as f:
        f.write("timestamp,close\n" + "".join("2015-01-%02d,%d\n" % (d, 100 + d) for d in range(1, 21)))


def run_params(data_path):
    return {"file": "momentum.py", "entry": "strategy", "no_ask": False, "data_path": data_path}


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def input_bytes(root, symbols, bars):
    return os.path.getsize(os.path.join(root, DATA)) + 8 * bars * (symbols + 1)


def settle(path):
    """Waits until the file's last change is over a second old: the engine
    keeps what it read of a file only when the file had settled before the
    read (a file's change time cannot be set back), and a run that keeps it
    holds other memory than one that does not."""
    time.sleep(max(0.0, os.stat(path).st_ctime + 1.1 - time.time()))


def peak_of(eng, root, request):
    """request()'s answer and the engine's peak resident bytes while it ran,
    beyond what was resident when it began. The data file is settled and
    read into the page cache first, so that every run and build reads it
    alike."""
    settle(os.path.join(root, DATA))
    with open(os.path.join(root, DATA), "rb") as f:
        while f.read(1 << 24):
            pass
    pid = eng.proc.pid
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    resident = status_kb(pid, "VmRSS") * 1024
    answer = request()
    return answer, status_kb(pid, "VmHWM") * 1024 - resident
