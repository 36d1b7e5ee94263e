#!/usr/bin/env bash
# The README's install block, followed as its reader follows it, from a
# fresh clone: every command line of its Install section, in order, in one
# shell. Root runs every line; an ordinary user runs the same lines but
# those the README marks `# root`, and must still end with the programs in
# ~/.local/bin, on PATH, with their manual pages found. Nothing touches the
# machine: apt runs as `apt-get -s` (a simulation; each apt line also
# installs the packages the earlier apt lines named, as a real run would
# have them), a `cmake --install` into the system's prefix runs under a
# scratch DESTDIR, and HOME is a scratch folder.
#
# Usage: readme_test.sh SOURCE-DIR
#
# The clone is the source tree's tracked and new files as they are now (what
# a clone of them would hold, without build trees), so that the test judges
# the README being edited. Run as root, the ordinary user's pass runs as uid
# 65534 from a copy of its own; run by anyone else, that user's pass is the
# whole test. Exits 0 on success, 1 on a fault, 77 (skipped) after the root
# pass when uid 65534 cannot reach the scratch folder under $TMPDIR.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 SOURCE-DIR" >&2
  exit 2
fi
source=$(cd "$1" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kxpost-readme.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The command lines of the README's Install section: its indented lines,
# but for the configure output it shows (`-- ...`).
mapfile -t block < <(awk '
  /^## / { inside = ($0 == "## Install"); next }
  inside && /^    / && !/^    -- / { print substr($0, 5) }
' "$source/README.md")
((${#block[@]})) || fail "README.md: no command lines under ## Install"
isroot() { [[ $1 =~ \#\ root(:|$) ]]; }
grep -qE '^apt(-get)? install ' <(printf '%s\n' "${block[@]}") || fail "README.md: the install block installs no packages"
for line in "${block[@]}"; do
  if [[ $line =~ ^apt(-get)?\  ]] && ! isroot "$line"; then
    fail "README.md: '$line' needs root and is not marked # root"
  fi
done

# A clone of the tree as it stands: tracked and new files, nothing ignored.
makeclone() {
  local into=$1
  mkdir -p "$into"
  # Root may run this on a clone a user owns, which git refuses unless told.
  local git=(git -c "safe.directory=*" -C "$source")
  if "${git[@]}" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    (cd "$source" && "${git[@]}" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
      tar --null -T - -cf -) | tar -xf - -C "$into"
  else
    (cd "$source" && tar --exclude='./build' --exclude='./build-*' -cf - .) | tar -xf - -C "$into"
  fi
}

# Writes the script that runs BLOCK as WHO ("root" or "user") would, then
# checks where the programs landed. Lines are shown as they run.
makescript() {
  local who=$1 script=$2 line debs=()
  {
    echo 'set -e'
    for line in "${block[@]}"; do
      if isroot "$line" && [[ $who != root ]]; then
        echo "echo '# skipped, root only: ${line//\'/\'\\\'\'}'"
        continue
      fi
      echo "echo '+ ${line//\'/\'\\\'\'}'"
      if [[ $line =~ ^apt(-get)?\ install\ (.*)$ ]]; then
        local args=${BASH_REMATCH[2]} word
        args=${args%%#*}
        echo "apt-get -s install ${debs[*]} $args"
        for word in $args; do [[ $word == *.deb ]] && debs+=("$word"); done
      elif [[ $line == *"cmake --install"* && $line != *--prefix* ]]; then
        echo "DESTDIR=\"\$STAGE\" $line"
      else
        echo "$line"
      fi
    done
    # Where the shell the block leaves behind finds kxpost.
    echo 'command -v kxpost > "$WHICH" || true'
  } > "$script"
}

# Runs the block in a fresh clone at DIR, with HOME at DIR/home, as WHO;
# RUNAS is the command prefix that becomes that user.
runblock() {
  local who=$1 dir=$2
  shift 2
  local clone=$dir/kxpost home=$dir/home status=0
  makeclone "$clone"
  mkdir -p "$home" "$dir/stage"
  makescript "$who" "$dir/block.sh"
  if [[ -n ${RUNAS_UID:-} ]]; then
    chown -R "$RUNAS_UID:$RUNAS_UID" "$dir"
  fi
  (cd "$clone" && env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" STAGE="$dir/stage" WHICH="$dir/which" TERM=dumb \
    "$@" bash "$dir/block.sh") > "$dir/block.log" 2>&1 || status=$?
  if ((status)); then
    cat "$dir/block.log" >&2
    fail "$who: the README's install block failed (status $status) at its last line shown"
  fi

  # The user's route: programs in ~/.local/bin, which the block's PATH
  # line puts first (in the shell it leaves), each answering with the tree's version; manual pages
  # that man finds through PATH alone.
  local version program built=()
  version=$(sed -n 's/^project(kxpost VERSION \([0-9.]*\) .*/\1/p' "$clone/CMakeLists.txt")
  for program in kxpost kxsendmail kxoutbox; do
    [[ -x $clone/build/$program ]] && built+=("$program")
  done
  [[ ${built[0]:-} == kxpost ]] || fail "$who: the block built no kxpost"
  for program in "${built[@]}"; do
    [[ -x $home/.local/bin/$program ]] || fail "$who: no ~/.local/bin/$program after the block"
    [[ $(env -i HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" "$@" "$program" --version) == "$program $version" ]] ||
      fail "$who: ~/.local/bin/$program --version does not say $program $version"
  done
  [[ $(< "$dir/which") == "$home/.local/bin/kxpost" ]] ||
    fail "$who: after the block, kxpost is '$(< "$dir/which")', not ~/.local/bin/kxpost: the block's PATH line"
  if command -v man > /dev/null; then
    local page
    page=$(env -i HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" "$@" man -w kxpost 2> /dev/null) || true
    [[ $page == "$home/.local/share/man/man1/kxpost.1.gz" ]] ||
      fail "$who: man -w kxpost gives '$page', not the page in ~/.local/share/man"
  else
    echo "note: man is not installed; the manual pages in ~/.local were not looked up"
  fi
  # The packages are built by anyone, and installed (simulated) by root.
  [[ -f $(echo "$clone"/build/kxpost_*.deb) ]] || fail "$who: the block made no kxpost_*.deb"
  if [[ $who == root ]]; then
    for program in "${built[@]}"; do
      [[ -x $dir/stage/usr/local/bin/$program ]] || fail "root: the system route installed no /usr/local/bin/$program"
    done
    grep -q '^Inst kxpost ' "$dir/block.log" || {
      cat "$dir/block.log" >&2
      fail "root: apt-get -s does not install the kxpost package"
    }
    if [[ -f $(echo "$clone"/build/kxpost-mta_*.deb) ]]; then
      grep -q '^Inst kxpost-mta ' "$dir/block.log" || {
        cat "$dir/block.log" >&2
        fail "root: apt-get -s does not install the kxpost-mta package"
      }
    fi
  else
    [[ -z $(find "$dir/stage" -mindepth 1) ]] || fail "user: a line not marked # root wrote into the system's prefix"
  fi
  echo "ok: $who follows the README's install block: ${built[*]} in ~/.local/bin, on PATH, manual pages found"
}

if [[ $(id -u) -ne 0 ]]; then
  runblock user "$scratch/user"
  exit 0
fi

runblock root "$scratch/root"

# The ordinary user: uid 65534, from a copy only it owns.
chmod 711 "$scratch"
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$scratch"; then
  echo "SKIP: uid 65534 cannot enter $scratch (a private \$TMPDIR?); the ordinary user's pass did not run"
  exit 77
fi
mkdir "$scratch/user"
RUNAS_UID=65534 runblock user "$scratch/user" setpriv --reuid=65534 --regid=65534 --clear-groups
