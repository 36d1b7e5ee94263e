#!/usr/bin/env bash
# CI: the whole test suite, the end-to-end runs of kxpost included, built
# with AddressSanitizer and UndefinedBehaviorSanitizer. Any report fails the
# test that caused it: leaks are checked and nothing recovers.
set -euo pipefail
cd "$(dirname "$0")/.."

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
