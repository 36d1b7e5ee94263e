#!/usr/bin/env bash
# Scaffolding for the Windows side of the operating-system seam: runs
# kxsmoke.exe from Linux through the build's Wine wrapper, as the tests that
# drive kxpost.exe from outside (signals, kxpost and kxpost.exe on one
# outbox) will, and checks that Wine passes a Linux pipe's bytes, UTF-8
# arguments and negative exit statuses through unchanged.
#
# Usage: host_test.sh RUN KXSMOKE.EXE SCRATCH-DIR
set -u
run=$1
exe=$2
scratch=$3
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

rm -rf "$scratch"
mkdir -p "$scratch" || exit 1

# Bytes a text-mode read would change or stop at, and every byte value.
printf '\032first\r\nCR LF\r\n\032\r\nlone CR\r' >"$scratch/in"
for ((byte = 0; byte < 256; byte++)); do
  printf "\\$(printf %03o "$byte")"
done >>"$scratch/in"

# winepath gives the path the Windows program must be given.
outfile=$("$run" winepath -w "$scratch/out") || {
  echo "winepath failed" >&2
  exit 1
}
outfile=${outfile%$'\r'}
[[ $outfile == *:\\* ]] || fail "winepath -w gave '$outfile', not a Windows path"

"$run" "$exe" "$outfile" -4 'Zürich' 'two words' <"$scratch/in" >"$scratch/stdout"
status=$?
# Windows' -4 is the 32-bit 0xFFFFFFFC; Linux keeps its low byte.
[[ $status -eq 252 ]] || fail "exit status $status, not 252 (-4)"
cmp "$scratch/in" "$scratch/out" || fail "the file's bytes differ from the input's"
printf 'Zürich\ntwo words\n' | cmp - "$scratch/stdout" || fail "the arguments came back as: $(od -c "$scratch/stdout")"

"$run" "$exe" "$outfile" 0 </dev/null
status=$?
[[ $status -eq 102 ]] || fail "an existing file: exit status $status, not 102"
cmp "$scratch/in" "$scratch/out" || fail "an existing file was changed"

[[ $failed -eq 0 ]] && rm -rf "$scratch"
exit "$failed"
