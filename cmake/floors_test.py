"""The folder check of cmake/Floors.cmake, run as a script: the engine's
folders stand in one order, and a planted circle, direct or round three
folders, stops it with the circle and an include of each step named. What
the library leaves out (tests, test-support headers, programs, test data)
never counts."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("QV_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE_DIR, "cmake", "Floors.cmake")
CMAKE = shutil.which("cmake") or "cmake"


def check(folder):
    return subprocess.run([CMAKE, f"-DQV_FLOORS_DIR={folder}", "-P", SCRIPT], capture_output=True, text=True)


class FloorsTest(unittest.TestCase):
    def plant(self, files):
        top = tempfile.mkdtemp(prefix="qv-floors-")
        self.addCleanup(shutil.rmtree, top, True)
        component = os.path.join(top, "quorvel-engine")
        for path, includes in files.items():
            full = os.path.join(component, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write("#pragma once\n")
                for header in includes:
                    # "#  include" (a space after the hash) counts as well.
                    hash_, header = ("#  ", header[1:]) if header.startswith(" ") else ("#", header)
                    f.write(f'{hash_}include "quorvel-engine/{header}"\n')
                f.write("#include <vector>\n")
        return component

    def test_the_engine_has_no_circle(self):
        out = check(os.path.join(SOURCE_DIR, "quorvel-engine"))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("no folder circle", out.stdout + out.stderr)

    def test_a_circle_stops_the_check_naming_each_step(self):
        cases = {
            "two folders": (
                {"core/gate.cc": ["lab/card.h"], "lab/card.h": ["core/gate.h"], "core/gate.h": []},
                "core -> lab -> core",
                ["core/gate.cc includes quorvel-engine/lab/card.h", "lab/card.h includes quorvel-engine/core/gate.h"],
            ),
            "three folders": (
                {
                    "a/one.h": ["b/two.h"],
                    "b/two.h": ["c/three.h"],
                    "c/three.cc": [" a/one.h"],
                    "c/three.h": [],
                },
                "a -> b -> c -> a",
                ["a/one.h includes", "b/two.h includes", "c/three.cc includes"],
            ),
            "below a floor that holds": (
                {"core/x.h": [], "run/y.h": ["core/x.h"], "lab/z.h": ["run/y.h"], "run/w.cc": ["lab/z.h"]},
                "lab -> run -> lab",
                ["run/w.cc includes quorvel-engine/lab/z.h"],
            ),
        }
        for name, (files, chain, steps) in cases.items():
            with self.subTest(name):
                out = check(self.plant(files))
                self.assertNotEqual(out.returncode, 0, out.stdout)
                self.assertIn(f"folder circle in quorvel-engine: {chain}", out.stderr)
                for step in steps:
                    self.assertIn(step, out.stderr)

    def test_what_the_library_leaves_out_never_counts(self):
        component = self.plant(
            {
                "core/gate.h": [],
                "lab/card.h": ["core/gate.h"],
                "core/gate_test.cc": ["lab/card.h"],
                "core/gate_fixture.h": ["lab/card.h"],
                "core/tool/main.cc": ["lab/card.h"],
                "core/testdata/sample.h": ["lab/card.h"],
                "main.cc": ["lab/card.h", "core/gate.h"],
                "lab/inner.cc": ["lab/card.h"],
            }
        )
        out = check(component)
        self.assertEqual(out.returncode, 0, out.stderr)


if __name__ == "__main__":
    unittest.main()
