"""The harness runs programs as a user that permission bits apply to."""

import os
import subprocess
import tempfile
import unittest

from qvtest import unprivileged


class UnprivilegedRunTest(unittest.TestCase):
    def test_runs_as_a_user_that_permissions_bind(self):
        with unprivileged.throwaway_home() as home:
            out = unprivileged.run(["sh", "-c", 'id -u; echo "$QUORVEL_HOME"; touch "$QUORVEL_HOME/ok"'],
                                   home, capture_output=True, text=True, check=True)
            uid, seen_home = out.stdout.split("\n")[:2]
            self.assertEqual(seen_home, home)
            self.assertTrue(os.path.exists(os.path.join(home, "ok")))
            if unprivileged.is_root():
                self.assertEqual(int(uid), unprivileged.NOBODY)
        with tempfile.TemporaryDirectory() as locked:
            os.chmod(locked, 0o500)
            with unprivileged.throwaway_home() as home:
                denied = unprivileged.run(["touch", os.path.join(locked, "x")], home,
                                          stderr=subprocess.DEVNULL)
            os.chmod(locked, 0o700)
            self.assertNotEqual(denied.returncode, 0)
            self.assertFalse(os.path.exists(os.path.join(locked, "x")))

    def test_real_quorvel_settings_do_not_leak_in(self):
        os.environ["QUORVEL_CONFIRM_WAIT_S"] = "7"
        try:
            env = unprivileged.environment("/tmp/h")
        finally:
            del os.environ["QUORVEL_CONFIRM_WAIT_S"]
        self.assertNotIn("QUORVEL_CONFIRM_WAIT_S", env)
        self.assertEqual(env["QUORVEL_HOME"], "/tmp/h")

    def test_programs_share_this_test_process_temporary_folder_unless_told_otherwise(self):
        # Another test's engine must never find, sweep and report our leftovers.
        tmp = unprivileged.environment("/tmp/h")["TMPDIR"]
        self.assertEqual(tmp, unprivileged.environment("/tmp/g")["TMPDIR"])
        self.assertNotEqual(os.path.realpath(tmp), os.path.realpath("/tmp"))
        self.assertEqual(os.stat(tmp).st_mode & 0o7777, 0o1777)
        self.assertEqual(unprivileged.environment("/tmp/h", {"TMPDIR": "/x"})["TMPDIR"], "/x")


if __name__ == "__main__":
    unittest.main()
