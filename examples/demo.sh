#!/usr/bin/env bash
# Files the sample message into a fresh copy of the sample account and shows
# what landed: the new message file and the new FOLDER.BAG record. Where
# kxsendmail and kxoutbox are built, also files a standard message through
# kxsendmail, as cron or mutt would, and lists the queue with kxoutbox.
# Usage: demo.sh EXAMPLES-DIR SCRATCH-DIR   (KXPOST, and KXSENDMAIL and
# KXOUTBOX when built, name the programs)
set -euo pipefail
examples=$1
scratch=$2
account=$scratch/account
outbox=$account/OUTBOX.FLD

rm -rf "$scratch"
mkdir -p "$scratch"
cp -R "$examples/account" "$account"
before=$(wc -c < "$outbox/FOLDER.BAG")

echo "\$ kxpost $account \"Alice Liddell\" alice@example.org < examples/message.txt"
status=0
"$KXPOST" "$account" "Alice Liddell" alice@example.org < "$examples/message.txt" || status=$?
echo "exit status $status"
[ "$status" -eq 0 ] || exit "$status"

# Shows line ends and the field terminator readably.
readable() { LC_ALL=C sed -e 's/\r$/<CR><LF>/' -e 's/\xde/<DE>/g'; }

for f in "$outbox"/SZ*; do
  if ! grep -q "$(basename "$f")" "$examples/account/OUTBOX.FLD/FOLDER.BAG"; then
    echo
    echo "== new message file: $(basename "$f") ($(wc -c < "$f") bytes)"
    readable < "$f"
  fi
done
echo
echo "== new record in OUTBOX.FLD/FOLDER.BAG"
tail -c +"$((before + 1))" "$outbox/FOLDER.BAG" | readable
echo
echo "== OUTBOX.FLD/FOLDER.INI, first line"
head -n 1 "$outbox/FOLDER.INI" | readable

if [ -n "${KXSENDMAIL:-}" ]; then
  echo
  echo "\$ kxsendmail --account $account -t < examples/standard.eml"
  status=0
  "$KXSENDMAIL" --account "$account" -t < "$examples/standard.eml" || status=$?
  echo "exit status $status"
  [ "$status" -eq 0 ] || exit "$status"
fi
if [ -n "${KXOUTBOX:-}" ]; then
  echo
  echo "\$ kxoutbox list $account"
  "$KXOUTBOX" list "$account"
fi
