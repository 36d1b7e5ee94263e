#!/usr/bin/env bash
# CI: the whole test suite in a 32-bit build, where size_t, long and off_t
# are 32 bits wide. GoogleTest is built from source for that ABI.
set -euo pipefail
cd "$(dirname "$0")/.."

# A fresh machine has no 32-bit runtime for g++.
if ! dpkg -s g++-multilib >/dev/null 2>&1; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends g++-multilib
fi
cmake --preset m32
cmake --build --preset m32
ctest --preset m32
