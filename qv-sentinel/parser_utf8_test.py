"""Invalid UTF-8 in the source against CPython 3.13 (the oracle in oracle/)
parsing the same bytes: a syntax error exactly when CPython reports one
(a decoding error counts as one), at the same byte offset."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "oracle"))
import corpus  # noqa: E402

# The text before a bad byte is valid UTF-8, so CPython's column maps to bytes.
SOURCES = [
    b"x = 1\n\xff\n", b'x = "\xff"\n', b"# \xff\n", b"x = 1 # caf\xc3\n", b"\xc3\xa9 = 1\n\xed\xa0\x80\n",
    b"abc\xe2\x82", b's = "a"\n  y\xf0\x9f\x98 = 2\n', b"x = (\n\xff", b"x\xff", b'f"{x}\xff"\n',
    b"if x:\n  a\n b\n\xff\n", b'x = b"\xff"\n', b'x = "abc\xc3(" + 1\n', b'x = """a\nb\xff"""\n',
    b'x = r"\xe9\x80"\n', b'x = "a\\n\xe9\xff"\n', b'x = "\\N{BULLET}\xc3"\n', b"x = 'ok' '\xc3\xa9' 'b\xf0'\n",
    b'x = u"caf\xc3\xa9"\ny = "\xe2\x82"\n', b"x = '\\\xff'\n", b'def f():\n    return "\xc0\xaf"\n',
    b'x = "\xff" +\n', b'x = ("\xf4\x90\x80\x80"\n', b'x = """\xed\xbf\xbf\n"""\n',
]


def cpython_verdicts(sources):
    text = "".join(s.hex() + "\n" for s in sources)
    return corpus.run_cpython_script(HERE / "oracle/scripts/parse_bytes.py", text, len(sources))


class Utf8Test(unittest.TestCase):
    def test_invalid_utf8_where_cpython_reports_it(self):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for k, src in enumerate(SOURCES):
                p = Path(d) / f"u{k:03d}.py"
                p.write_bytes(src)
                paths.append(str(p))
            ours = corpus.run_ours(paths, positions=False)
        ref = cpython_verdicts(SOURCES)
        bad = []
        for src, o, r in zip(SOURCES, ours, ref):
            if r == "DECODE":  # CPython raises a bare decoding error, without a place
                ok = o.startswith("ERR ")
            elif r == "OK":
                ok = o.startswith("OK ")
            else:
                ok = corpus.verdict(o) == corpus.verdict(r)
            if not ok:
                bad.append((src, o[:120], r[:120]))
        self.assertEqual(bad, [])


if __name__ == "__main__":
    unittest.main()
