#!/usr/bin/env bash
# CI: the Windows build, cross-compiled with MinGW-w64 and tested under Wine,
# then its ZIP. The windows preset's configure step installs the cross
# compiler and wine64 where they are missing (as root; about 900 MB, which is
# why the Linux workflows do not).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset windows
(cd build-windows && cpack -G ZIP)
