#!/usr/bin/env bash
# The pages say what the programs say. Each synopsis a program's --help
# prints stands, word for word, on the page that describes the program:
# kxpost's usage text in docs/outbox.md, kxsendmail's synopsis in
# docs/mail-programs.md, and each kxoutbox subcommand's at the head of its
# item in docs/queue.md, where no item gives a subcommand a synopsis that
# --help does not print. Every link of the README and the pages to a file
# of the tree leads to one.
#
# Usage: docs_test.sh BUILD-DIR SOURCE-DIR
# A program the build left out (kxsendmail, kxoutbox) is not compared, and
# the line says so.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD-DIR SOURCE-DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What PROGRAM --help prints when run by its name, as a user runs it.
help() {
  PATH="$build:$PATH" "$1" --help || fail "$1 --help exited $?"
}

# kxpost's usage text is two lines; the page shows both as one block.
page=$source/docs/outbox.md
expected=$(help kxpost | head -n 2 | sed 's/^/    /')
[[ $(< "$page") == *"$expected"* ]] || fail "docs/outbox.md does not show kxpost's usage text as --help prints it:
$expected"
echo "ok: docs/outbox.md shows kxpost's usage text"

if [[ -x $build/kxsendmail ]]; then
  page=$source/docs/mail-programs.md
  synopsis=$(help kxsendmail | sed -n '1s/^usage: //p')
  [[ -n $synopsis ]] || fail "kxsendmail --help prints no 'usage: ' line"
  grep -qxF "    $synopsis" "$page" || fail "docs/mail-programs.md does not show kxsendmail's synopsis: $synopsis"
  echo "ok: docs/mail-programs.md shows kxsendmail's synopsis"
else
  echo "note: kxsendmail is not built; its synopsis was not compared"
fi

if [[ -x $build/kxoutbox ]]; then
  page=$source/docs/queue.md
  # One subcommand a line: "usage: kxoutbox list ...", then indented lines.
  mapfile -t synopses < <(help kxoutbox | sed -n -E 's/^(usage:| ) *kxoutbox (.*)$/\2/p')
  # import comes only where the standard-message reader is built (GMime):
  # a build without it (the 32-bit one) compares the other four.
  subcommands='list|check|clean|remove|import'
  ((${#synopses[@]} >= 5)) || {
    ((${#synopses[@]} == 4)) && ! printf '%s\n' "${synopses[@]}" | grep -q '^import' ||
      fail "kxoutbox --help lists ${#synopses[@]} subcommands"
    subcommands='list|check|clean|remove'
  }
  mapfile -t items < <(sed -n -E "s/^- \`(($subcommands)( [^\`]*)?)\`:.*/\\1/p" "$page")
  for synopsis in "${synopses[@]}"; do
    printf '%s\n' "${items[@]}" | grep -qxF "$synopsis" || fail "docs/queue.md has no item headed \`$synopsis\`"
  done
  for item in "${items[@]}"; do
    printf '%s\n' "${synopses[@]}" | grep -qxF "$item" ||
      fail "docs/queue.md heads an item \`$item\`, a synopsis kxoutbox --help does not print"
  done
  echo "ok: docs/queue.md heads its items with kxoutbox's ${#synopses[@]} synopses"
else
  echo "note: kxoutbox is not built; its synopses were not compared"
fi

# Links such as [docs/queue.md](docs/queue.md) or [performance.md](performance.md).
for page in "$source/README.md" "$source"/docs/*.md; do
  while IFS= read -r target; do
    target=${target%%#*}
    [[ -z $target || $target == *://* ]] && continue
    [[ -e $(dirname "$page")/$target ]] || fail "${page#"$source"/} links to $target, which does not exist"
  done < <(grep -oE '\]\([^)]+\)' "$page" | sed -E 's/^\]\((.*)\)$/\1/')
done
echo "ok: every link of the README and docs/ leads to a file of the tree"
