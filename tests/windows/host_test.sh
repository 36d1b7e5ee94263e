#!/usr/bin/env bash
# kxpost.exe driven from Linux through the build's Wine wrapper, for what
# only the outside can do: file the same input with the Linux kxpost and
# compare the bytes, hold the lock as the Linux build takes it, run both
# builds at once on one outbox, send the signal Wine turns into Ctrl-C, and
# set TZ to a zone far from UTC.
#
# Usage: host_test.sh RUN KXPOST.EXE LINUX-KXPOST SCRATCH-DIR
set -u
run=$1
exe=$2
linux=$3
scratch=$4
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

if [[ ! -x $linux ]]; then
  echo "no Linux kxpost at $linux: the build makes it (target linuxkxpost)" >&2
  exit 1
fi
rm -rf "$scratch"
mkdir -p "$scratch" || exit 1

# newaccount NAME: an account folder with an empty outbox; sets $acct to its
# Linux path and $wacct to the path kxpost.exe is given.
newaccount() {
  acct=$scratch/$1
  mkdir -p "$acct/OUTBOX.FLD" || exit 1
  wacct=$("$run" winepath -w "$acct") || exit 1
  wacct=${wacct%$'\r'}
}

# The records of an index, one a line, fields split by |, CR LF dropped.
records() { tr '\336' '|' <"$1/OUTBOX.FLD/FOLDER.BAG" | tr -d '\r'; }

# Whether a record's date and time name a second from $2 to $3 (epoch
# seconds) in zone $4 (empty: the machine's own).
filedbetween() {
  local record=$1 from=$2 to=$3 zone=$4 date time yy t
  date=$(cut -d'|' -f3 <<<"$record")
  time=$(cut -d'|' -f4 <<<"$record")
  yy=${date%%-*}
  for ((t = from; t <= to; t++)); do
    [[ "$((1900 + yy))${date#"$yy"} $time" == "$(TZ=$zone date -d "@$t" '+%Y-%m-%d %H:%M:%S')" ]] && return 0
  done
  return 1
}

