#!/usr/bin/env bash
# Builds the sanitizer tree (scripts/setup.sh into its own folder) and runs the
# GoogleTest programs under AddressSanitizer, LeakSanitizer and UBSan, then the
# Python tests below, which drive the sanitized engine and parser tools and take
# under a minute each with 8 cores, mostly in the unsanitized CPython oracle, and
# quorvel-speech with the recogniser library it loads (a minute and a half). The
# other Python tests start the sanitized worker over and over, where the
# sanitizers' cost piles up, and are left to the plain build.
# Environment: BUILD_DIR (default build-asan), QV_SANITIZE (default
#   address,undefined), and what scripts/setup.sh reads. Extra arguments go to ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$here/build-asan}
export QV_SANITIZE=${QV_SANITIZE:-address,undefined}
# Stop at the first report; leaks count (cmake/lsan-suppressions.txt says which do not).
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
cheap_python_tests=(
  engine_wire_test sandbox_status_test python_run_test python_run_lifetime_test project_methods_test
  data_files_test fenced_run_test bootstrap_test parser_snippets_test parser_utf8_test parser_mutants_test
  parser_corpus_test facts_oracle_test flow_report_test rule_checks_report_test speech_test
)
"$here/scripts/setup.sh"
# The sanitizers' frames are about four times larger: the parser's 6000 levels
# of nesting (CPython's own limit) take about 16 MiB of stack, 4 MiB without them.
ulimit -s 65536 2>/dev/null || ulimit -s "$(ulimit -Hs)"
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 -L gtest "$@"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 \
  -R "\.py\.($(IFS='|'; echo "${cheap_python_tests[*]}"))\$" "$@"
