#!/usr/bin/env bash
# CI: the reliability and fault tests must all have run. The README's test
# command lets a test skip where it cannot run (no root, a shim that cannot
# load), saying why; CI runs as root on a machine that has everything, so a
# skip there means a guarantee went untested, and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# The suites that inject faults, cut the power, send signals, race runs or
# plant files: their skips are what this looks for.
suites='WriteFailure|InputFailure|Signals|Lock|Concurrency|PlantedFiles|RunByRoot|SettingsMarker|CallOrder|Durability|Frontends|Batch|Filing|Remove|Shared|Check|CheckRepair|Rewrite|Clean|StopFlag|SeamContract|Net'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir build-dev -R "^($suites)\\." --no-tests=error 2>&1 | tee "$log"
if grep -E '\*\*\*Skipped|Not Run|Disabled' "$log" >/dev/null; then
  echo "reliability or fault tests were skipped in CI; each must run here:" >&2
  grep -E '\*\*\*Skipped|Not Run|Disabled' "$log" >&2
  exit 1
fi
