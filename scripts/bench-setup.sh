#!/usr/bin/env bash
# Makes the benchmark-only environment build/python-bench (a venv of Debian's
# python3.11 with requirements-bench.txt), which benchmarks that compare with
# third-party tools run on. Sets up and builds first (scripts/setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
bench_env=$build/python-bench
stamp=$bench_env/.requirements
if ! cmp -s "$here/requirements-bench.txt" "$stamp" 2>/dev/null; then
  rm -rf "$bench_env"
  /usr/bin/python3.11 -m venv "$bench_env"
  "$bench_env/bin/python3.11" -m pip install -q --disable-pip-version-check \
    -r "$here/requirements-bench.txt"
  "$bench_env/bin/python3.11" -m pip check
  cp "$here/requirements-bench.txt" "$stamp"
fi
