#!/usr/bin/env bash
# CI lint: formatting, a warnings-as-errors build, clang-tidy, and the manual
# page. Exits non-zero on any finding, after running every check, so that one
# run shows them all.
#
# Usage: .ci/lint.sh [BUILD-DIR]     (default: build-lint)
# CLANG_FORMAT and CLANG_TIDY name other binaries (e.g. clang-tidy-14).
set -uo pipefail
cd "$(dirname "$0")/.."
builddir=${1:-build-lint}
clangformat=${CLANG_FORMAT:-clang-format}
clangtidy=${CLANG_TIDY:-clang-tidy}
failed=0

# Installs the Debian package that provides a missing tool.
need() {
  local tool=$1 package=$2
  command -v "$tool" > /dev/null && return 0
  echo "== installing $package for $tool"
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q && "${sudo[@]}" apt-get install -y -q --no-install-recommends "$package"
}

# Prints, NUL-separated, the C++ files under the given folders that exist.
sources() {
  local dirs=()
  for dir in "$@"; do [[ -d $dir ]] && dirs+=("$dir"); done
  [[ ${#dirs[@]} -gt 0 ]] || return 0
  find "${dirs[@]}" -type f \( -name '*.cc' -o -name '*.h' \) -print0 | sort -z
}

step() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then
    echo "== $name: FAILED"
    failed=1
  fi
}

checkformat() {
  sources src tests bench fuzz | xargs -0 -r "$clangformat" --dry-run -Werror
}

# The build itself is a check: -Wall -Wextra -Wpedantic with -Werror.
werrorbuild() {
  cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKXPOST_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON &&
    cmake --build "$builddir"
}

# One clang-tidy process for all files, so that a finding in a header is
# reported once, not once per file that includes it.
runtidy() {
  [[ -f $builddir/compile_commands.json ]] || {
    echo "no $builddir/compile_commands.json"
    return 1
  }
  local files=()
  # The seam's Windows side is compiled only by the cross compiler, into
  # another build's compile_commands.json.
  mapfile -d '' files < <(sources src | grep -zE '\.cc$' | grep -zv '^src/env/windows/')
  "$clangtidy" -p "$builddir" --quiet "${files[@]}" 2>&1 | grep -v ' warnings\? generated\.$'
  # The status of clang-tidy, not of grep.
  [[ ${PIPESTATUS[0]} -eq 0 ]]
}

# The manual pages must render without a single complaint. Whether a page
# named by .Xr is installed depends on the machine, not on the page: those
# look-ups are left out.
checkman() {
  local out="" page
  for page in man/*.[1-8]; do
    out+=$(mandoc -T lint -W style "$page" 2>&1 | grep -v -e 'referenced manual not found' -e 'outdated mandoc.db')
    if command -v groff > /dev/null; then
      out+=$(groff -ww -mdoc -z "$page" 2>&1)
    fi
  done
  [[ -z $out ]] || {
    echo "$out"
    return 1
  }
}

need "$clangformat" clang-format || exit 1
need "$clangtidy" clang-tidy || exit 1
need mandoc mandoc || exit 1

step "clang-format" checkformat
step "build with -Werror in $builddir" werrorbuild
step "clang-tidy" runtidy
step "manual page" checkman
exit "$failed"
