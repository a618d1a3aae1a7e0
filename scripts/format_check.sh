#!/usr/bin/env bash
# Holds the C++ lines a change adds or edits to .clang-format. Older lines are
# left as they are (some run past 120 columns), so only changed lines count:
# those between the base and the working tree. The base is QV_FORMAT_BASE,
# else where this branch left main, else (on main itself) the commit before.
# Prints what clang-format would change and fails if it would change anything.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${QV_FORMAT_BASE:-}
if [ -z "$base" ]; then
  base=$(git merge-base HEAD main 2>/dev/null || true)
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse --verify -q HEAD^ || true)
  fi
fi
if [ -z "$base" ]; then
  echo "format_check: no commit to compare with; nothing checked"
  exit 0
fi
# The generated Unicode tables are one very long file that clang-format is slow on.
changes=$(git diff -U0 --no-color "$base" -- '*.cc' '*.h' ':!qv-sentinel/unitables_data.cc' | clang-format-diff -p1)
if [ -n "$changes" ]; then
  printf '%s\n' "$changes"
  echo "format_check: the lines above do not follow .clang-format (since $(git rev-parse --short "$base"))"
  exit 1
fi
echo "format_check: changed lines since $(git rev-parse --short "$base") follow .clang-format"
