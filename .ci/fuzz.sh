#!/usr/bin/env bash
# CI: builds the libFuzzer targets and runs each for a bounded time, starting
# from a scratch copy of its committed seed corpus (what the run adds to the
# copy is thrown away with the build directory). Any crash, sanitizer report
# or failed check fails the job; the input that caused it is left in
# build-fuzz/artifacts/ and printed in base64 in the log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${KXPOST_FUZZ_SECONDS:-60}"
targets=(headerfuzz:header textfuzz:text inifuzz:ini bagfuzz:bag smtpfuzz:smtp addrfuzz:addr addrdifffuzz:addrdiff)

# A fresh machine has no clang, or not its libFuzzer and sanitizer runtimes,
# or not GMime, which the address target's reader parses with.
if ! command -v clang++ >/dev/null || ! dpkg -s libclang-rt-14-dev libgmime-3.0-dev pkg-config >/dev/null 2>&1; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang libclang-rt-14-dev \
    libgmime-3.0-dev pkg-config
fi
cmake --preset fuzz
cmake --build --preset fuzz

runone() {
  local target="$1" corpus="$2" work=build-fuzz/corpus-run/$2
  rm -rf "$work"
  mkdir -p "$work" build-fuzz/artifacts
  cp -r "fuzz/corpus/$corpus/." "$work/"
  echo "== $target, ${seconds}s"
  LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp" \
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build-fuzz/artifacts/$target-" -print_final_stats=1 "$work"
}

failed=()
for entry in "${targets[@]}"; do
  runone "${entry%%:*}" "${entry#*:}" || failed+=("${entry%%:*}")
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
