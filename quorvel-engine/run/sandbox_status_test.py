"""sandbox.status answers the engine's own sandbox self-test on this machine.

The self-test starts this very engine as its probe worker under each backend;
a backend the machine cannot give (a bubblewrap that does not exist) forces
the failing path and its refusal text.
"""
import json
import os
import subprocess
import unittest

from qvtest.engine import ENGINE, EngineProcess

MEMBERS = ["passed", "backend", "landlock", "no_ask", "reason"]


def landlock_level():
    # The level the kernel offers, asked the way the engine asks it.
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    abi = libc.syscall(444, None, 0, 1)  # landlock_create_ruleset(NULL, 0, VERSION)
    return "full" if abi >= 4 else "partial" if abi >= 1 else "none"


def bwrap_works():
    if not os.access("/usr/bin/bwrap", os.X_OK):
        return False
    done = subprocess.run(["/usr/bin/bwrap", "--unshare-all", "--unshare-user", "--dev-bind", "/", "/", "true"],
                          capture_output=True)
    return done.returncode == 0


def engine_has_worker():
    # The worker reads one request line; an engine without it refuses --worker.
    done = subprocess.run([ENGINE, "--worker"], input=b"", capture_output=True, timeout=30)
    return done.returncode != 2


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
        if engine_has_worker() and landlock_level() != "none":
            # Where the engine carries its worker, this machine gives the full sandbox.
            self.assertTrue(result["passed"], result["reason"])
            if bwrap_works():
                self.assertEqual(result["backend"], "bwrap")


if __name__ == "__main__":
    unittest.main()
