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
        msgs = []
        for p, ours, ref in bad[:5]:
            msgs.append(f"{p}: {Path(p).read_text('utf-8')[:200]!r}\n  ours:    {ours[:300]}\n  cpython: {ref[:300]}")
        self.assertEqual(bad, [], "\n".join(msgs))

    def test_corpus_sample_matches_cpython(self):
        # The whole corpus runs in oracle/corpus.py; a fixed sample keeps CI fast.
        files = corpus.sample(corpus.corpus_files(), 250, 2026)
        self.assertGreater(len(files), 200)
        self.assert_agree(files)


if __name__ == "__main__":
    unittest.main()
