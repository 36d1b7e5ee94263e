#!/usr/bin/env bash
# The install route of the README and docs/development.md, from a clone to
# an uninstall, in scratch folders: `cmake --preset default` configures the
# programs alone (its build graph holds no test or benchmark target, and its
# summary says why they are left out), the build installs under a prefix,
# and the uninstall target takes away every file and link the install put
# there, dangling links included, keeps the directories and whatever else is
# in them, and builds nothing first; a staged (DESTDIR) install is undone in
# the stage alone, also after cpack ran in the same tree; a path a Debian
# package owns is left.
#
# Usage: install_test.sh SOURCE-DIR DEV-BUILD-DIR
#
# DEV-BUILD-DIR is the build the tests run from: the default preset must
# build the same programs it has (kxsendmail and kxoutbox where their
# libraries are installed). The scratch build is a separate tree, so that
# nothing here reads or writes the install manifests of DEV-BUILD-DIR, where
# an uninstall could reach a real install.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 SOURCE-DIR DEV-BUILD-DIR" >&2
  exit 2
fi
source=$(cd "$1" && pwd)
dev=$(cd "$2" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kxpost-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build
prefix=$scratch/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

programs=(kxpost)
[[ -x $dev/kxsendmail ]] && programs+=(kxsendmail)
[[ -x $dev/kxoutbox ]] && programs+=(kxoutbox)

# The user's configure, as the README gives it, but into a scratch tree.
(cd "$source" && cmake --preset default -B "$build") > "$scratch/configure.log" 2>&1 || {
  cat "$scratch/configure.log" >&2
  fail "cmake --preset default failed"
}
summary=$(sed -n '/ will build: /,$p' "$scratch/configure.log")
[[ -n $summary ]] || {
  cat "$scratch/configure.log" >&2
  fail "the configure output ends without its summary"
}
for program in "${programs[@]}"; do
  grep -qE "will build: (.*, )?$program(,| |$)" <<< "$summary" || {
    echo "$summary" >&2
    fail "the default preset's summary does not name $program, which the dev build has"
  }
done
grep -q '^--   tests: off (KXPOST_TESTS=OFF); the dev preset' <<< "$summary" || {
  echo "$summary" >&2
  fail "the default preset's summary does not say that tests are off and what builds them"
}
grep -q '^--   benchmarks: off (KXPOST_BENCH=OFF); the dev preset' <<< "$summary" || {
  echo "$summary" >&2
  fail "the default preset's summary does not say that benchmarks are off and what builds them"
}

# Nothing in the build graph is a test or a benchmark, nor anything only
# they use (the fault-injection library, the test helpers).
ninja -C "$build" -t targets all > "$scratch/targets" || fail "ninja -t targets failed"
for target in kxpost_tests kxsendmail_tests kxoutbox_tests kxoutbox_import_tests testutil faultshim kxpost_bench durable; do
  if grep -qE "(^|/)(lib)?$target(\.a|\.so)?: " "$scratch/targets"; then
    grep -E "(^|/)(lib)?$target(\.a|\.so)?: " "$scratch/targets" >&2
    fail "the default preset's build graph has $target"
  fi
done
[[ ! -e $build/CTestTestfile.cmake ]] || fail "the default preset's build registers tests"
echo "ok: the default preset builds ${programs[*]} and no test or benchmark"

cmake --build "$build" > "$scratch/build.log" 2>&1 || {
  tail -n 40 "$scratch/build.log" >&2
  fail "building the default preset failed"
}
cmake --install "$build" --prefix "$prefix" --strip > "$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log" >&2
  fail "cmake --install failed"
}
# kxpost-mta's links, as `cmake --install --component` puts them: the
# uninstall must find their manifest too.
if [[ -x $build/kxsendmail ]]; then
  cmake --install "$build" --prefix "$prefix" --component kxpost-mta > "$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log" >&2
    fail "cmake --install --component kxpost-mta failed"
  }
  [[ -L $prefix/sbin/sendmail ]] || fail "the kxpost-mta component installed no sbin/sendmail"
fi
for program in "${programs[@]}"; do
  "$prefix/bin/$program" --version > /dev/null || fail "the installed $program does not run"
done

# What the install did not put there must survive it: a file of the user's
# own in bin/, and a folder of their own.
echo mine > "$prefix/bin/mine"
mkdir -p "$prefix/share/mine"

# Removing the program first leaves sbin/sendmail dangling when its turn
# comes (and one dangling from the start is a case of its own).
if [[ -L $prefix/sbin/sendmail ]]; then
  rm "$prefix/bin/kxsendmail"
  [[ ! -e $prefix/sbin/sendmail ]] || fail "sbin/sendmail does not lead to bin/kxsendmail"
fi

# The uninstall target must not build: with a program of the build tree
# gone, a target that depended on anything would make it again.
rm "$build/kxpost"
cmake --build "$build" --target uninstall > "$scratch/uninstall.log" 2>&1 || {
  cat "$scratch/uninstall.log" >&2
  fail "the uninstall target failed"
}
[[ ! -e $build/kxpost ]] || fail "the uninstall target built kxpost first"

left=$(find "$prefix" ! -type d ! -path "$prefix/bin/mine")
[[ -z $left ]] || {
  cat "$scratch/uninstall.log" >&2
  fail "uninstall left: $left"
}
[[ $(cat "$prefix/bin/mine") == mine ]] || fail "uninstall took a file the install did not put there"
for dir in bin share/man/man1 share/mine; do
  [[ -d $prefix/$dir ]] || fail "uninstall removed the directory $dir"
