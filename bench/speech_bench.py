"""quorvel-speech on the requests a user says to the desktop app: how many of
their words come back, and what one transcription costs.

Makes twelve sentences of an agent's requests with espeak-ng (its American
voice at 150 words a minute) and transcribes each with `quorvel-speech
transcribe en-US`, a fresh process each time (the model loaded once per run),
and, with --baseline, with a second build beside it, the two alternating. The
words are compared after folding case, punctuation, hyphens and written
numbers ("20" reads "twenty", "#" reads "number"): words back is the share of
the said words that the alignment matches, and the word error rate is
(substitutions + deletions + insertions) / said words. Then a 5.0 s file
(the first request, padded with silence) is transcribed --runs times by each
side, alternating, and, with --long, one file of about a minute of requests.
Wall time is the whole process; peak memory is the largest resident memory of
the process and every process below it (its rusage at exit).

    build/python/bin/python3.11 bench/speech_bench.py [--baseline OLD/bin/quorvel-speech] [--runs 5] [--long]

bench/speech_baseline.sh builds the earlier recogniser (pocketsphinx) for --baseline.
"""
import argparse
import os
import re
import statistics
import subprocess
import tempfile
import time
import wave

import numpy as np
from timing import DEFAULT_BUILD

REQUESTS = [
    "Backtest the momentum strategy on the daily data with a look back of twenty days.",
    "Register a new idea about mean reversion in small cap stocks.",
    "Show me the result card and the number of trials counted so far.",
    "Open the project in my research folder and check the data file.",
    "Validate the best run and tell me whether it beats the benchmark.",
    "Scan the strategy file for look ahead bias before you run it.",
    "Run a grid over the look back from ten to sixty days in steps of ten.",
    "Export the strategy as Python code and save it next to the project.",
    "Confirm the idea once on the held back rows and show me the grade.",
    "What is the Sharpe ratio of the last run after trading costs?",
    "Compare the two runs and explain why the second one lost money.",
    "Check the data for missing days and split adjusted prices.",
]

ONES = "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen " \
       "seventeen eighteen nineteen".split()
TENS = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()


def spelled(n):
    if n < 20:
        return [ONES[n]]
    if n < 100:
        return [TENS[n // 10]] + ([ONES[n % 10]] if n % 10 else [])
    return list(str(n))


def words(text):
    out = []
    for w in re.findall(r"[a-z0-9']+|#", text.lower().replace("-", " ")):
        out += ["number"] if w == "#" else spelled(int(w)) if w.isdigit() else [w]
    return out


def alignment(said, heard):
    """(hits, substitutions, deletions, insertions) of the least-cost alignment."""
    n, m = len(said), len(heard)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        cost[i][0] = i
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (said[i - 1] != heard[j - 1]))
    hits = subs = dels = ins = 0
    i, j = n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + (said[i - 1] != heard[j - 1]):
            hits, subs = (hits + 1, subs) if said[i - 1] == heard[j - 1] else (hits, subs + 1)
            i, j = i - 1, j - 1
        elif i > 0 and cost[i][j] == cost[i - 1][j] + 1:
            dels, i = dels + 1, i - 1
        else:
            ins, j = ins + 1, j - 1
    return hits, subs, dels, ins


def speak(path, text):
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", path, text], check=True)


def transcribe(program, audio):
    """(text, wall seconds, peak resident bytes) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen([program, "transcribe", "en-US", audio], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.stdout.read(), proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{program}: status {proc.returncode}: {err.decode()}")
    import json
    return json.loads(out)["value"], wall, usage.ru_maxrss * 1024


def padded_to(path, source, seconds):
    with wave.open(source) as w:
        rate, samples = w.getframerate(), np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16)
    total = int(seconds * rate)
    samples = np.concatenate([samples[:total], np.zeros(max(0, total - len(samples)), dtype=np.int16)])
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--speech", default=os.path.join(DEFAULT_BUILD, "bin", "quorvel-speech"))
    parser.add_argument("--baseline", help="a second quorvel-speech measured beside it")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--long", action="store_true", help="also one file of about a minute")
    parser.add_argument("--show", action="store_true", help="print every transcript")
    args = parser.parse_args()
    sides = [("this build", args.speech)] + ([("baseline", args.baseline)] if args.baseline else [])
    print(f"load average before: {load()} on {os.cpu_count()} cores")

    with tempfile.TemporaryDirectory(prefix="qv-speech-bench-") as tmp:
        totals = {name: [0, 0, 0, 0, 0] for name, _ in sides}  # said, hits, subs, dels, ins
        walls = {name: [] for name, _ in sides}
        for i, request in enumerate(REQUESTS):
            audio = os.path.join(tmp, f"request-{i}.wav")
            speak(audio, request)
            order = sides if i % 2 == 0 else sides[::-1]
            for name, program in order:
                text, wall, _ = transcribe(program, audio)
                walls[name].append(wall)
                said = words(request)
                counts = alignment(said, words(text))
                totals[name][0] += len(said)
                for k, v in enumerate(counts):
                    totals[name][k + 1] += v
                if args.show:
                    print(f"  {name}: {text!r}")
        print(f"{len(REQUESTS)} requests, {totals[sides[0][0]][0]} words said:")
        for name, _ in sides:
            said, hits, subs, dels, ins = totals[name]
            print(f"  {name}: {hits} words back ({100 * hits / said:.1f} %), word error rate "
                  f"{100 * (subs + dels + ins) / said:.1f} % ({subs} substituted, {dels} missed, {ins} inserted); "
                  f"median {statistics.median(walls[name]):.2f} s a request")

        five = os.path.join(tmp, "five.wav")
        padded_to(five, os.path.join(tmp, "request-0.wav"), 5.0)
        runs = {name: [] for name, _ in sides}
        for r in range(args.runs):
            for name, program in (sides if r % 2 == 0 else sides[::-1]):
                runs[name].append(transcribe(program, five))
        print(f"a 5.0 s file, {args.runs} runs each:")
        for name, _ in sides:
            w = [wall for _, wall, _ in runs[name]]
            peak = max(p for _, _, p in runs[name])
            print(f"  {name}: median {statistics.median(w):.2f} s, min {min(w):.2f} s, max {max(w):.2f} s; "
                  f"peak memory {peak / 2**20:.0f} MiB; {runs[name][0][0]!r}")

        if args.long:
            long = os.path.join(tmp, "long.wav")
            script = " ".join(REQUESTS[:6] * 2)
            speak(long, script)
            with wave.open(long) as w:
                seconds = w.getnframes() / w.getframerate()
            print(f"a {seconds:.0f} s file of requests:")
            for name, program in sides:
                text, wall, peak = transcribe(program, long)
                said = words(script)
                hits, subs, dels, ins = alignment(said, words(text))
                print(f"  {name}: {wall:.1f} s, peak memory {peak / 2**20:.0f} MiB, {100 * hits / len(said):.1f} % "
                      f"of the words back, word error rate {100 * (subs + dels + ins) / len(said):.1f} %")
    print(f"load average after: {load()}")


if __name__ == "__main__":
    main()
