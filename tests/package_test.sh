#!/usr/bin/env bash
# Shipping check: the install rules and the Debian package put kxpost and its
# manual page where a Unix system looks for them, the installed program runs
# and speaks its usage text, and removing the package takes its files away.
# Where kxsendmail is built, the same for it, and for the kxpost-mta package
# that makes it the system's sendmail.
#
# Usage: package_test.sh BUILD-DIR SOURCE-DIR
#
# BUILD-DIR must hold a configured and built tree (its CPackConfig.cmake is
# used; packages are written to a scratch folder, never into BUILD-DIR).
# The package is installed with `dpkg --root` into an empty scratch root, with
# its own dpkg database; --force-depends because that root has no libc6.
# Exits 0 on success, 1 on a fault, 77 (skipped) when dpkg-deb is missing:
# the install check still runs first in that case.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD-DIR SOURCE-DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kxpost-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What a run without arguments must write to standard error, byte for byte.
expectedusage=$scratch/usage.expected
printf 'Usage: kxpost <korvex account-folder> <from name>\n<from email adress>\n' > "$expectedusage"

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

# kxsendmail is built only where GMime is found; then it ships too, and the
# kxpost-mta package with it.
sendmail=0
[[ -x $build/kxsendmail ]] && sendmail=1

# The installed files, compared with what was built and what is in the tree.
checkfiles() {
  local root=$1 what=$2
  [[ -x $root/bin/kxpost ]] || fail "$what: no executable bin/kxpost"
  [[ -f $root/share/man/man1/kxpost.1 ]] || fail "$what: no share/man/man1/kxpost.1"
  cmp -s "$source/man/kxpost.1" "$root/share/man/man1/kxpost.1" || fail "$what: manual page differs from man/kxpost.1"
  ((sendmail)) || return 0
  [[ -x $root/bin/kxsendmail ]] || fail "$what: no executable bin/kxsendmail"
  cmp -s "$source/man/kxsendmail.8" "$root/share/man/man8/kxsendmail.8" ||
    fail "$what: manual page differs from man/kxsendmail.8"
}

# /usr/sbin/sendmail comes only with the mta component: a plain install must
# not take over a machine's sendmail.
checkmta() {
  local root=$1 what=$2 expected=$3
  if ((expected)); then
    [[ $(readlink "$root/sbin/sendmail") == ../bin/kxsendmail ]] || fail "$what: sbin/sendmail is no link to kxsendmail"
    [[ -x $root/sbin/sendmail ]] || fail "$what: sbin/sendmail does not lead to kxsendmail"
    [[ $(readlink "$root/share/man/man8/sendmail.8") == kxsendmail.8 ]] || fail "$what: no sendmail.8 link"
  else
    [[ ! -e $root/sbin/sendmail && ! -L $root/sbin/sendmail ]] || fail "$what: installed sbin/sendmail"
  fi
}

checkinstall() {
  local prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log" >&2
    fail "cmake --install failed"
  }
  checkfiles "$prefix" "cmake --install"
  checkusage "$prefix/bin" "cmake --install"
  echo "ok: cmake --install puts bin/kxpost and share/man/man1/kxpost.1 in place"
  ((sendmail)) || return 0
  checkmta "$prefix" "cmake --install" 0
  cmake --install "$build" --prefix "$prefix" --component mta > "$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log" >&2
    fail "cmake --install --component mta failed"
  }
  checkmta "$prefix" "cmake --install --component mta" 1
  echo "ok: kxsendmail is installed with kxpost, sbin/sendmail only with the mta component"
}

# Builds the package and prints its path.
buildpackage() {
  local out=$scratch/pkg
  mkdir -p "$out"
  (cd "$out" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out") > "$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    fail "cpack -G DEB failed"
  }
  local debs=("$out"/kxpost_*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single kxpost_*.deb: ${debs[*]}"
  echo "${debs[0]}"
}

# The kxpost-mta package: what it declares and what it holds.
checkmtapackage() {
  local deb=$1 version=$2 field expected actual
  [[ -f $deb ]] || fail "cpack made no $(basename "$deb")"
  while IFS='=' read -r field expected; do
    actual=$(dpkg-deb -f "$deb" "$field")
    [[ $actual == "$expected" ]] || fail "kxpost-mta: control field $field is '$actual', expected '$expected'"
  done <<MTA
Package=kxpost-mta
Architecture=all
Depends=kxpost (= $version)
Provides=mail-transport-agent
Conflicts=mail-transport-agent
Replaces=mail-transport-agent
MTA
  local listing
  listing=$(dpkg-deb -c "$deb")
  grep -q ' \./usr/sbin/sendmail -> \.\./bin/kxsendmail$' <<< "$listing" || {
    echo "$listing" >&2
    fail "kxpost-mta does not hold /usr/sbin/sendmail -> ../bin/kxsendmail"
  }
}

checkcontrol() {
  local deb=$1 field expected actual
  while IFS='=' read -r field expected; do
    actual=$(dpkg-deb -f "$deb" "$field")
    [[ $actual == "$expected" ]] || fail "control field $field is '$actual', expected '$expected'"
  done <<'EOF'
Package=kxpost
Section=mail
Maintainer=kxpost maintainers <maintainers@users.noreply.example>
EOF
  # A dynamically linked build must say what it needs; a static one needs nothing.
  if readelf -d "$build/kxpost" | grep -q NEEDED; then
    dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends does not name libc6"
  fi
  [[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "no Description"
}

checklisting() {
  local deb=$1 listing=$scratch/listing
  dpkg-deb -c "$deb" | awk '{print $6}' > "$listing"
  local paths=(./usr/bin/kxpost ./usr/share/man/man1/kxpost.1)
  ((sendmail)) && paths+=(./usr/bin/kxsendmail ./usr/share/man/man8/kxsendmail.8)
  for path in "${paths[@]}"; do
    grep -qxF "$path" "$listing" || {
      cat "$listing" >&2
      fail "package does not hold $path"
    }
  done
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
  local deb root=$scratch/root
  deb=$(buildpackage)
  checkcontrol "$deb"
  checklisting "$deb"
  local version mta
  version=$(dpkg-deb -f "$deb" Version)
  mta=$(dirname "$deb")/kxpost-mta_${version}_all.deb
  if ((sendmail)); then
    checkmtapackage "$mta" "$version"
  fi

  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  scratchdpkg "$root" --force-depends -i "$deb"
  checkfiles "$root/usr" "dpkg -i"
  checkusage "$root/usr/bin" "dpkg -i"

  if ((sendmail)); then
    scratchdpkg "$root" -i "$mta"
    checkmta "$root/usr" "dpkg -i kxpost-mta" 1
    scratchdpkg "$root" -r kxpost-mta
    checkmta "$root/usr" "dpkg -r kxpost-mta" 0
  fi
  scratchdpkg "$root" -r kxpost
  for path in usr/bin/kxpost usr/share/man/man1/kxpost.1 usr/bin/kxsendmail; do
    [[ ! -e $root/$path ]] || fail "dpkg -r left $path"
  done
  if dpkg-query --admindir="$root/var/lib/dpkg" -W kxpost > /dev/null 2>&1; then
    fail "dpkg -r left kxpost in the package database"
  fi
  echo "ok: $(basename "$deb") lists, installs, runs and removes cleanly"
}

checkinstall
if ! command -v dpkg-deb > /dev/null || ! command -v dpkg > /dev/null; then
  echo "SKIP: dpkg-deb or dpkg not found; the Debian package was not checked"
  exit 77
fi
command -v cpack > /dev/null || fail "cpack not found"
checkpackage
