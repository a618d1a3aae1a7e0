/*
 * Supplies the closing part of a generated script as fixed Python text. main loads the CSV, checks
 * that each data ticker is there with usable closes, calls run and prints one row of weights per
 * date. It leans on names set earlier in the script: run, UNIVERSE and DATA_TICKERS from the
 * strategy part, bad_close from the runtime, and the csv and sys imports. A failed check ends the
 * script through sys.exit before any weights are printed.
 */
#include "qv-export/py/py_tail.h"

namespace qv::exporter::py {

// number_of accepts less than Python's float: 1.5e3 gives 1500.0, while nan and 1_000 give None. A
// value such as 1e999 passes as infinity, and for the closes of data tickers bad_close then
// refuses it. width is the highest column index in use plus one, so with date, symbol, close and a
// trailing note column a row of three cells is enough. All symbols must have identical date lists,
// because run uses one index t for every series. repr prints the weights with enough digits to
// read back the same doubles.
const std::string_view kTailText = R"PY(

def number_of(text):
    # A plain decimal number, read the same way by every exported target:
    # no names (nan, inf), no underscores, nothing after it.
    s = text.strip(" \t\r")
    i, n, digits = 0, len(s), 0
    if i < n and s[i] in "+-":
        i += 1
    while i < n and s[i] in "0123456789":
        i, digits = i + 1, digits + 1
    if i < n and s[i] == ".":
        i += 1
        while i < n and s[i] in "0123456789":
            i, digits = i + 1, digits + 1
    if digits == 0:
        return None
    if i < n and s[i] in "eE":
        i += 1
        if i < n and s[i] in "+-":
            i += 1
        exp = 0
        while i < n and s[i] in "0123456789":
            i, exp = i + 1, exp + 1
        if exp == 0:
            return None
    if i != n:
        return None
    return float(s)


def date_ok(d):
    # Rebalancing reads the year, month and day from these ten characters.
    return len(d) >= 10 and d[4] == "-" and d[7] == "-" and all(d[i] in "0123456789" for i in (0, 1, 2, 3, 5, 6, 8, 9))


def load_bars(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header = [h.strip(" \t\r").lower() for h in rows[0]] if rows else []
    for col in ("date", "symbol", "close"):
        if col not in header:
            sys.exit("missing column: " + col)
    col = {name: i for i, name in enumerate(header)}
    hi = col.get("high", col["close"])
    lo = col.get("low", col["close"])
    # Only the cells read must be there, as in the compiled exports.
    width = max(col["date"], col["symbol"], col["close"], hi, lo) + 1
    order = []
    per = {}
    for line, row in enumerate(rows[1:], start=2):
        if not row:
            continue
        if len(row) < width:
            sys.exit("line " + str(line) + ": expected " + str(width) + " cells")
        sym = row[col["symbol"]].strip(" \t\r")
        if sym not in per:
            per[sym] = ([], {"high": [], "low": [], "close": []})
            order.append(sym)
        dates, bars = per[sym]
        dates.append(row[col["date"]].strip(" \t\r"))
        for key, at_col in (("close", col["close"]), ("high", hi), ("low", lo)):
            x = number_of(row[at_col])
            if x is None:
                sys.exit("line " + str(line) + ": " + key + " is not a number")
            bars[key].append(x)
    if not order:
        sys.exit("no rows")
    first = per[order[0]][0]
    for sym in order:
        if per[sym][0] != first:
            sys.exit("symbol " + sym + " is not aligned to the first symbol's dates")
    return first, {sym: per[sym][1] for sym in order}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: python " + sys.argv[0] + " bars.csv > positions.csv")
    dates, bars = load_bars(sys.argv[1])
    for tk in DATA_TICKERS:
        if tk not in bars:
            sys.exit("no bars for ticker " + tk)
        i = bad_close(bars[tk]["close"])
        if i >= 0:
            sys.exit("ticker " + tk + " bar " + str(i) + " (" + dates[i] + "): close must be a finite number > 0")
    out = run(dates, bars)
    w = csv.writer(sys.stdout, lineterminator="\n")
    w.writerow(["date"] + UNIVERSE)
    for t, d in enumerate(dates):
        w.writerow([d] + [repr(out[tk][t]) for tk in UNIVERSE])


if __name__ == "__main__":
    main()
)PY";

}  // namespace qv::exporter::py
