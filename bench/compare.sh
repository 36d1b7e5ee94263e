#!/usr/bin/env bash
# Measures kxpost against the tools it should keep up with, and prints each
# goal's ratio with PASS or MISS:
#   256 MiB mixed CR LF / LF message:  kxpost <= 1.3 x (cat + sync of the copy)
#                                      kxpost >= 4 x faster than unix2dos
#   2 KiB message:                     kxpost <= 1.3 x safecat into a maildir
#   any message:                       peak resident memory <= 8 MiB
#   FOLDER.BAG of a million records:   kxoutbox list <= 3 x wc -l on it,
#                                      peak resident memory <= 8 MiB
# Times are hyperfine medians. Scratch files live under the build directory,
# on the same filesystem as the outbox the runs file into, and are removed at
# the end. Takes a few minutes and about 1 GiB of disk while it runs.
#
# Usage: bench/compare.sh [BUILD-DIR [CASE...]]
#   BUILD-DIR defaults to build-bench in the tree; CASE is small, big, memory
#   or list (default: all of them).
# KXPOST_RUNS sets the runs per big-input command (default 10).
set -euo pipefail
trap 'echo "compare.sh: failed at line $LINENO" >&2' ERR

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cases=("${@:2}")
runs=${KXPOST_RUNS:-10}
maxrssgoal=$((8 * 1024))  # KiB

