#!/usr/bin/env bash
# Builds quorvel-speech as it was at a commit (by default the last one whose
# recogniser was pocketsphinx) in a scratch worktree, for
# `bench/speech_bench.py --baseline`. Installs that recogniser's Debian
# packages, which the set-up no longer does; never part of the build or tests.
#   bench/speech_baseline.sh [COMMIT] [FOLDER]   (prints the program's path)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-61a7dcc343e74b22cfe7650e9424caabaa528dd9}
folder=${2:-$here/../scratch-speech-baseline}
packages=(libpocketsphinx-dev pocketsphinx-en-us)
if ! dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${packages[@]}"
fi
[ -d "$folder" ] || git -C "$here" worktree add --detach "$folder" "$commit" >/dev/null
cmake -S "$folder" -B "$folder/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_PYTHON_RUNTIME="${BUILD_DIR:-$here/build}/python" >/dev/null
cmake --build "$folder/build" --target quorvel-speech >/dev/null
echo "$folder/build/bin/quorvel-speech"