# --- The same bytes as the Linux build, but for the name and the time -----
inputs=(
  "$(cat "$(dirname "$0")/../../examples/message.txt")"
  $'To: Ann <ann@x>\r\nSubject: binary\r\nX-mailer: m\r\n\x1a first\r\nCR LF\r\n\r\nlone CR\r and \x1a\r\n'
)
for ((i = 0; i < ${#inputs[@]}; i++)); do
  newaccount "same$i-linux"
  printf '%s' "${inputs[i]}" | "$linux" "$acct" "Alice Liddell" alice@example.org || fail "input $i: Linux kxpost failed"
  linuxacct=$acct
  newaccount "same$i-windows"
  before=$(date +%s)
  printf '%s' "${inputs[i]}" | "$run" "$exe" "$wacct" "Alice Liddell" alice@example.org || fail "input $i: kxpost.exe failed"
  after=$(date +%s)
  linuxfile=$(ls "$linuxacct/OUTBOX.FLD" | grep '^SZ')
  windowsfile=$(ls "$acct/OUTBOX.FLD" | grep '^SZ')
  [[ $windowsfile =~ ^SZ[0-9A-Z]{6}$ ]] || fail "input $i: message file named '$windowsfile'"
  cmp "$linuxacct/OUTBOX.FLD/$linuxfile" "$acct/OUTBOX.FLD/$windowsfile" || fail "input $i: the message files differ"
  linuxrecord=$(records "$linuxacct")
  windowsrecord=$(records "$acct")
  mask() { cut -d'|' -f1,2,5-10,12- <<<"$1"; }
  [[ $(mask "$linuxrecord") == $(mask "$windowsrecord") ]] ||
    fail "input $i: the records differ: '$linuxrecord' and '$windowsrecord'"
  [[ $(cut -d'|' -f11 <<<"$windowsrecord") == "$windowsfile" ]] || fail "input $i: the record names another file"
  filedbetween "$windowsrecord" "$before" "$after" "" || fail "input $i: dated outside the run: $windowsrecord"
  # The same input from a file, which kxpost.exe reads without a thread.
  printf '%s' "${inputs[i]}" >"$scratch/input$i"
  "$run" "$exe" "$wacct" "Alice Liddell" alice@example.org <"$scratch/input$i" || fail "input $i: from a file: failed"
  fromfile=$(ls "$acct/OUTBOX.FLD" | grep '^SZ' | grep -v "^$windowsfile\$")
  cmp "$linuxacct/OUTBOX.FLD/$linuxfile" "$acct/OUTBOX.FLD/$fromfile" || fail "input $i: from a file: the files differ"
done

# --- TZ: Windows' zone follows it under Wine, as the record must -----------
for zone in Pacific/Kiritimati America/Adak; do
  newaccount "zone-${zone//\//-}"
  before=$(date +%s)
  printf 'X-mailer: m\n' | TZ=$zone "$run" "$exe" "$wacct" A a@x || fail "$zone: kxpost.exe failed"
  after=$(date +%s)
  filedbetween "$(records "$acct")" "$before" "$after" "$zone" || fail "$zone: not local time there: $(records "$acct")"
done

# --- The Linux build's lock (fcntl, the whole file) holds kxpost.exe off ----
newaccount lockheld
: >"$acct/OUTBOX.FLD/FOLDER.BAG"
# struct flock on x86_64: type, whence, start, length, pid, with padding.
perl -MFcntl -e 'open(my $f, "+<", shift) or die "$!\n";
  fcntl($f, F_SETLK, pack("ssx4qqix4", F_WRLCK, SEEK_SET, 0, 0, 0)) or die "lock: $!\n";
  system(@ARGV); exit($? >> 8)' "$acct/OUTBOX.FLD/FOLDER.BAG" \
  sh -c 'printf "X-mailer: m\n" | "$1" "$2" "$3" A a@x 2>"$4"' sh "$run" "$exe" "$wacct" "$scratch/lockheld.err"
status=$?
[[ $status -eq 252 ]] || fail "under the Linux build's lock: exit status $status, not 252 (-4)"
grep -q "still locked by another run" "$scratch/lockheld.err" || fail "under the lock: $(cat "$scratch/lockheld.err")"
[[ -s $acct/OUTBOX.FLD/FOLDER.BAG ]] && fail "under the lock: the index was written"
ls "$acct/OUTBOX.FLD" | grep -q '^SZ' && fail "under the lock: a message file was left"

# --- Both builds at once on one outbox: every record whole ------------------
newaccount both
pids=()
for ((i = 0; i < 10; i++)); do
  body=$(head -c $((3000 * (i + 1))) /dev/zero | tr '\0' x)
  printf 'Subject: linux %d\nX-mailer: m\n%s\n' "$i" "$body" | "$linux" "$acct" A a@x &
  pids+=($!)
  printf 'Subject: windows %d\nX-mailer: m\n%s\n' "$i" "$body" | "$run" "$exe" "$wacct" A a@x &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || fail "a concurrent run failed"
done
[[ $(records "$acct" | wc -l) -eq 20 ]] || fail "concurrent runs: $(records "$acct" | wc -l) records, not 20"
[[ $(records "$acct" | cut -d'|' -f5 | sort -u | wc -l) -eq 20 ]] || fail "concurrent runs: a subject twice or lost"
while IFS= read -r record; do
  [[ $(tr -cd '|' <<<"$record" | wc -c) -eq 11 ]] || fail "a record cut or joined: $record"
  name=$(cut -d'|' -f11 <<<"$record")
  [[ -f $acct/OUTBOX.FLD/$name ]] || fail "a record names a missing file: $record"
done < <(records "$acct")
[[ $(ls "$acct/OUTBOX.FLD" | grep -c '^SZ') -eq 20 ]] || fail "concurrent runs: not 20 message files"

# --- SIGINT, which Wine turns into Ctrl-C, while the input stalls -----------
newaccount interrupted
mkfifo "$scratch/input"
"$run" "$exe" "$wacct" A a@x <"$scratch/input" 2>"$scratch/interrupted.err" &
pid=$!
exec 3>"$scratch/input"
printf 'Subject: never\nX-mailer: m\nthe first line, and then nothing\n' >&3
# Until the message file is there, the run is not yet reading its body;
# a bound, not a clock, ends the wait for a run that never gets there.
for ((tries = 0; tries < 600; tries++)); do
  ls "$acct/OUTBOX.FLD" 2>/dev/null | grep -q '^SZ' && break
  sleep 0.1
done
ls "$acct/OUTBOX.FLD" | grep -q '^SZ' || fail "interrupted: the run never made its message file"
kill -INT "$pid"
wait "$pid"
status=$?
exec 3>&-
[[ $status -eq 252 ]] || fail "interrupted: exit status $status, not 252 (-4)"
grep -q "interrupted by Ctrl-C; nothing was filed" "$scratch/interrupted.err" ||
  fail "interrupted: the line was: $(cat "$scratch/interrupted.err")"
ls "$acct/OUTBOX.FLD" | grep -q '^SZ' && fail "interrupted: the message file was left"
[[ -s $acct/OUTBOX.FLD/FOLDER.BAG ]] && fail "interrupted: the index was written"

[[ $failed -eq 0 ]] && rm -rf "$scratch"
exit "$failed"