# Installs the Debian packages whose commands are missing.
needtools() {
  local missing=()
  command -v hyperfine >/dev/null || missing+=(hyperfine)
  command -v safecat >/dev/null || missing+=(safecat)
  command -v unix2dos >/dev/null || missing+=(dos2unix)
  command -v jq >/dev/null || missing+=(jq)
  [[ -x /usr/bin/time ]] || missing+=(time)
  ((${#missing[@]} == 0)) && return
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

buildkxpost() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target kxpost kxoutbox >/dev/null
  kxpost=$build/kxpost
  kxoutbox=$build/kxoutbox
}

# A header block like a mail client's, ended by the X-mailer line.
header() {
  printf 'From: alice@example.org\r\nTo: Bob Tamber <bob@example.org>\r\n'
  printf 'Subject: benchmark\nDate: Sat, 12 Dec 2026 12:00:00 +0000\r\nX-mailer: bench\r\n\n'
}

# Lines of about 70 characters ending in CR LF or LF at random, until
# $1 bytes; the same bytes every time.
mixedlines() {
  perl -e 'srand(7); my @w = qw(the quick brown fox jumps over lazy outbox folder message);
    my $chunk = ""; while (length($chunk) < 1 << 20) { my $l = "";
      $l .= $w[int(rand(@w))] . " " while length($l) < 66; $chunk .= $l . (rand() < 0.5 ? "\r\n" : "\n") }
    my $left = $ARGV[0]; while ($left > 0) { print substr($chunk, 0, $left); $left -= length($chunk) }' "$1"
}

# $2 bytes of $1 over and over (the last copy cut short).
repeat() {
  perl -e 'my ($s, $left) = @ARGV; my $chunk = $s x (65536 / length($s) + 1);
    while ($left > 0) { print substr($chunk, 0, $left); $left -= length($chunk) }' "$1" "$2"
}

makeinputs() {
  local mib=$((1024 * 1024))
  wanted big || wanted memory || wanted small || return 0
  { header; mixedlines $((256 * mib)); } >"$scratch/mixed.txt"
  { header; mixedlines $((2048 - $(header | wc -c))); } >"$scratch/small.txt"
  { header; repeat $'ab\n' $((256 * mib)); } >"$scratch/short.txt"
  { header; repeat x $((64 * mib)); } >"$scratch/longbody.txt"
  { printf 'X-Long: '; repeat x $((64 * mib)); printf '\nX-mailer: bench\n\nbody\n'; } >"$scratch/longheader.txt"
}

# A fresh account folder with an empty index and a settings file to mark.
freshaccount() {
  rm -rf "$1"
  mkdir -p "$1/OUTBOX.FLD"
  : >"$1/OUTBOX.FLD/FOLDER.BAG"
  head -c 64 /dev/zero | tr '\0' ' ' >"$1/OUTBOX.FLD/FOLDER.INI"
}

# The median of one command, by its name, from a hyperfine JSON export.
median() { jq -r --arg name "$2" '.results[] | select(.command == $name) | .median' "$1"; }

# Prints "label: ratio (goal) PASS|MISS"; $3 is "le" or "ge".
verdict() {
  local label=$1 ratio=$2 op=$3 goal=$4
  local ok
  ok=$(awk -v r="$ratio" -v g="$goal" -v op="$op" 'BEGIN { print (op == "le" ? r <= g : r >= g) ? "PASS" : "MISS" }')
  printf '%-58s %8.2f   (goal %s %s)  %s\n' "$label" "$ratio" "$([[ $op == le ]] && echo '<=' || echo '>=')" "$goal" "$ok"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

benchbig() {
  local in=$scratch/mixed.txt out=$scratch/big json=$scratch/big.json
  local prep="rm -rf $out && mkdir -p $out/OUTBOX.FLD && : >$out/OUTBOX.FLD/FOLDER.BAG && printf %64s '' >$out/OUTBOX.FLD/FOLDER.INI"
  hyperfine --style basic -w 1 -r "$runs" --prepare "$prep" --export-json "$json" \
    -n kxpost "$kxpost $out 'Alice' alice@example.org < $in" \
    -n cat+sync "cat $in > $out/copy && sync $out/copy" >&2
  hyperfine --style basic -w 1 -r 3 --prepare "$prep" --export-json "$json.u2d" \
    -n unix2dos "unix2dos -q -n $in $out/copy" >&2
  local kx cat u2d
  kx=$(median "$json" kxpost)
  cat=$(median "$json" cat+sync)
  u2d=$(median "$json.u2d" unix2dos)
  verdict "256 MiB mixed: kxpost / (cat + sync)" "$(ratio "$kx" "$cat")" le 1.3
  verdict "256 MiB mixed: unix2dos / kxpost (times faster)" "$(ratio "$u2d" "$kx")" ge 4
}

benchsmall() {
  local in=$scratch/small.txt json=$scratch/small.json
  freshaccount "$scratch/small"
  mkdir -p "$scratch/maildir/tmp" "$scratch/maildir/new" "$scratch/maildir/cur"
  # Through the shell, for the redirections; hyperfine takes the shell's own
  # start-up time off each figure.
  hyperfine --style basic -w 20 -r 300 --export-json "$json" \
    -n kxpost "$kxpost $scratch/small Alice alice@example.org < $in" \
    -n safecat "safecat $scratch/maildir/tmp $scratch/maildir/new < $in > /dev/null" >&2
  verdict "2 KiB message: kxpost / safecat" "$(ratio "$(median "$json" kxpost)" "$(median "$json" safecat)")" le 1.3
}

# Peak resident memory of one run, in KiB.
peakrss() {
  freshaccount "$scratch/rss"
  /usr/bin/time -f %M -o "$scratch/rss.txt" "$kxpost" "$scratch/rss" Alice alice@example.org <"$1"
  cat "$scratch/rss.txt"
}

benchmemory() {
  local name kib
  for name in mixed short longbody longheader; do
    kib=$(peakrss "$scratch/$name.txt")
    verdict "peak memory, $name.txt (MiB)" "$(ratio "$kib" 1024)" le $((maxrssgoal / 1024))
  done
}

# A million records of about 125 bytes, as kxpost writes them, with dates,
# subjects and sizes that vary; the same bytes every time. No message file
# exists, so each record is one kxoutbox marks as missing.
millionrecords() {
  perl -e 'my $d = "\xDE"; my @w = qw(Lunch Minutes Report Invoice Patch Hello Re Fwd);
    for my $i (1 .. 1000000) {
      printf "3%s0%s%d-%02d-%02d%s%02d:%02d:%02d%s%s %s number %d%sbob%d\@example.org%sBob Tamber%s" .
        "alice\@example.org%sAlice Liddell%s%dK%sSZ%06d%s\r\n",
        $d, $d, 100 + $i % 27, 1 + $i % 12, 1 + $i % 28, $d, $i % 24, $i % 60, $i * 7 % 60, $d,
        $w[$i % 8], $w[($i >> 3) % 8], $i, $d, $i % 100, $d, $d, $d, $d, 1 + $i % 40, $d, $i - 1, $d }'
}

# Prints "label: ratio" for a figure without a goal.
figure() { printf '%-58s %8.2f\n' "$1" "$2"; }

benchlist() {
  local account=$scratch/listed json=$scratch/list.json bag kib name
  bag=$account/OUTBOX.FLD/FOLDER.BAG
  mkdir -p "$account/OUTBOX.FLD"
  millionrecords >"$bag"
  hyperfine --style basic -w 2 -r "$runs" --export-json "$json" \
    -n wc "wc -l $bag" \
    -n list "$kxoutbox list $account" \
    -n json "$kxoutbox list --json $account" >&2
  local wc
  wc=$(median "$json" wc)
  verdict "1M records: kxoutbox list / wc -l" "$(ratio "$(median "$json" list)" "$wc")" le 3
  figure "1M records: kxoutbox list --json / wc -l" "$(ratio "$(median "$json" json)" "$wc")"
  for name in list "list --json"; do
    # shellcheck disable=SC2086 # $name is the subcommand and its option
    /usr/bin/time -f %M -o "$scratch/rss.txt" "$kxoutbox" $name "$account" >/dev/null
    kib=$(cat "$scratch/rss.txt")
    verdict "peak memory, kxoutbox $name, 1M records (MiB)" "$(ratio "$kib" 1024)" le $((maxrssgoal / 1024))
  done
}

# Whether CASE was asked for (all are, when none is named).
wanted() { ((${#cases[@]} == 0)) || [[ " ${cases[*]} " == *" $1 "* ]]; }

main() {
  needtools
  buildkxpost
  scratch=$(mktemp -d "$build/compare.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  makeinputs
  echo "== kxpost $(git -C "$root" describe --always --dirty 2>/dev/null || true), $(nproc) cores, $(uname -r)"
  if wanted small; then benchsmall; fi
  if wanted big; then benchbig; fi
  if wanted memory; then benchmemory; fi
  if wanted list; then benchlist; fi
}

main "$@"
