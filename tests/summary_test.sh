#!/usr/bin/env bash
# The summary a configure ends with, when something is left out: each
# program, the tests or the benchmarks that a missing library keeps out is
# named with the Debian package that brings it, the apt-get line names only
# packages that are not installed, a package that is installed but not
# usable is said to be so, and no other line of the configure talks about
# what is skipped. A library is hidden with CMAKE_DISABLE_FIND_PACKAGE_...;
# a machine that lacks the packages is played by a dpkg-query that knows of
# none. Configures only, in scratch trees, never installing anything.
#
# Usage: summary_test.sh SOURCE-DIR
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 SOURCE-DIR" >&2
  exit 2
fi
source=$(cd "$1" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kxpost-summary.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Configures into scratch tree NAME with the given cache settings; the
# summary goes to $scratch/NAME.summary, the lines before it to
# $scratch/NAME.before.
configure() {
  local name=$1
  shift
  cmake -S "$source" -B "$scratch/$name" -G Ninja -DKXPOST_INSTALL_DEPS=OFF "$@" > "$scratch/$name.log" 2>&1 || {
    cat "$scratch/$name.log" >&2
    fail "$name: configure failed"
  }
  sed -n '/ will build: /,/^-- Configuring done/p' "$scratch/$name.log" > "$scratch/$name.summary"
  sed '/ will build: /,$d' "$scratch/$name.log" > "$scratch/$name.before"
  [[ -s $scratch/$name.summary ]] || {
    cat "$scratch/$name.log" >&2
    fail "$name: no summary"
  }
}

# The summary of NAME holds a line matching the extended regex.
expect() {
  local name=$1 regex=$2
  grep -qE -- "$regex" "$scratch/$name.summary" || {
    cat "$scratch/$name.summary" >&2
    fail "$name: no summary line matches: $regex"
  }
}

refuse() {
  local name=$1 regex=$2
  if grep -qE -- "$regex" "$scratch/$name.summary"; then
    cat "$scratch/$name.summary" >&2
    fail "$name: a summary line matches: $regex"
  fi
}

# Only the summary speaks of what is left out: the status lines that used to
# be scattered through the configure must not come back beside it.
quietbefore() {
  local name=$1
  if grep -nE 'kxsendmail|kxoutbox|GoogleTest|Google Benchmark|Building kxpost without' "$scratch/$name.before"; then
    fail "$name: the configure talks about what it leaves out before its summary"
  fi
}

if ! command -v dpkg-query > /dev/null; then
  echo "SKIP: dpkg-query not found: not a Debian system, and the summary names Debian packages"
  exit 77
fi
installed() {
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2> /dev/null) == installed ]]
}

# kxoutbox's JSON library hidden: kxoutbox is left out and its package
# named, as installed but not usable, so not in an apt-get line; the rest
# is built as before.
if installed nlohmann-json3-dev; then
  configure nojson -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DKXPOST_TESTS=OFF -DKXPOST_BENCH=OFF
  expect nojson '^-- kxpost [0-9.]+ will build: kxpost(,|$)'
  refuse nojson 'will build: .*kxoutbox'
  expect nojson '^--   kxoutbox: needs nlohmann-json3-dev \(installed, but not usable by this build\)$'
  refuse nojson 'apt-get install'
  quietbefore nojson
  if ninja -C "$scratch/nojson" -t targets all | grep -qE '(^|/)kxoutbox: '; then
    fail "nojson: kxoutbox is in the build graph though the summary leaves it out"
  fi
  echo "ok: a hidden nlohmann-json leaves kxoutbox out, named with its installed package"
else
  echo "note: nlohmann-json3-dev is not installed; the hidden-package case is covered below"
fi

# A machine with none of the packages: every library is hidden, and
# dpkg-query knows of no package. Each thing left out names what brings
# it, and one apt-get line names each package once.
cat > "$scratch/dpkg-query" << 'EOF'
#!/bin/sh
echo "dpkg-query: no packages found matching $*" >&2
exit 1
EOF
chmod +x "$scratch/dpkg-query"
configure bare -DKXPOST_DPKG_QUERY="$scratch/dpkg-query" \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
expect bare '^-- kxpost [0-9.]+ will build: kxpost$'
expect bare '^--   kxsendmail: needs pkg-config libgmime-3.0-dev$'
expect bare '^--   kxoutbox: needs nlohmann-json3-dev$'
expect bare '^--   tests: needs libgtest-dev$'
expect bare '^--   benchmarks: needs libbenchmark-dev$'
# Root types the line without sudo; anyone else with it.
if [[ $(id -u) == 0 ]]; then sudo=; else sudo='sudo '; fi
line="^-- \`${sudo}apt-get install ([a-z0-9.+-]+ ?)+\` and a new configure bring them$"
expect bare "$line"
aptline=$(grep -E -- "$line" "$scratch/bare.summary")
for package in pkg-config libgmime-3.0-dev nlohmann-json3-dev libgtest-dev libbenchmark-dev; do
  [[ $(grep -oE "[ \`]$package[ \`]" <<< "$aptline" | wc -l) -eq 1 ]] || fail "bare: the apt-get line does not name $package once: $aptline"
done
[[ $(grep -c 'apt-get' "$scratch/bare.summary") -eq 1 ]] || fail "bare: more than one apt-get line"
quietbefore bare
echo "ok: a machine without the libraries is told each package, in one apt-get line"

# kxsendmail turned off: the standard-message reader is a library of its
# own, so kxoutbox keeps its import wherever GMime is found.
if installed nlohmann-json3-dev && installed libgmime-3.0-dev; then
  configure nosendmail -DKXPOST_SENDMAIL=OFF -DKXPOST_TESTS=OFF -DKXPOST_BENCH=OFF
  expect nosendmail '^-- kxpost [0-9.]+ will build: kxpost, kxoutbox \(with import\)$'
  expect nosendmail '^--   kxsendmail: off \(KXPOST_SENDMAIL=OFF\)$'
  refuse nosendmail 'kxoutbox import'
  expect nosendmail '^--   tests: off \(KXPOST_TESTS=OFF\); the dev preset, or -DKXPOST_TESTS=ON, builds them with libgtest-dev$'
  refuse nosendmail 'apt-get install'
  echo "ok: options turned off are named as such, with what turning them on needs"
fi
