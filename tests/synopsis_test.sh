#!/usr/bin/env bash
# The usage text each program prints for --help says what its manual page's
# SYNOPSIS says: the same options, operands and alternatives, in the same
# order. Metavariables are compared without case (the usage text writes
# them in capitals, the page in italics), blanks are compared as one.
# kxpost is left out: its usage line is the older program's, kept byte for
# byte for the scripts that read it.
#
# Usage: synopsis_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 SOURCE-DIR BUILD-DIR" >&2
  exit 2
fi
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v groff > /dev/null || fail "groff is needed to read the manual pages (apt-get install groff)"

# One synopsis a line, lower case, blanks squeezed, the program by its name.
normal() {
  tr '[:upper:]' '[:lower:]' | sed -E 's/[[:space:]]+/ /g; s/^ //; s/ $//'
}

# The page's SYNOPSIS as text, one line per form: a line that begins with
# the program's name starts a form, a more indented one goes on with it.
synopsis() {
  local page=$1 program=$2
  groff -mandoc -Tascii -P-cbu -rLL=1000n "$page" 2> /dev/null |
    sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' | sed '1d;$d' |
    awk -v p="$program" '
      $1 == p { if (line != "") print line; line = $0; next }
      NF > 0 { line = line " " $0 }
      END { if (line != "") print line }' | normal
}

# The --help text's usage forms: "usage:" and the path run dropped, the
# line that sends the reader elsewhere left out.
usage() {
  local binary=$1 program=$2
  "$binary" --help | grep -v '^See ' | sed -E "s|^(usage:)? *[^ ]*$program |$program |" | normal
}

checked=0
for entry in kxsendmail:man/kxsendmail.8 kxoutbox:man/kxoutbox.1; do
  program=${entry%%:*}
  page=$source/${entry#*:}
  binary=$build/$program
  [[ -x $binary ]] || continue
  want=$(synopsis "$page" "$program")
  [[ -n $want ]] || fail "no SYNOPSIS read from $page"
  have=$(usage "$binary" "$program")
  # kxoutbox built without kxsendmail has no import.
  if [[ $program == kxoutbox ]] && ! grep -q ' import ' <<< "$have"; then
    want=$(grep -v '^kxoutbox import ' <<< "$want")
  fi
  [[ $have == "$want" ]] || {
    diff <(echo "$want") <(echo "$have") >&2 || true
    fail "$program --help and the SYNOPSIS of ${entry#*:} differ (< page, > --help)"
  }
  echo "ok: $program --help agrees with ${entry#*:}"
  checked=$((checked + 1))
done
[[ $checked -gt 0 ]] || fail "no program of $build was checked"