done
grep -q "Removed $prefix/bin/kxpost\$" "$scratch/uninstall.log" || {
  cat "$scratch/uninstall.log" >&2
  fail "the uninstall output does not name what it removed"
}

# Again, with everything already gone: nothing to do is no failure.
cmake --build "$build" --target uninstall > "$scratch/uninstall.log" 2>&1 || {
  cat "$scratch/uninstall.log" >&2
  fail "a second uninstall failed"
}
echo "ok: the uninstall target removes every installed file and link, keeps directories, builds nothing"

# A staged install (DESTDIR) is undone in the stage, and only there,
# whatever DESTDIR says at the uninstall: the real prefix its paths name
# must not be touched. After `cpack -G DEB` in the same build tree (the
# trial that lost nullmailer's files: CPack's install runs write manifests
# of the packages' paths, /usr/sbin/sendmail among them), the uninstall
# still takes only what the install put in the stage: stand-ins for another
# mail program's files at the packages' paths in the stage stay.
cmake --build "$build" --target kxpost > "$scratch/build.log" 2>&1 || {
  tail -n 40 "$scratch/build.log" >&2
  fail "relinking kxpost failed"
}
stage=$scratch/stage
realprefix=$scratch/real
mkdir -p "$realprefix/bin"
echo "not from this install" > "$realprefix/bin/kxpost"
standins=(usr/sbin/sendmail usr/lib/sendmail usr/bin/mailq usr/bin/newaliases usr/bin/kxpost usr/share/man/man8/sendmail.8.gz)
for standin in "${standins[@]}"; do
  mkdir -p "$(dirname "$stage/$standin")"
  echo "another program's" > "$stage/$standin"
done
DESTDIR=$stage cmake --install "$build" --prefix "$realprefix" > "$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log" >&2
  fail "DESTDIR=... cmake --install failed"
}
[[ -x $stage$realprefix/bin/kxpost ]] || fail "DESTDIR=... cmake --install put no bin/kxpost in the stage"
(cd "$build" && cpack -G DEB) > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB failed"
}
DESTDIR=$stage cmake --build "$build" --target uninstall > "$scratch/uninstall.log" 2>&1 || {
  cat "$scratch/uninstall.log" >&2
  fail "DESTDIR=... uninstall failed"
}
for standin in "${standins[@]}"; do
  [[ $(cat "$stage/$standin" 2> /dev/null) == "another program's" ]] || {
    cat "$scratch/uninstall.log" >&2
    fail "the uninstall after cpack removed $standin, which the install did not put there"
  }
done
left=$(find "$stage" ! -type d | grep -v "^$stage/usr/" || true)
[[ -z $left ]] || fail "DESTDIR=... uninstall left: $left"
[[ $(cat "$realprefix/bin/kxpost") == "not from this install" ]] || fail "DESTDIR=... uninstall removed the real prefix's file"
echo "ok: a DESTDIR install is uninstalled in its stage alone, never from the real prefix, nor what cpack installed"

# Installed without DESTDIR, a path that a Debian package owns by the time
# of the uninstall is left, with a line naming the package (a dpkg-query
# stands in for a package that took bin/kxpost over).
rm -rf "$realprefix"
cmake --install "$build" --prefix "$realprefix" > "$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log" >&2
  fail "cmake --install into a second prefix failed"
}
mkdir -p "$scratch/fakebin"
printf '#!/bin/sh\nfor path; do\n  [ "$path" = "%s" ] && echo "nullmailer: $path"\ndone\nexit 1\n' \
  "$realprefix/bin/kxpost" > "$scratch/fakebin/dpkg-query"
chmod +x "$scratch/fakebin/dpkg-query"
PATH=$scratch/fakebin:$PATH cmake --build "$build" --target uninstall > "$scratch/uninstall.log" 2>&1 || {
  cat "$scratch/uninstall.log" >&2
  fail "the uninstall with a package-owned path failed"
}
[[ -x $realprefix/bin/kxpost ]] || fail "the uninstall removed a path a Debian package owns"
grep -q "Left $realprefix/bin/kxpost: the Debian package nullmailer owns it now\$" "$scratch/uninstall.log" || {
  cat "$scratch/uninstall.log" >&2
  fail "the uninstall does not say why it left a path"
}
left=$(find "$realprefix" ! -type d ! -path "$realprefix/bin/kxpost")
[[ -z $left ]] || fail "the uninstall with a package-owned path left: $left"
echo "ok: a path a Debian package owns is left, and the uninstall says so"

# A tree nothing was installed from has nothing to uninstall, and says so
# rather than succeeding silently; CPack's manifests do not count.
rm -f "$build/installed-files.txt"
ls "$build"/install_manifest*.txt > /dev/null || fail "cpack and the installs left no install_manifest*.txt to ignore"
if cmake --build "$build" --target uninstall > "$scratch/uninstall.log" 2>&1; then
  fail "uninstall without the install list succeeded"
fi
grep -q "No $build/installed-files.txt" "$scratch/uninstall.log" || {
  cat "$scratch/uninstall.log" >&2
  fail "uninstall without the install list does not say what is missing"
}
echo "ok: uninstall from a tree with no install says so and fails"
