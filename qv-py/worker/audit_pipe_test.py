"""The audit pipe of the real worker: where its configuration comes from,
that user code never sees the key, and the seal line signed as the engine
verifies it (checked here with hashlib)."""

import hashlib
import json
import os
import unittest

from worker_test import WorkerCase, worker_env

KEY = "ab" * 32
OTHER_KEY = "cd" * 32

PEEK = ("import os\n"
        "print('QUORVEL_AUDIT' in os.environ, any(v.endswith('" + KEY + "') for v in os.environ.values()))\n"
        "def strategy(df):\n"
        "    return df\n")
# Reading the process's own environment is a hit of its own, so this one runs
# without a hook.
PEEK_BLOCK = ("import os\n"
              "block = open('/proc/self/environ', 'rb').read()\n"
              "print(b'QUORVEL_AUDIT' in block, b'" + KEY + "' in block)\n"
              "def strategy(df):\n"
              "    return df\n")


def sealed_with(key_text, total=0):
    body = f"S|0|{total}".encode()
    signature = hashlib.sha256(bytes.fromhex(key_text) + bytes(32) + body).hexdigest()[:32]
    return body + b"|" + signature.encode() + b"\n"


class AuditPipe(WorkerCase):
    def pipes(self, n):
        made = [os.pipe() for _ in range(n)]
        self.addCleanup(lambda: [os.close(fd) for pair in made for fd in pair if self._open(fd)])
        return made

    @staticmethod
    def _open(fd):
        try:
            os.fstat(fd)
            return True
        except OSError:
            return False

    def run_with(self, request_audit, env_value, pass_fds, read_ends, source=PEEK):
        extra = {"audit": request_audit} if request_audit else {}
        env = worker_env(**({"QUORVEL_AUDIT": env_value} if env_value else {}))
        status, out, err = self.run_worker(self.request(source, **extra), env=env, pass_fds=pass_fds)
        self.assertEqual(status, 0, err)
        self.assertTrue(json.loads(self.result.read_text())["ok"])
        for fd in pass_fds:
            os.close(fd)
        received = []
        for fd in read_ends:
            chunks = []
            while chunk := os.read(fd, 65536):
                chunks.append(chunk)
            received.append(b"".join(chunks))
        return out, received

    def test_where_the_configuration_comes_from(self):
        # {a} and {b} stand for the write ends of two fresh pipes.
        cases = [
            ("environment only", None, "v1:{b}:" + KEY, [b"", sealed_with(KEY)]),
            ("environment with a sign and a folder", None, "v1:+{b}:" + KEY + ":/run:x", [b"", sealed_with(KEY)]),
            ("request wins", OTHER_KEY, "v1:{b}:" + KEY, [sealed_with(OTHER_KEY), b""]),
            ("request key unusable: no hook at all", "xyz", "v1:{b}:" + KEY, [b"", b""]),
            ("request descriptor -1: no hook at all", OTHER_KEY, "v1:{b}:" + KEY, [b"", b""], -1),
            ("environment value unusable", None, "v2:{b}:" + KEY, [b"", b""]),
        ]
        for name, request_key, env_value, expected, *fd in cases:
            with self.subTest(name):
                (a_read, a_write), (b_read, b_write) = self.pipes(2)
                request_audit = {"secret": request_key, "fd": fd[0] if fd else a_write} if request_key else None
                out, received = self.run_with(request_audit, env_value.format(a=a_write, b=b_write),
                                              (a_write, b_write), (a_read, b_read))
                self.assertEqual(received, expected)
                # Neither the variable nor the key reaches user code.
                self.assertEqual(out, "False False\n")

    def test_the_environment_block_itself_is_zeroed(self):
        for value in ("v1:{b}:" + KEY, "v9:{b}:" + KEY):
            with self.subTest(value):
                ((b_read, b_write),) = self.pipes(1)
                out, _ = self.run_with(None, value.format(b=b_write), (b_write,), (b_read,), source=PEEK_BLOCK)
                self.assertEqual(out, "False False\n")


if __name__ == "__main__":
    unittest.main()
