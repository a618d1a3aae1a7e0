"""The constant and identifier helpers against CPython 3.13 (the oracle in
oracle/): number values, Python's == with integers, False, the int-to-text
digit limit, and the word tokens under Python's own lower-casing."""
import sys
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


if __name__ == "__main__":
    unittest.main()
