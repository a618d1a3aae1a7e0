"""What this machine's kernel gives a fenced run, and what a fenced run is refused.

Shared by the sandbox's own tests and the engine's end-to-end runs, so that
both judge the same attempts (named as qv-py/sandbox/testdata/attempts.py
names them) by the same rules.
"""

import ctypes
import os
import subprocess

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


def file_refusals(backend):
    return HIDDEN if backend == "bwrap" else REFUSED
