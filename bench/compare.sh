#!/usr/bin/env bash
# Measures kxpost against what it should keep up with, and prints each
# goal's figure with PASS or MISS:
#   256 MiB message, three kinds of line ends (3 of 4 CR LF, all CR LF,
#   all LF):        kxpost <= 0.9 x (cat in > copy && sync copy)
#                   kxpost >= 4 x faster than unix2dos (mixed only)
#   2 KiB message:  kxpost <= 1.05 x bench/durable (the durable steps alone)
#                   kxpost <= 1.10 x safecat into a maildir
#   any message:    peak resident memory <= 8 MiB
#   FOLDER.BAG of a million records:
#                   kxoutbox list <= 3 x wc -l on it, peak memory <= 8 MiB
#   1000 messages of 2 KiB:
#                   one kxoutbox import <= 0.10 x 1000 separate kxpost runs,
#                   and <= mblaze's mdeliver -M into a maildir
# The machine may be shared and noisy, so commands are compared in rounds
# that alternate which one goes first, and each figure is the median over
# the rounds of one round's ratio. Times are hyperfine's, which takes the
# shell's own start-up off each; memory is /usr/bin/time's maximum resident
# set. Scratch files live under the build directory, on the filesystem the
# outboxes are on, and are removed at the end.
#
# Usage: bench/compare.sh [BUILD-DIR [CASE...]]
#   BUILD-DIR defaults to build-bench in the tree; CASE is small, big,
#   memory, list or import (default: all of them).
# KXPOST_ROUNDS sets the rounds (default 11 for the big inputs, 3 times as
# many for the short message).
set -euo pipefail
# hyperfine's own messages go to a log, shown when something fails.
trap 'echo "compare.sh: failed at line $LINENO" >&2; [[ -f ${scratch:-}/hyperfine.log ]] && tail -n 20 "$scratch/hyperfine.log" >&2' ERR

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cases=("${@:2}")
rounds=${KXPOST_ROUNDS:-11}
maxrssgoal=8  # MiB

