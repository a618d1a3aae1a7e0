"""sandbox.status answers the engine's own sandbox self-test on this machine.

The self-test starts this very engine as its probe worker under each backend;
a backend the machine cannot give (a bubblewrap that does not exist) forces
the failing path and its refusal text.
"""
import json
import unittest

from qvtest.engine import EngineProcess
from qvtest.fence import BACKENDS, landlock_abi, needs

MEMBERS = ["passed", "backend", "landlock", "no_ask", "reason"]


def landlock_level():
    # The level the kernel offers, as the engine names it.
    abi = landlock_abi()
    return "full" if abi >= 4 else "partial" if abi >= 1 else "none"


def status(env=None):
    with EngineProcess(env=env) as eng:
        eng.request("sandbox.status", params={}, caller="outside")
        line = eng.recv_line(timeout=60).decode()
    result = json.loads(line)["result"]
    return result, list(result)


class SandboxStatusTest(unittest.TestCase):
    def test_forced_missing_bubblewrap_is_refused_with_its_reason(self):
        result, members = status({"QUORVEL_SANDBOX_BACKEND": "bwrap:/nonexistent/bwrap"})
        self.assertEqual(members, MEMBERS)
        self.assertEqual(result, {"passed": False, "backend": None, "landlock": landlock_level(),
                                  "no_ask": False,
                                  "reason": "bwrap: spawn: No such file or directory (os error 2)"})

    def test_unusable_setting_fails_the_self_test(self):
        result, _ = status({"QUORVEL_SANDBOX_BACKEND": "seatbelt"})
        self.assertFalse(result["passed"])
        self.assertEqual(result["reason"], "QUORVEL_SANDBOX_BACKEND names no sandbox backend (seatbelt); "
                                           "use auto, bwrap, bwrap:<program> or landlock")

    def test_self_test_of_this_machine(self):
        result, members = status()
        self.assertEqual(members, MEMBERS)
        self.assertEqual(result["landlock"], landlock_level())
        if result["passed"]:
            self.assertIn(result["backend"], ("bwrap", "landlock"))
            self.assertIsNone(result["reason"])
            self.assertEqual(result["no_ask"], result["backend"] == "bwrap")
        else:
            self.assertEqual((result["backend"], result["no_ask"]), (None, False))
            self.assertTrue(result["reason"])

    @needs("landlock")
    def test_machine_that_gives_the_sandbox_passes_with_its_strongest_backend(self):
        result, _ = status()
        self.assertTrue(result["passed"], result["reason"])
        # Auto tries bubblewrap first, then Landlock alone.
        self.assertEqual(result["backend"], "bwrap" if "bwrap" in BACKENDS else "landlock")


if __name__ == "__main__":
    unittest.main()
