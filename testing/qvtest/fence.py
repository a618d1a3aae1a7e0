"""What this machine's kernel gives a fenced run, and what a fenced run is refused.

Shared by the sandbox's own tests and the engine's end-to-end runs, so that
both judge the same attempts (named as qv-py/sandbox/testdata/attempts.py
names them) by the same rules.

A test that needs a backend the machine cannot give is skipped with the
reason; where QV_REQUIRE_SANDBOX=1 (CI sets it on machines that give the
sandbox) it fails with it instead, so that a run that lost its sandbox
coverage is never green. `python -m qvtest.fence` tells whether this machine
should give the sandbox, and why.
"""

import ctypes
import functools
import os
import subprocess
import sys
import unittest

BWRAP = "/usr/bin/bwrap"
REFUSED = {"EPERM", "EACCES"}
# Under bubblewrap what lies outside the mounts does not exist at all.
HIDDEN = REFUSED | {"ENOENT"}

# Attempts on files: refused, or (under bubblewrap) not there at all.
FILE_ATTEMPTS = ("read /etc/hosts", "list the home folder", "read the per-user folder",
                 "read the engine's /proc entry")
# Attempts on calls: always refused.
CALL_ATTEMPTS = ("tcp connect to loopback", "tcp listen", "udp send", "unix socket connect",
                 "read the parent's /proc entry", "fork", "start Python again",
                 "write outside the run folder", "map a run-folder file as code", "the kernel keyring")


def landlock_abi():
    libc = ctypes.CDLL(None, use_errno=True)
    return max(libc.syscall(444, None, 0, 1), 0)  # landlock_create_ruleset(NULL, 0, VERSION)


def bwrap_works():
    if not os.access(BWRAP, os.X_OK):
        return False
    done = subprocess.run([BWRAP, "--unshare-all", "--unshare-user", "--dev-bind", "/", "/", "true"],
                          capture_output=True)
    return done.returncode == 0


# What this machine gives: fenced runs where it can, refusals where it cannot.
BACKENDS = [b for b, usable in (("landlock", landlock_abi() > 0), ("bwrap", landlock_abi() > 0 and bwrap_works()))
            if usable]
MISSING = [b for b in ("landlock", "bwrap") if b not in BACKENDS]
REQUIRED = os.environ.get("QV_REQUIRE_SANDBOX") == "1"
WHY_MISSING = {"landlock": "no Landlock on this machine", "bwrap": "no usable bubblewrap or Landlock on this machine"}


def file_refusals(backend):
    return HIDDEN if backend == "bwrap" else REFUSED


def needs(*backends):
    """Decorator for a test method that needs these backends; with none named,
    every backend this machine gives (at least one, and all where required)."""
    if backends:
        missing = [b for b in backends if b not in BACKENDS]
    else:
        missing = MISSING if REQUIRED or not BACKENDS else []
    if not missing:
        return lambda test: test
    reason = "; ".join(WHY_MISSING[b] for b in missing)
    if not REQUIRED:
        return unittest.skip(reason)

    def failing(test):
        @functools.wraps(test)
        def fail(self, *args, **kwargs):
            self.fail("QV_REQUIRE_SANDBOX=1, but " + reason)
        return fail
    return failing


def machine_gives_sandbox():
    """(whether this machine should give every backend, why): its kernel offers
    Landlock and bubblewrap is installed. Whether they work is for the tests."""
    abi = landlock_abi()
    has_bwrap = os.access(BWRAP, os.X_OK)
    landlock = f"kernel Landlock ABI {abi}" if abi > 0 else "no Landlock in this kernel"
    bwrap = f"{BWRAP} present" if has_bwrap else f"no {BWRAP}"
    return abi > 0 and has_bwrap, f"{landlock}, {bwrap}"


if __name__ == "__main__":
    gives, why = machine_gives_sandbox()
    print(why)
    sys.exit(0 if gives else 1)
