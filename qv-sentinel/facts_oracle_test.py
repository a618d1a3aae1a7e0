"""The constant and identifier helpers against CPython 3.13 (the oracle in
oracle/): number values, Python's == with integers, False, the int-to-text
digit limit, and the word tokens under Python's own lower-casing; and the
plain module facts (import aliases, constant names, identifiers) of
hand-written modules and of a sample of the parser corpus."""
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "oracle"))
import corpus  # noqa: E402

EXPRESSIONS = [
    "0", "1", "-1", "2", "3", "True", "False", "None", "...", "1.0", "0.0", "-0.0", "2.5", "3.0000000000000004",
    "1e400", "-1e400", "1e-400", "0j", "1j", "0.0j", "'1'", "b'1'", "''", "x", "[1]", "(1)", "(1,)",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "9223372036854775807.0",
    "9.223372036854775807e18", "-9.223372036854775808e18", "9007199254740993", "9007199254740993.0",
    "0x7fffffffffffffff", "0o10", "0b11", "1_0", "00", "2.0000000000000001", "3e0", "0.3e1",
    "123456789012345678901234567890", "123456789012345678901234567890.0",
    "1" + "0" * 4299, "1" + "0" * 4300, "0x1" + "0" * 3600, "1e308 * 10",
]

IDENTIFIERS = [
    "closePrice_2", "ret1d", "getX2Y", "NYSEClose", "__init__", "\u0394Price", "", "_", "a1B", "ABC",
    "futur\u00e9Ret", "\u0130ndex", "\u212aelvin", "\u00c5ngstr\u00f6m", "stra\u00dfe", "\u1e9eig",
    "\uff21bc", "x\u0345y", "\u03a3igma", "\u01c5ab", "\u2160value", "\u24b6bc", "\U0001d400lpha",
    "lowerUPPERlower", "a_B_c", "x9Y9z", "isNaN2Zero", "HTTPServer", "\u0131ota", "\ufb01le",
]


class FactsOracleTest(unittest.TestCase):
    def compare(self, lines):
        text = "".join(line + "\n" for line in lines)
        ours = corpus.run_tool("qv-sentinel-factsprobe", text, len(lines))
        ref = corpus.run_cpython_script(HERE / "oracle/scripts/facts_answers.py", text, len(lines))
        bad = [(q[:60], o, r) for q, o, r in zip(lines, ours, ref) if o != r]
        self.assertEqual(bad, [])

    def test_constants_as_python_reads_them(self):
        self.compare(["e " + e for e in EXPRESSIONS])

    def test_identifier_tokens_with_python_lower_casing(self):
        self.compare(["t " + i for i in IDENTIFIERS])


# Modules whose imports, constants and identifiers are plain facts of Python.
MODULES = {
    "no imports": "x = 1\n",
    "aliases": "import numpy as xp\nimport numpy.random as npr\nimport pandas\nimport pandas as pdx, numpy\n",
    "from imports": "from pandas import concat as cc\nfrom numpy import *\nfrom scipy import stats\n"
                    "from numpy.linalg import norm\nfrom .numpy import roll\nfrom numpy import roll as r\n"
                    "from numpy import mean as r\n",
    "import in a body": "def f():\n    import numpy as inner\n    from pandas import Series\nclass C:\n"
                        "    import pandas as cp\n",
    "first binding wins": "N = 20\nN = 20.0\n",
    "bound in a function": "N = 20\ndef f():\n    N = 30\n",
    "negation": "W = -5\nP = +5\nS = -'x'\nD = --5\nF = -0.0\nI = 1e400\nJ = -I\n",
    "chains": "A = 10\nB = A\nC = -B\nE = F\nF = G\nG = 'g'\n",
    "cycles": "a = b\nb = a\nc = c\nd = e\ne = -d\n",
    "augmented and parameters": "x = 3\nx += 1\ny = 2\ndef g(y): pass\nz = 4\nlambda z: z\n"
                                "w = 1\ndef h(*w): pass\nv = 1\ndef k(**v): pass\n",
    "annotations": "x: int = 5\ny: int\nz: int = 'a'\nself.q: int = 1\n",
    "walrus and loops": "(n := 10)\nfor i in range(3): pass\n[j for j in range(2)]\nasync def f():\n"
                        "    async for k in g(): pass\nk = 1\n",
    "texts": "col = 'close'\nname = col\nbcol = b'close'\nboth = 'a'\nboth = 'a'\nmixed = 'a'\n"
             "mixed = 1\nfs = f'{col}'\n",
    "unpacking and targets": "a, b = 1, 2\nx = y = 3\nobj.attr = 1\ntable[key] = 1\n[p, *q] = r = 4\n",
    "other binders": "import q\nwith open(f) as w: pass\ntry: pass\nexcept E as e: pass\n"
                     "global gl\nmatch m:\n    case [cap]: pass\nw2 = 1\nwith c as w2: pass\n",
    "equal numbers": "T = True\nO = 1\nO = True\nH = 3\nH = 3.0\nZ = 0\nZ = -0\nG = 0.0\nG = -0.0\n",
    "identifiers": "def f(x, *, k=1):\n    return g(y=x).z\nclass K(B, metaclass=M): pass\n"
                   "import a.b.c\nimport d.e as de\nf(**kw)\nasync def af(): pass\n",
    "big numbers": "BIG = 123456789012345678901234567890\nNEG = -BIG\nHEX = 0xff\n",
}


class ModuleFactsOracleTest(unittest.TestCase):
    def compare_files(self, paths):
        ours = corpus.run_tool("qv-sentinel-factsprobe", "".join(f"m {p}\n" for p in paths), len(paths))
        hexes = "".join("s" + Path(p).read_bytes().hex() + "\n" for p in paths)
        ref = corpus.run_cpython_script(HERE / "oracle/scripts/module_facts.py", hexes, len(paths))
        return [(p, o, r) for p, o, r in zip(paths, ours, ref) if o != r]

    def test_hand_written_modules(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for k, (label, src) in enumerate(MODULES.items()):
                p = Path(tmp) / f"m{k}.py"
                p.write_text(src, "utf-8")
                paths.append(str(p))
            bad = self.compare_files(paths)
            labels = dict(zip(paths, MODULES))
            self.assertEqual([(labels[p], o, r) for p, o, r in bad], [])

    def test_corpus_sample(self):
        paths = corpus.sample(corpus.corpus_files(), 300, seed=19)
        bad = self.compare_files(paths)
        self.assertEqual([(p, o[:300], r[:300]) for p, o, r in bad], [])


if __name__ == "__main__":
    unittest.main()
