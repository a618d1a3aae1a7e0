"""The parser against CPython 3.13 (the oracle in oracle/) on real code: the
same dump, positions included, on a fixed sample of the corpus."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "oracle"))
import corpus  # noqa: E402


class CorpusTest(unittest.TestCase):
    def assert_agree(self, paths):
        bad = corpus.compare(paths)
        self.assertEqual(bad, [], corpus.disagreements(bad))

    def test_corpus_sample_matches_cpython(self):
        # The whole corpus runs in oracle/corpus.py; a fixed sample keeps CI fast.
        files = corpus.sample(corpus.corpus_files(), 250, 2026)
        self.assertGreater(len(files), 200)
        self.assert_agree(files)

    def test_an_answer_short_of_lines_fails(self):
        # The answers pair with the files by position, so a tool that stops
        # early would otherwise leave the files after it unchecked.
        for out, count in [("", 1), ("OK a\n", 2), ("OK a\nOK b\n", 3)]:
            with self.subTest(out=out), self.assertRaisesRegex(corpus.ShortAnswer, f"answered {count - 1} lines"):
                corpus.answer_lines(out, count, "the tool")
        self.assertEqual(corpus.answer_lines("OK a\nERR 3 x\n", 2, "the tool"), ["OK a", "ERR 3 x"])
        self.assertEqual(corpus.answer_lines("OK a\n\n", 2, "the tool"), ["OK a", ""])


if __name__ == "__main__":
    unittest.main()
