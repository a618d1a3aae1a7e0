"""Broken inputs made from the corpus: truncations and single-token
mutations (a token deleted, doubled, or replaced by another token), for
checking that the parser reports a syntax error exactly where CPython does."""
import io
import random
import tokenize
from pathlib import Path

REPLACEMENTS = ["(", ")", "[", "]", "{", "}", ":", ",", ";", "=", "==", "+", "*", "**", ".", "->", "@",
                ":=", "if", "else", "for", "in", "not", "lambda", "def", "class", "return", "yield",
                "import", "from", "as", "with", "x", "1", "1.5", "'s'", "f'{x}'", "\\", "await", "async",
                "match", "case", "*x", "del", "pass", "try", "except", "global", "\n", "    ", "\t", "#c"]


def tokens(src):
    try:
        return [t for t in tokenize.generate_tokens(io.StringIO(src).readline)
                if t.type not in (tokenize.ENDMARKER, tokenize.DEDENT) and t.string]
    except (tokenize.TokenError, SyntaxError, IndentationError):
        return []


def offset_of(lines_start, row, col, line_text):
    return lines_start[row - 1] + len(line_text[:col].encode("utf-8"))


def mutants(path, rng, count):
    src = Path(path).read_text("utf-8").replace("\r\n", "\n").replace("\r", "\n")
    if not src:
        return []
    out = []
    toks = tokens(src)
    lines = src.split("\n")
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line) + 1)
    for _ in range(count):
        kind = rng.choice(["truncate", "delete", "double", "replace", "replace"]) if toks else "truncate"
        if kind == "truncate":
            cut = rng.randrange(len(src))
            out.append(src[:cut])
            continue
        t = rng.choice(toks)
        (r1, c1), (r2, c2) = t.start, t.end
        a = starts[r1 - 1] + len(lines[r1 - 1][:c1])
        b = starts[r2 - 1] + len(lines[r2 - 1][:c2]) if r2 - 1 < len(lines) else len(src)
        if kind == "delete":
            out.append(src[:a] + src[b:])
        elif kind == "double":
            out.append(src[:b] + " " + src[a:b] + src[b:])
        else:
            out.append(src[:a] + rng.choice(REPLACEMENTS) + src[b:])
    return out


def write_mutants(files, per_file, seed, folder):
    rng = random.Random(seed)
    paths = []
    for k, f in enumerate(files):
        for j, text in enumerate(mutants(f, rng, per_file)):
            p = Path(folder) / f"m{k:05d}_{j}.py"
            p.write_text(text, "utf-8")
            paths.append(str(p))
    return paths
