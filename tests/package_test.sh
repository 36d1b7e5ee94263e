#!/usr/bin/env bash
# Shipping check: the install rules and the Debian package put kxpost and its
# manual page where a Unix system looks for them, the installed program runs
# and speaks its usage text, and removing the package takes its files away.
# The package is also one Debian accepts: lintian finds nothing to report,
# it holds the copyright file and the changelog, its manual page is gzipped
# the Debian way, and its program is stripped and uses the shared C library.
# The other programs that were built (kxsendmail, kxoutbox) ship the same
# way, and the kxpost-mta package makes kxsendmail the system's sendmail.
#
# Usage: package_test.sh BUILD-DIR SOURCE-DIR
#
# BUILD-DIR must hold a configured and built tree (its CPackConfig.cmake is
# used; packages are written to a scratch folder, never into BUILD-DIR).
# The package is installed with `dpkg --root` into an empty scratch root, with
# its own dpkg database; --force-depends because that root has no libc6.
# Exits 0 on success, 1 on a fault, 77 (skipped) when dpkg-deb or lintian is
# missing, or when BUILD-DIR is not a release build for this machine, which
# lintian cannot judge: every check that can run still runs first, and the
# reason is printed.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD-DIR SOURCE-DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
# dpkg runs ldconfig and start-stop-daemon, which live in the system's sbin
# folders, and those are not on an ordinary user's PATH.
PATH=$PATH:/usr/sbin:/sbin

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kxpost-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What a run without arguments must write to standard error, byte for byte.
expectedusage=$scratch/usage.expected
printf 'Usage: kxpost <korvex account-folder> <from name>\n<from email adress>\n' > "$expectedusage"

# The package version, from the latest entry of the changelog kept in the
# tree, e.g. 1.2.0-1; the upstream part is the one the manual page shows.
version=$(sed -n '1s/^kxpost (\([^)]*\)).*/\1/p' "$source/packaging/changelog")
[[ $version == *-* ]] || fail "packaging/changelog: no version with a Debian revision in its first line"
upstream=${version%-*}

# Runs the kxpost found in BINDIR through PATH, so that it sees the name
# "kxpost" as a shell user would type it, and checks status and texts.
checkusage() {
  local bindir=$1 what=$2 status=0
  PATH="$bindir:$PATH" kxpost > "$scratch/stdout" 2> "$scratch/stderr" || status=$?
  [[ $status -eq 255 ]] || fail "$what: exit status $status, expected 255"
  [[ ! -s $scratch/stdout ]] || fail "$what: wrote to standard output"
  cmp -s "$expectedusage" "$scratch/stderr" || {
    diff "$expectedusage" "$scratch/stderr" >&2 || true
    fail "$what: usage text differs"
  }
}

