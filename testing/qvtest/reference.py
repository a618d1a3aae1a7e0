"""The tests' reference environment: independent implementations (scipy,
statsmodels, polars beside the runtime's numpy, pandas and pyarrow) that a
test compares the system's figures and readings with.

It is a venv of its own (build/python-test, made by scripts/setup.sh from
requirements-test.txt), never the runtime folder, so a reference can run only
in a child interpreter:

    out = reference.run("import json,sys; print(json.dumps(...))", stdin=text)

A missing environment fails the test: the set-up always makes it.
"""

import os
import subprocess


def python():
    path = os.environ.get("QV_REFERENCE_PYTHON") or os.path.join(
        os.environ["QV_BUILD_DIR"], "python-test", "bin", "python3.11")
    if not os.access(path, os.X_OK):
        raise AssertionError(f"the reference environment is missing ({path}); run scripts/setup.sh")
    return path


def run(code, stdin="", timeout=600):
    """Runs `code` in the reference interpreter and returns its standard output."""
    done = subprocess.run([python(), "-B", "-c", code], input=stdin, capture_output=True,
                          text=True, timeout=timeout)
    if done.returncode != 0:
        raise AssertionError(f"reference run failed ({done.returncode}):\n{done.stderr}")
    return done.stdout
