"""The parser against CPython 3.13 (the oracle in oracle/) on broken inputs
made from real files: a syntax error exactly when CPython reports one."""
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "oracle"))
import corpus  # noqa: E402
import mutants  # noqa: E402


class MutantsTest(unittest.TestCase):
    def test_broken_inputs_fail_where_cpython_fails(self):
        # Truncations and single-token mutations of real files. The parser
        # must say "syntax error" exactly when CPython does; the offset agrees
        # on about 99 % of them (the rest are among CPython's rarer named
        # errors), so the offsets are held to a floor below that.
        files = corpus.sample(corpus.corpus_files(), 150, 77)
        with tempfile.TemporaryDirectory() as d:
            paths = mutants.write_mutants(files, 4, 5, d)
            ours = corpus.run_ours(paths, positions=False)
            ref = corpus.run_cpython(paths, positions=False)
        verdicts = list(zip(paths, ours, ref))
        errors = sum(r.startswith("ERR") for r in ref)
        self.assertGreater(errors, len(paths) // 2, "the mutations should mostly break the files")
        wrong_kind = [(p, o[:120], r[:120]) for p, o, r in verdicts if o.startswith("ERR") != r.startswith("ERR")]
        self.assertEqual(wrong_kind, [])
        wrong_offset = [(o[:120], r[:120]) for _, o, r in verdicts if corpus.verdict(o) != corpus.verdict(r)]
        self.assertLessEqual(len(wrong_offset), len(paths) * 3 // 100, wrong_offset[:10])



if __name__ == "__main__":
    unittest.main()
