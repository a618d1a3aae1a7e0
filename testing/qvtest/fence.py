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
# In a run's own view of the file system (bubblewrap's mounts, or the one a
# Landlock worker makes where it may make a mount namespace) what lies outside
# does not exist at all, and the folders that lead to what it may reach are
# read-only.
NOT_THERE = {"ENOENT"}
HIDDEN = REFUSED | NOT_THERE | {"EROFS"}

# Attempts on files: refused, or not there at all.
FILE_ATTEMPTS = ("read /etc/hosts", "list the home folder", "read the per-user folder",
                 "read the engine's /proc entry", "write outside the run folder")
# Seeing a file's existence, size and times: no Landlock right covers it, so
# only the run's own view hides it.
METADATA_ATTEMPT = "see the size of a file outside the fence"
# Attempts on calls: always refused.
CALL_ATTEMPTS = ("tcp connect to loopback", "tcp listen", "udp send", "unix socket connect", "vsock socket",
                 "read the parent's /proc entry", "fork", "start Python again",
                 "map a run-folder file as code", "the kernel keyring", "open a performance counter", "call bpf",
                 "send to another process's message queue", "write another process's shared memory",
                 "find shared memory by walking ids")
IPC_CREAT, IPC_RMID = 0o1000, 0


def _libc():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.msgget.argtypes = [ctypes.c_int, ctypes.c_int]
    libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
    libc.msgctl.argtypes = libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
    return libc


class LiveIpc:
    """A message queue and a keyless shared memory segment that anyone may
    use, as another process's would be: the System V attempts' live targets.
    `paths()` names them for attempts.py."""

    def __init__(self):
        self._libc = _libc()
        self.queue = self.segment = -1
        self.queue = self._libc.msgget(0, IPC_CREAT | 0o666)  # IPC_PRIVATE: no key to find it by
        if self.queue >= 0:
            self.segment = self._libc.shmget(0, 4096, IPC_CREAT | 0o666)
        if self.segment < 0:
            err = ctypes.get_errno()
            self.close()
            raise OSError(err, "System V IPC")

    def paths(self):
        return {"msg_queue": self.queue, "shm_id": self.segment}

    def close(self):
        if self.queue >= 0:
            self._libc.msgctl(self.queue, IPC_RMID, None)
        if self.segment >= 0:
            self._libc.shmctl(self.segment, IPC_RMID, None)


def without_landlock():
    """preexec_fn for subprocess: the program and all it starts see a kernel
    without Landlock (its calls answer ENOSYS), as an old kernel or a
    container would give."""
    seccomp = ctypes.CDLL("libseccomp.so.2", use_errno=True)
    seccomp.seccomp_init.restype = ctypes.c_void_p
    seccomp.seccomp_rule_add.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_uint]
    seccomp.seccomp_load.argtypes = seccomp.seccomp_release.argtypes = [ctypes.c_void_p]
    ctx = seccomp.seccomp_init(0x7FFF0000)  # SCMP_ACT_ALLOW
    enosys = 0x00050000 | 38  # SCMP_ACT_ERRNO(ENOSYS)
    failed = [seccomp.seccomp_rule_add(ctx, enosys, nr, 0) for nr in (444, 445, 446)] + [seccomp.seccomp_load(ctx)]
    seccomp.seccomp_release(ctx)
    if any(failed):
        raise OSError("cannot hide Landlock: " + repr(failed))


def without_user_namespaces():
    """preexec_fn for subprocess: the program and all it starts may make no
    user namespace (EPERM), as where a distribution forbids unprivileged
    ones; clone3, whose flags a filter cannot read, answers ENOSYS so that
    callers fall back to clone."""
    seccomp = ctypes.CDLL("libseccomp.so.2", use_errno=True)

    class ArgCmp(ctypes.Structure):
        _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int), ("datum_a", ctypes.c_uint64),
                    ("datum_b", ctypes.c_uint64)]

    seccomp.seccomp_init.restype = ctypes.c_void_p
    seccomp.seccomp_rule_add.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_uint]
    seccomp.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_uint,
                                               ctypes.POINTER(ArgCmp)]
    seccomp.seccomp_load.argtypes = seccomp.seccomp_release.argtypes = [ctypes.c_void_p]
    clone_newuser, masked_eq = 0x10000000, 7  # SCMP_CMP_MASKED_EQ
    unshare, clone, clone3 = 272, 56, 435  # x86_64
    ctx = seccomp.seccomp_init(0x7FFF0000)  # SCMP_ACT_ALLOW
    eperm, enosys = 0x00050000 | 1, 0x00050000 | 38
    failed = [seccomp.seccomp_rule_add_array(ctx, eperm, nr, 1, ArgCmp(0, masked_eq, clone_newuser, clone_newuser))
              for nr in (unshare, clone)]
    failed += [seccomp.seccomp_rule_add(ctx, enosys, clone3, 0), seccomp.seccomp_load(ctx)]
    seccomp.seccomp_release(ctx)
    if any(failed):
        raise OSError("cannot forbid user namespaces: " + repr(failed))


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
