"""Run test programs as a user that is not root, under a throwaway home.

Root ignores permission bits, so a test whose point is a permission failure
must run its program as someone else. As root, the programs started here drop
to nobody (uid and gid 65534); as any other user they run as that user.

nobody has no home (/nonexistent), so the engine takes its per-user folder
from QUORVEL_HOME: `throwaway_home()` gives every program started here a fresh
home below a temporary folder, never the real user's.
"""

import atexit
import contextlib
import os
import shutil
import subprocess
import tempfile

NOBODY = 65534


def is_root():
    return os.geteuid() == 0


def demote():
    """preexec_fn for subprocess: become nobody when running as root."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


def hand_over(path):
    """Give a folder tree to nobody (only as root) so a demoted program can use it."""
    if not is_root():
        return
    os.lchown(path, NOBODY, NOBODY)
    for folder, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(folder, name), NOBODY, NOBODY)


@contextlib.contextmanager
def throwaway_home():
    """A temporary folder owned by the user the programs run as; yields its path."""
    top = tempfile.mkdtemp(prefix="qv-home-")
    try:
        os.chmod(top, 0o700)
        hand_over(top)
        yield top
    finally:
        shutil.rmtree(top, ignore_errors=True)


_temporary_folder = None


def temporary_folder():
    """This test process's own TMPDIR for the programs it starts, made once.

    An engine a test kills leaves its run folders behind, and the next engine
    to start sweeps them and says so on stderr: with one folder per test
    process, that next engine is never another test's, whose stderr it would
    change."""
    global _temporary_folder
    if _temporary_folder is None:
        _temporary_folder = tempfile.mkdtemp(prefix="qv-tmp-")
        os.chmod(_temporary_folder, 0o1777)  # like /tmp: nobody's programs write here too
        atexit.register(shutil.rmtree, _temporary_folder, ignore_errors=True)
    return _temporary_folder


def environment(home, extra=None):
    """The environment for a program under `home`: QUORVEL_HOME and HOME set,
    and TMPDIR this test process's own unless `extra` names one."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVEL_")}
    env["QUORVEL_HOME"] = home
    env["HOME"] = home
    env["TMPDIR"] = temporary_folder()
    if extra:
        env.update(extra)
    return env


def popen(args, home, env=None, **kwargs):
    """subprocess.Popen as the unprivileged user, with `home` as its home."""
    return subprocess.Popen(args, env=environment(home, env), preexec_fn=demote, **kwargs)


def run(args, home, env=None, **kwargs):
    """subprocess.run as the unprivileged user, with `home` as its home."""
    return subprocess.run(args, env=environment(home, env), preexec_fn=demote, **kwargs)