# Installs the Debian packages whose commands are missing.
needtools() {
  local missing=()
  command -v hyperfine >/dev/null || missing+=(hyperfine)
  command -v safecat >/dev/null || missing+=(safecat)
  command -v unix2dos >/dev/null || missing+=(dos2unix)
  command -v jq >/dev/null || missing+=(jq)
  command -v mdeliver >/dev/null || missing+=(mblaze)
  [[ -x /usr/bin/time ]] || missing+=(time)
  ((${#missing[@]} == 0)) && return
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

buildtools() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target kxpost durable kxoutbox >/dev/null
  kxpost=$build/kxpost
  durable=$build/bench/durable
  kxoutbox=$build/kxoutbox
}

# A header block like a mail client's, ended by the X-mailer line.
header() {
  printf 'From: alice@example.org\r\nTo: Bob Tamber <bob@example.org>\r\n'
  printf 'Subject: benchmark\nDate: Sat, 12 Dec 2026 12:00:00 +0000\r\nX-mailer: bench\r\n\n'
}

# Lines of about 70 characters until $2 bytes, the same bytes every time,
# ended as $1 says: "mixed" (three in four CR LF, the rest LF), "crlf", "lf".
lines() {
  perl -e 'my ($kind, $left) = @ARGV; srand(7); my @w = qw(the quick brown fox jumps over lazy outbox folder message);
    my $chunk = ""; my $i = 0; while (length($chunk) < 1 << 20) { my $l = "";
      $l .= $w[int(rand(@w))] . " " while length($l) < 66;
      my $crlf = $kind eq "crlf" || ($kind eq "mixed" && ++$i % 4 != 0);
      $chunk .= $l . ($crlf ? "\r\n" : "\n") }
    while ($left > 0) { print substr($chunk, 0, $left); $left -= length($chunk) }' "$1" "$2"
}

# $2 bytes of $1 over and over (the last copy cut short).
repeat() {
  perl -e 'my ($s, $left) = @ARGV; my $chunk = $s x (65536 / length($s) + 1);
    while ($left > 0) { print substr($chunk, 0, $left); $left -= length($chunk) }' "$1" "$2"
}

makeinputs() {
  local mib=$((1024 * 1024)) kind
  wanted big || wanted memory || wanted small || return 0
  for kind in mixed crlf lf; do { header; lines "$kind" $((256 * mib)); } >"$scratch/$kind.txt"; done
  { header; lines mixed $((2048 - $(header | wc -c))); } >"$scratch/small.txt"
  { header; repeat $'ab\n' $((256 * mib)); } >"$scratch/short.txt"
  { header; repeat x $((64 * mib)); } >"$scratch/longbody.txt"
  { printf 'X-Long: '; repeat x $((64 * mib)); printf '\nX-mailer: bench\n\nbody\n'; } >"$scratch/longheader.txt"
}

# A fresh account folder with an empty index and a settings file to mark.
freshaccount() {
  rm -rf "$1"
  mkdir -p "$1/OUTBOX.FLD"
  : >"$1/OUTBOX.FLD/FOLDER.BAG"
  printf '%64s' '' >"$1/OUTBOX.FLD/FOLDER.INI"
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The median time of one command, by its name, from a hyperfine JSON export.
mediantime() { jq -r --arg name "$2" '.results[] | select(.command == $name) | .median' "$1"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }

# Prints "label: figure (goal) PASS|MISS  note"; $3 is "le" or "ge".
verdict() {
  local label=$1 figure=$2 op=$3 goal=$4 note=${5:-}
  local ok
  ok=$(awk -v r="$figure" -v g="$goal" -v op="$op" 'BEGIN { print (op == "le" ? r <= g : r >= g) ? "PASS" : "MISS" }')
  printf '%-48s %6.2f  (goal %s %-4s) %s  %s\n' "$label" "$figure" "$([[ $op == le ]] && echo '<=' || echo '>=')" \
    "$goal" "$ok" "$note"
}

# alternate N RUNS PREPARE NAME=COMMAND...: N rounds of hyperfine, each
# running every command RUNS times (after PREPARE, when not empty), the
# first command going first in odd rounds and last in even ones. Leaves
# round I's JSON export in $scratch/round.I.json.
alternate() {
  local n=$1 runs=$2 prep=$3 i c
  shift 3
  local cmds=("$@") opts
  opts=(--style none -r "$runs")
  if [[ -n $prep ]]; then opts+=(--prepare "$prep"); else opts+=(-w 5); fi
  for ((i = 1; i <= n; i++)); do
    local args=() order=("${cmds[@]}")
    ((i % 2)) || order=("${cmds[@]:1}" "${cmds[0]}")
    for c in "${order[@]}"; do args+=(-n "${c%%=*}" "${c#*=}"); done
    hyperfine "${opts[@]}" --export-json "$scratch/round.$i.json" "${args[@]}" >/dev/null 2>>"$scratch/hyperfine.log"
  done
}

# Median over the rounds of NAME's time, and of NAME's time / OTHER's.
roundsmedian() { for f in "$scratch"/round.*.json; do mediantime "$f" "$1"; done | median; }
roundsratio() {
  for f in "$scratch"/round.*.json; do ratio "$(mediantime "$f" "$1")" "$(mediantime "$f" "$2")"; echo; done | median
}

benchbig() {
  local out=$scratch/big kind
  # The sync makes the previous run's deletions reach the disk before the
  # clock starts (the filesystem may discard freed blocks), and other
  # processes' writes too.
  local prep="rm -rf $out && sync && mkdir -p $out/OUTBOX.FLD && : >$out/OUTBOX.FLD/FOLDER.BAG"
  for kind in mixed crlf lf; do
    local in=$scratch/$kind.txt
    rm -f "$scratch"/round.*.json
    alternate "$rounds" 1 "$prep" "kxpost=$kxpost $out Alice alice@example.org < $in" \
      "cat+sync=cat $in > $out/copy && sync $out/copy"
    verdict "256 MiB $kind: kxpost / (cat + sync)" "$(roundsratio kxpost cat+sync)" le 0.9 \
      "kxpost $(ms "$(roundsmedian kxpost)"), cat + sync $(ms "$(roundsmedian cat+sync)")"
  done
  rm -f "$scratch"/round.*.json
  alternate 3 1 "$prep" "kxpost=$kxpost $out Alice alice@example.org < $scratch/mixed.txt" \
    "unix2dos=unix2dos -q -n $scratch/mixed.txt $out/copy"
  verdict "256 MiB mixed: unix2dos / kxpost (times faster)" "$(roundsratio unix2dos kxpost)" ge 4 \
    "unix2dos $(ms "$(roundsmedian unix2dos)")"
}

benchsmall() {
  local in=$scratch/small.txt
  freshaccount "$scratch/small"
  freshaccount "$scratch/floor"
  mkdir -p "$scratch/maildir/tmp" "$scratch/maildir/new" "$scratch/maildir/cur"
  rm -f "$scratch"/round.*.json
  alternate $((3 * rounds)) 30 "" "kxpost=$kxpost $scratch/small Alice alice@example.org < $in" \
    "durable=$durable $scratch/floor < $in" \
    "safecat=safecat $scratch/maildir/tmp $scratch/maildir/new < $in > /dev/null"
  local note
  note="kxpost $(ms "$(roundsmedian kxpost)"), durable $(ms "$(roundsmedian durable)")"
  verdict "2 KiB message: kxpost / durable" "$(roundsratio kxpost durable)" le 1.05 "$note"
  verdict "2 KiB message: kxpost / safecat" "$(roundsratio kxpost safecat)" le 1.10 \
    "safecat $(ms "$(roundsmedian safecat)")"
  # No goal: how far the floor itself is from one sync.
  printf '%-48s %6.2f\n' "2 KiB message: durable / safecat (for reference)" "$(roundsratio durable safecat)"
}

# Peak resident memory of one run, in MiB.
peakrss() {
  freshaccount "$scratch/rss"
  /usr/bin/time -f %M -o "$scratch/rss.txt" "$kxpost" "$scratch/rss" Alice alice@example.org <"$1"
  awk '{ printf "%.2f", $1 / 1024 }' "$scratch/rss.txt"
}

benchmemory() {
  local name
  for name in mixed crlf lf short longbody longheader; do
    verdict "peak memory, $name.txt (MiB)" "$(peakrss "$scratch/$name.txt")" le "$maxrssgoal"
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

benchlist() {
  local account=$scratch/listed bag name kib
  bag=$account/OUTBOX.FLD/FOLDER.BAG
  mkdir -p "$account/OUTBOX.FLD"
  millionrecords >"$bag"
  sync
  rm -f "$scratch"/round.*.json
  alternate 3 3 "" "wc=wc -l $bag" "list=$kxoutbox list $account" "json=$kxoutbox list --json $account"
  verdict "1M records: kxoutbox list / wc -l" "$(roundsratio list wc)" le 3 \
    "list $(ms "$(roundsmedian list)"), wc -l $(ms "$(roundsmedian wc)")"
  printf '%-48s %6.2f\n' "1M records: kxoutbox list --json / wc -l (no goal)" "$(roundsratio json wc)"
  for name in list "list --json"; do
    # shellcheck disable=SC2086 # $name is the subcommand and its option
    /usr/bin/time -f %M -o "$scratch/rss.txt" "$kxoutbox" $name "$account" >/dev/null
    kib=$(cat "$scratch/rss.txt")
    verdict "peak memory, kxoutbox $name, 1M records (MiB)" "$(ratio "$kib" 1024)" le "$maxrssgoal"
  done
}

# 1000 messages of about 2 KiB each: as one mbox for kxoutbox import and
# mdeliver -M, and as one kxpost input filed 1000 times.
makebatch() {
  perl -e 'srand(7); my @w = qw(the quick brown fox jumps over lazy outbox folder message);
    my $body = ""; while (length($body) < 1900) { my $l = "";
      $l .= $w[int(rand(@w))] . " " while length($l) < 66; $body .= "$l\n" }
    open(my $m, ">", $ARGV[0]) or die; open(my $one, ">", $ARGV[1]) or die;
    for my $i (1 .. 1000) {
      print $m "From alice\@example.org Sat Dec 12 10:00:00 2026\nFrom: Alice <alice\@example.org>\n",
        "To: Bob Tamber <bob\@example.org>\nSubject: message $i\n\n$body\n" }
    print $one "To: Bob Tamber <bob\@example.org>\nSubject: message\nX-mailer: bench\n\n$body"' \
    "$scratch/batch.mbox" "$scratch/one.txt"
}

benchimport() {
  makebatch
  local out=$scratch/batch
  local prep="rm -rf $out && sync && mkdir -p $out/a/OUTBOX.FLD $out/m/tmp $out/m/new $out/m/cur"
  rm -f "$scratch"/round.*.json
  alternate 3 1 "$prep" "import=$kxoutbox import $out/a $scratch/batch.mbox" \
    "separate=for i in \$(seq 1000); do $kxpost $out/a Alice alice@example.org < $scratch/one.txt || exit 1; done" \
    "mdeliver=mdeliver -M $out/m < $scratch/batch.mbox"
  verdict "1000 x 2 KiB: kxoutbox import / 1000 kxpost runs" "$(roundsratio import separate)" le 0.10 \
    "import $(ms "$(roundsmedian import)"), separate $(ms "$(roundsmedian separate)")"
  verdict "1000 x 2 KiB: kxoutbox import / mdeliver -M" "$(roundsratio import mdeliver)" le 1 \
    "mdeliver -M $(ms "$(roundsmedian mdeliver)")"
}

# Whether CASE was asked for (all are, when none is named).
wanted() { ((${#cases[@]} == 0)) || [[ " ${cases[*]} " == *" $1 "* ]]; }

main() {
  needtools
  buildtools
  scratch=$(mktemp -d "$build/compare.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  makeinputs
  # The inputs just written must not be written back while the clock runs.
  sync
  echo "== kxpost $(git -C "$root" describe --always --dirty 2>/dev/null || true), $(nproc) cores, $(uname -r)"
  echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  wanted small && benchsmall
  wanted big && benchbig
  wanted memory && benchmemory
  wanted list && benchlist
  wanted import && benchimport
  echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

main "$@"
