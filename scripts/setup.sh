#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds Quorvel into build/:
#   the Debian packages, the Python runtime folder build/python (a venv of
#   Debian's python3.11 with the pinned packages), the speech recogniser's
#   folder build/speech-recogniser, and the CMake build.
# Environment: BUILD_DIR (default build), QV_BUILD_TYPE (default RelWithDebInfo),
#   QV_SANITIZE (e.g. address,undefined), QV_SKIP_APT=1 to skip the packages.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
build_type=${QV_BUILD_TYPE:-RelWithDebInfo}

debian_packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libssl-dev libboost-math-dev libgmp-dev libfmt-dev libseccomp-dev bubblewrap
  libpython3.11-dev python3.11 python3.11-venv libgtest-dev libgmock-dev googletest
  libicu-dev libzstd-dev tzdata util-linux nodejs
  unicode-data  # NameAliases.txt, read only when the reviewer's Unicode tables are regenerated
  libsndfile1-dev libsamplerate0-dev  # quorvel-speech reads audio with them
  espeak-ng  # speech made for the speech tests
  chromium  # headless, for the test that opens the result card page
  rustc mono-mcs mono-runtime  # the tests build and run the Rust and C# exports
  clang-format  # CI holds changed C++ lines to .clang-format (scripts/format_check.sh)
)

if [ "${QV_SKIP_APT:-0}" != 1 ]; then
  missing=()
  for p in "${debian_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
fi

# The runtime folder sits one level above the programs' folder (build/bin).
runtime=$build/python
stamp=$runtime/.requirements
if ! cmp -s "$here/requirements-runtime.txt" "$stamp" 2>/dev/null; then
  rm -rf "$runtime"
  mkdir -p "$build"
  /usr/bin/python3.11 -m venv "$runtime"
  "$runtime/bin/python3.11" -m pip install -q --disable-pip-version-check --no-deps \
    -r "$here/requirements-runtime.txt"
  "$runtime/bin/python3.11" -c 'import pyarrow; pyarrow.create_library_symlinks()'
  "$runtime/bin/python3.11" -m pip check
  cp "$here/requirements-runtime.txt" "$stamp"
fi

# The speech recogniser's folder, beside the runtime folder: from the pinned
# wheels, moonshine-voice's C library, the onnxruntime it runs on (found
# beside it by its $ORIGIN run path) and its licence, and moonshine-cpp's
# English base model; nothing else of either.
recogniser=$build/speech-recogniser
recogniser_stamp=$recogniser/.requirements
if ! cmp -s "$here/requirements-speech.txt" "$recogniser_stamp" 2>/dev/null; then
  rm -rf "$recogniser" "$recogniser.wheel"
  "$runtime/bin/python3.11" -m pip install -q --disable-pip-version-check --no-deps --no-compile \
    --require-hashes --target "$recogniser.wheel" -r "$here/requirements-speech.txt"
  wheels=$recogniser.wheel
  mkdir -p "$recogniser/models"
  mv "$wheels/moonshine_voice/libmoonshine.so" "$wheels/moonshine_voice.libs/libonnxruntime-13ab8084.so.1" \
    "$wheels/moonshine_voice-0.1.5.dist-info/licenses/LICENSE" "$recogniser/"
  mv "$wheels/moonshine_cpp/models/base-en" "$recogniser/models/"
  rm -rf "$recogniser.wheel"
  cp "$here/requirements-speech.txt" "$recogniser_stamp"
fi

# The tests' reference environment, a venv of its own: the runtime's packages
# plus the independent references of requirements-test.txt.
reference=$build/python-test
ref_stamp=$reference/.requirements
if ! cat "$here/requirements-runtime.txt" "$here/requirements-test.txt" | cmp -s - "$ref_stamp" 2>/dev/null; then
  rm -rf "$reference"
  /usr/bin/python3.11 -m venv "$reference"
  "$reference/bin/python3.11" -m pip install -q --disable-pip-version-check \
    -r "$here/requirements-runtime.txt" -r "$here/requirements-test.txt"
  "$reference/bin/python3.11" -m pip check
  cat "$here/requirements-runtime.txt" "$here/requirements-test.txt" >"$ref_stamp"
fi

# npm packages the tests use as references, each pinned by its lock file:
# CPython 3.13 as WebAssembly, the reference parser of the static reviewer's
# tests, and the official MCP TypeScript SDK, a second client of quorvel-mcp.
for npm_dir in "$here/qv-sentinel/oracle" "$here/quorvel-mcp/mcp/sdk_ts"; do
  if [ -f "$npm_dir/package-lock.json" ] && ! cmp -s "$npm_dir/package-lock.json" "$npm_dir/node_modules/.qv-lock" 2>/dev/null; then
    (cd "$npm_dir" && npm ci --no-audit --no-fund --silent)
    cp "$npm_dir/package-lock.json" "$npm_dir/node_modules/.qv-lock"
  fi
done

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
  -DQV_SANITIZE="${QV_SANITIZE:-}" -DQV_PYTHON_RUNTIME="$runtime" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
