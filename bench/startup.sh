#!/usr/bin/env bash
# Times the filing of one 2 KiB message by several kxpost builds, to compare
# how they are linked: start-up is most of such a run. The builds take turns,
# a batch of runs each, so that a busy machine slows them all alike; each
# line gives the median over the rounds of a batch's time per run.
#
# Usage: bench/startup.sh [-d DIR] KXPOST...
#   DIR holds the scratch outboxes (default: a folder under /tmp). On a
#   tmpfs (/dev/shm) fsync costs nothing and start-up shows most; on a disk
#   the fsyncs add their own, varying, time.
# KXPOST_ROUNDS and KXPOST_BATCH set the rounds (default 25) and the runs per
# batch (default 40). Each time includes bash starting the program.
set -euo pipefail

where=
if [[ ${1:-} == -d ]]; then
  where=$2
  shift 2
fi
(($# > 0)) || {
  echo "usage: $0 [-d DIR] KXPOST..." >&2
  exit 2
}
rounds=${KXPOST_ROUNDS:-25}
batch=${KXPOST_BATCH:-40}
scratch=$(mktemp -d "${where:-${TMPDIR:-/tmp}}/kxpost-startup.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A header block like a mail client's, then lines of text, 2048 bytes in all.
{
  printf 'From: alice@example.org\r\nTo: Bob Tamber <bob@example.org>\r\n'
  printf 'Subject: startup\r\nX-mailer: bench\r\n\r\n'
  for ((i = 0; i < 40; i++)); do printf 'the quick brown fox jumps over the lazy outbox folder message %03d\r\n' "$i"; done
} > "$scratch/message.txt"
truncate -s 2048 "$scratch/message.txt"

# One outbox per build, emptied before each batch so that every batch files
# into the same state.
freshaccount() {
  rm -rf "$1"
  mkdir -p "$1/OUTBOX.FLD"
  : > "$1/OUTBOX.FLD/FOLDER.BAG"
  head -c 64 /dev/zero | tr '\0' ' ' > "$1/OUTBOX.FLD/FOLDER.INI"
}

# Microseconds per run of one batch of BUILD filing into ACCOUNT.
batchtime() {
  local build=$1 account=$2 start end
  freshaccount "$account"
  start=$EPOCHREALTIME
  for ((i = 0; i < batch; i++)); do
    "$build" "$account" Alice alice@example.org < "$scratch/message.txt" > /dev/null
  done
  end=$EPOCHREALTIME
  # EPOCHREALTIME has six decimals: without its point, it counts microseconds.
  echo $(((${end/./} - ${start/./}) / batch))
}

declare -A times
for ((round = 0; round <= rounds; round++)); do
  for ((b = 1; b <= $#; b++)); do
    t=$(batchtime "${!b}" "$scratch/account$b")
    # The first round only warms the caches.
    ((round == 0)) || times[$b]+="$t "
  done
done
for ((b = 1; b <= $#; b++)); do
  median=$(tr ' ' '\n' <<< "${times[$b]}" | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  printf '%-40s %d.%03d ms per run (median of %d batches of %d)\n' "${!b}" $((median / 1000)) $((median % 1000)) "$rounds" "$batch"
done