# A file made with gzip -9n: best compression (XFL 2), and neither a file
# name nor a time stamp in the header, so that a rebuild gives the same
# bytes; and it unpacks to ORIGINAL.
checkgzip() {
  local file=$1 original=$2 what=$3 header
  header=$(od -An -tx1 -N10 "$file" | tr -d ' \n')
  [[ $header == 1f8b08* ]] || fail "$what: not gzip data"
  (((16#${header:6:2} & 8) == 0)) || fail "$what: the gzip header holds a file name (gzip without -n)"
  [[ ${header:8:8} == 00000000 ]] || fail "$what: the gzip header holds a time stamp (gzip without -n)"
  [[ ${header:16:2} == 02 ]] || fail "$what: not compressed with gzip -9"
  gzip -dc "$file" | cmp -s "$original" - || fail "$what: does not unpack to $original"
}

# A program as it is shipped: no symbols, no debug information, no .comment
# section (which only says what built it), and the shared C library.
checkbinary() {
  local program=$1 what=$2 sections
  sections=$(readelf -SW "$program") || fail "$what: not an ELF file"
  if grep -qE '\] \.(symtab|debug_[a-z_]*|comment) ' <<< "$sections"; then
    grep -E '\] \.(symtab|debug_[a-z_]*|comment) ' <<< "$sections" >&2
    fail "$what: not stripped"
  fi
  readelf -d "$program" | grep -qE '\(NEEDED\) +Shared library: \[libc\.so\.6\]' ||
    fail "$what: not dynamically linked against the C library"
}

# The programs built besides kxpost, each with its manual page, which ship
# with it; kxsendmail also brings the kxpost-mta package.
programs=(kxpost)
pages=(man1/kxpost.1)
[[ -x $build/kxsendmail ]] && programs+=(kxsendmail) && pages+=(man8/kxsendmail.8)
[[ -x $build/kxoutbox ]] && programs+=(kxoutbox) && pages+=(man1/kxoutbox.1)
sendmail=0
[[ -x $build/kxsendmail ]] && sendmail=1

# ELF32 or ELF64.
elfclass() {
  readelf -h "$1" | awk '$1 == "Class:" {print $2}'
}

# The installed program and manual page, compared with what was built and
# what is in the tree.
checkfiles() {
  local root=$1 what=$2 program page
  for program in "${programs[@]}"; do
    [[ -x $root/bin/$program ]] || fail "$what: no executable bin/$program"
    checkbinary "$root/bin/$program" "$what: bin/$program"
  done
  for page in "${pages[@]}"; do
    [[ -f $root/share/man/$page.gz ]] || fail "$what: no share/man/$page.gz"
    checkgzip "$root/share/man/$page.gz" "$source/man/${page#*/}" "$what: share/man/$page.gz"
    # The footer of the page names the version that it describes.
    grep -qxF ".Os kxpost $upstream" "$source/man/${page#*/}" ||
      fail "man/${page#*/}: its .Os line does not name kxpost $upstream"
  done
}

# /usr/sbin/sendmail comes only with the kxpost-mta package: a plain install
# must not take over a machine's sendmail.
checkmta() {
  local root=$1 what=$2 expected=$3
  if ((expected)); then
    [[ $(readlink "$root/sbin/sendmail") == ../bin/kxsendmail ]] || fail "$what: sbin/sendmail is no link to kxsendmail"
    [[ -x $root/sbin/sendmail ]] || fail "$what: sbin/sendmail does not lead to kxsendmail"
    [[ $(readlink "$root/share/man/man8/sendmail.8.gz") == kxsendmail.8.gz ]] || fail "$what: no sendmail.8.gz link"
    [[ $(readlink "$root/lib/sendmail") == ../bin/kxsendmail && -x $root/lib/sendmail ]] ||
      fail "$what: lib/sendmail is no link to kxsendmail"
    [[ $(readlink "$root/bin/newaliases") == kxsendmail ]] || fail "$what: bin/newaliases is no link to kxsendmail"
    [[ $(readlink "$root/share/man/man8/newaliases.8.gz") == kxsendmail.8.gz ]] || fail "$what: no newaliases.8.gz link"
    if [[ -x $build/kxoutbox ]]; then
      [[ $(readlink "$root/bin/mailq") == kxsendmail ]] || fail "$what: bin/mailq is no link to kxsendmail"
      [[ -e $root/share/man/man1/mailq.1.gz ]] || fail "$what: share/man/man1/mailq.1.gz leads nowhere"
    fi
  else
    [[ ! -e $root/sbin/sendmail && ! -L $root/sbin/sendmail ]] || fail "$what: installed sbin/sendmail"
    [[ ! -L $root/lib/sendmail && ! -L $root/bin/newaliases ]] || fail "$what: installed lib/sendmail or bin/newaliases"
    [[ ! -L $root/bin/mailq ]] || fail "$what: installed bin/mailq"
  fi
}

checkinstall() {
  local prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" --strip > "$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log" >&2
    fail "cmake --install --strip failed"
  }
  checkfiles "$prefix" "cmake --install --strip"
  checkusage "$prefix/bin" "cmake --install --strip"
  # Debian's copyright and changelog go into the package only.
  [[ ! -e $prefix/share/doc ]] || fail "cmake --install put files in share/doc"
  ((sendmail)) && checkmta "$prefix" "cmake --install" 0
  echo "ok: cmake --install --strip puts stripped ${programs[*]} and their gzipped manual pages in place"
}

# Builds the packages; prints the path of the one named $1.
packagepath() {
  local debs=("$scratch"/pkg/"$1"_*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single $1_*.deb: ${debs[*]}"
  echo "${debs[0]}"
}

buildpackages() {
  local out=$scratch/pkg
  mkdir -p "$out"
  (cd "$out" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out") > "$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    fail "cpack -G DEB failed"
  }
}

checkcontrol() {
  local deb=$1 field expected actual
  while IFS='=' read -r field expected; do
    actual=$(dpkg-deb -f "$deb" "$field")
    [[ $actual == "$expected" ]] || fail "control field $field is '$actual', expected '$expected'"
  done << EOF
Package=kxpost
Version=$version
Section=mail
Maintainer=kxpost maintainers <maintainers@users.noreply.example>
EOF
  # libc6, or libc6-i386 for the 32-bit build of a 64-bit machine.
  dpkg-deb -f "$deb" Depends | grep -qE '(^|, )libc6(-[a-z0-9]+)? ' || fail "Depends does not name libc6"
  [[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "no Description"
}

checklisting() {
  local deb=$1 listing=$scratch/listing
  dpkg-deb -c "$deb" | awk '{print $6}' > "$listing"
  local paths=(./usr/share/doc/kxpost/copyright ./usr/share/doc/kxpost/changelog.Debian.gz) program page
  for program in "${programs[@]}"; do paths+=("./usr/bin/$program"); done
  for page in "${pages[@]}"; do paths+=("./usr/share/man/$page.gz"); done
  for path in "${paths[@]}"; do
    grep -qxF "$path" "$listing" || {
      cat "$listing" >&2
      fail "package does not hold $path"
    }
  done
}

# The copyright file in Debian's machine-readable format, holding the notice
# and the license text of LICENSE; the changelog, the one kept in the tree.
checkdocs() {
  local doc=$1/usr/share/doc/kxpost license=$scratch/license
  head -n 1 "$doc/copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright: not in Debian's machine-readable format"
  grep -qxF "Copyright: $(sed -n '1s/^Copyright (c) //p' "$source/LICENSE")" "$doc/copyright" ||
    fail "copyright: no Copyright field with the notice of LICENSE"
  # The license text, as the format indents it: one space, and "." for a
  # blank line, below the License line that names it.
  tail -n +3 "$source/LICENSE" | sed -e 's/^$/./' -e 's/^/ /' > "$license"
  sed -n '/^License: /,$p' "$doc/copyright" | tail -n +2 | cmp -s "$license" - ||
    fail "copyright: does not end with the license text of LICENSE"
  checkgzip "$doc/changelog.Debian.gz" "$source/packaging/changelog" "changelog.Debian.gz"
}

# Debian's own checker, with every check it has, must find nothing at all:
# no error or warning, and no informational, pedantic or experimental tag
# either (the hardening tags are informational). Overrides, each shipped in
# the package with its reason, are shown. (With --show-overrides, lintian's
# --fail-on counts the overridden tags too, so the tags are found in its
# output; its status says whether it ran.)
checklintian() {
  local deb=$1 log=$scratch/lintian.log status=0
  lintian -I -E --pedantic --show-overrides "$deb" > "$log" 2>&1 || status=$?
  if [[ $status -ne 0 ]] || grep -qE '^[EWIPX]: ' "$log"; then
    cat "$log" >&2
    fail "lintian: tags found (status $status)"
  fi
  grep -E '^[NO]: ' "$log" || true
  echo "ok: lintian finds nothing in $(basename "$deb")"
}

# docs/development.md shows the Package and Depends fields of the packages
# a build of all three programs makes; they must be these packages' own.
checkdepends() {
  local shown=$scratch/depends.shown built=$scratch/depends.built package
  if [[ ${#programs[@]} -ne 3 ]]; then
    echo "note: only ${programs[*]} built; the Depends lines of docs/development.md were not compared"
    return 0
  fi
  sed -n -E '/^    Package: /{N;s/^    (Package: .*)\n    (Depends: .*)$/\1\n\2/p}' "$source/docs/development.md" > "$shown"
  : > "$built"
  for package in kxpost kxpost-mta; do
    dpkg-deb -f "$(packagepath "$package")" Package Depends >> "$built"
  done
  diff -u "$shown" "$built" >&2 || fail "docs/development.md's Depends lines (-) are not the packages' (+)"
  echo "ok: docs/development.md shows the packages' Depends lines"
}

# dpkg against the scratch root; its chatter is shown only when it fails.
scratchdpkg() {
  local root=$1
  shift
  dpkg --root="$root" --log=/dev/null --force-not-root --force-script-chrootless "$@" > "$scratch/dpkg.log" 2>&1 || {
    cat "$scratch/dpkg.log" >&2
    fail "dpkg $* failed"
  }
}

checkpackage() {
  local deb mta root=$scratch/root
  buildpackages
  deb=$(packagepath kxpost)
  ((sendmail)) && mta=$(packagepath kxpost-mta)
  checkcontrol "$deb"
  checklisting "$deb"

  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  scratchdpkg "$root" --force-depends -i "$deb"
  checkfiles "$root/usr" "dpkg -i"
  checkusage "$root/usr/bin" "dpkg -i"
  checkdocs "$root"

  if ((sendmail)); then
    scratchdpkg "$root" -i "$mta"
    checkmta "$root/usr" "dpkg -i kxpost-mta" 1
    scratchdpkg "$root" -r kxpost-mta
    checkmta "$root/usr" "dpkg -r kxpost-mta" 0
  fi
  scratchdpkg "$root" -r kxpost
  for path in usr/bin/kxpost usr/share/man/man1/kxpost.1.gz usr/share/doc/kxpost/copyright; do
    [[ ! -e $root/$path ]] || fail "dpkg -r left $path"
  done
  if dpkg-query --admindir="$root/var/lib/dpkg" -W kxpost > /dev/null 2>&1; then
    fail "dpkg -r left kxpost in the package database"
  fi
  echo "ok: $(basename "$deb") lists, installs, runs and removes cleanly"

  if ! command -v lintian > /dev/null; then
    echo "SKIP: lintian not found (apt-get install lintian); the package was not checked by it"
    exit 77
  fi
  # lintian judges the package as Debian would ship it. A package made from
  # a debug build (the sanitizer presets) or from a program of another word
  # size than the machine's own (the -m32 build) is not one of those.
  local buildtype class machine
  buildtype=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  if [[ ! $buildtype =~ ^(Release|RelWithDebInfo|MinSizeRel)$ ]]; then
    echo "SKIP: a ${buildtype:-plain} build is not the one packaged; lintian was not run on the package"
    exit 77
  fi
  class=$(elfclass "$build/kxpost")
  machine=$(elfclass "$(command -v dpkg)")
  if [[ $class != "$machine" ]]; then
    echo "SKIP: kxpost is $class, this machine's programs $machine; lintian was not run on the package"
    exit 77
  fi
  checkdepends
  checklintian "$deb"
  ((sendmail)) && checklintian "$mta"
  return 0
}

command -v readelf > /dev/null || fail "readelf not found (binutils)"
checkinstall
if ! command -v dpkg-deb > /dev/null || ! command -v dpkg > /dev/null; then
  echo "SKIP: dpkg-deb or dpkg not found; the Debian package was not checked"
  exit 77
fi
command -v cpack > /dev/null || fail "cpack not found"
checkpackage
