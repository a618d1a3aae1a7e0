"""The folder check of cmake/Floors.cmake, run as a script: the engine's, the
reviewer's and the tool server's folders stand in one order, two components
checked in one run keep their folders apart, and a planted circle, direct or
round three folders, stops it with the circle and an include of each step
named. What the library leaves out (tests, test-support headers, programs,
test data) never counts."""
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
    def plant(self, files, name="quorvel-engine"):
        top = tempfile.mkdtemp(prefix="qv-floors-")
        self.addCleanup(shutil.rmtree, top, True)
        component = os.path.join(top, name)
        for path, includes in files.items():
            full = os.path.join(component, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write("#pragma once\n")
                for header in includes:
                    # "#  include" (a space after the hash) counts as well.
                    hash_, header = ("#  ", header[1:]) if header.startswith(" ") else ("#", header)
                    f.write(f'{hash_}include "{name}/{header}"\n')
                f.write("#include <vector>\n")
        return component

    def test_the_checked_components_have_no_circle(self):
        for name in ("quorvel-engine", "qv-sentinel", "quorvel-mcp"):
            with self.subTest(name):
                out = check(os.path.join(SOURCE_DIR, name))
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn("no folder circle", out.stdout + out.stderr)

    def test_components_checked_in_one_run_keep_their_folders_apart(self):
        # The first holds, and its folders carry the names of the second's
        # circle: the second is still walked and its circle found.
        first = self.plant({"lab/a.h": ["core/b.h"], "core/b.h": []}, "one")
        second = self.plant({"core/c.h": ["lab/d.h"], "lab/d.h": ["core/c.h"]}, "two")
        script = os.path.join(os.path.dirname(first), "both.cmake")
        with open(script, "w") as f:
            f.write(f'include("{SCRIPT}")\nqv_check_floors("{first}")\nqv_check_floors("{second}")\n')
        out = subprocess.run([CMAKE, "-P", script], capture_output=True, text=True)
        self.assertNotEqual(out.returncode, 0, out.stdout)
        self.assertIn("folder circle in two: core -> lab -> core", out.stderr)
        self.assertIn("lab/d.h includes two/core/c.h", out.stderr)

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
