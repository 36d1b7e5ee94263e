#!/usr/bin/env bash
# CI: the whole test suite in a build that uses only the portable POSIX
# calls (ppoll instead of signalfd, no sync_file_range), so that the ways
# taken on systems other than Linux do not rot unseen.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset portable
cmake --build --preset portable
ctest --preset portable
