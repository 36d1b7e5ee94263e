#!/usr/bin/env bash
# The README's first run and the setup table of docs/mail-programs.md, tried with the real mail
# programs, from the Debian packages as a user gets them, without touching
# this machine's mail system: the kxpost and kxpost-mta packages are
# unpacked with dpkg-deb -x into a scratch root, the mail programs read
# their settings from scratch files (MAILRC, mutt -F, git -c), the account
# and the configuration live in a scratch HOME, and cron's delivery is
# replayed with the command line and environment cron uses, rather than
# waiting for crond. bsd-mailx, which cannot be installed without a mail
# transport agent, is run from its own package unpacked the same way when
# the machine lacks it.
#
# Each row ends with the message in the scratch account, as `kxoutbox list`
# shows it.
#
# Usage: setup_test.sh BUILD-DIR SOURCE-DIR
# Exits 0 on success, 1 on a fault, 77 (skipped) only for what cannot be
# had here: dpkg-deb (not a Debian system), or bsd-mailx when it is neither
# installed nor downloadable; every other row still runs first.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD-DIR SOURCE-DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kxpost-setup.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skipped=()

if ! command -v dpkg-deb > /dev/null; then
  echo "SKIP: dpkg-deb not found: not a Debian system, and the rows are for Debian's packages"
  exit 77
fi
for program in s-nail mutt git; do
  command -v "$program" > /dev/null || fail "$program is not installed (apt-get install $program; the dev preset does)"
done
[[ -e /usr/lib/git-core/git-send-email ]] || fail "git send-email is not installed (apt-get install git-email)"
perl -MMail::Address -e 1 2> /dev/null || fail "git send-email needs Mail::Address (apt-get install libmailtools-perl)"

# The packages, as the README's package route makes them, unpacked.
root=$scratch/root
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg") > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB failed"
}
for package in kxpost kxpost-mta; do
  debs=("$scratch/pkg/${package}"_*.deb)
  [[ -f ${debs[0]} ]] || fail "cpack made no ${package}_*.deb"
  dpkg-deb -x "${debs[0]}" "$root"
done
kxsendmail=$root/usr/bin/kxsendmail
kxoutbox=$root/usr/bin/kxoutbox
sendmail=$root/usr/sbin/sendmail
[[ -x $kxsendmail && -x $kxoutbox ]] || fail "the kxpost package holds no usr/bin/kxsendmail and usr/bin/kxoutbox"
[[ -L $sendmail && -x $sendmail ]] || fail "the kxpost-mta package's usr/sbin/sendmail does not lead to kxsendmail"

# The first run, as the README gives it: a scratch account folder, the
# configuration's account, sender and domain, a message, the listing. Everything below runs with
# this HOME and no other kxpost setting from the caller's environment.
home=$scratch/home
mkdir -p "$home"
export HOME=$home
unset XDG_CONFIG_HOME KXPOST_ACCOUNT KXPOST_FROM MAILRC
export PATH=$root/usr/bin:$PATH
mkdir -p ~/korvex-try/OUTBOX.FLD
mkdir -p ~/.config/kxpost
printf 'account = ~/korvex-try\nfrom = You <you@example.org>\ndomain = example.org\n' > ~/.config/kxpost/config
chmod 600 ~/.config/kxpost/config
account=$home/korvex-try

# Checks that the latest record of the account is the message with SUBJECT
# to RECIPIENT, and that the outbox is whole.
queued() {
  local what=$1 subject=$2 recipient=$3 last
  kxoutbox list "$account" > "$scratch/list" || fail "$what: kxoutbox list failed"
  last=$(tail -n 1 "$scratch/list")
  [[ $last == *"  $recipient  $subject" ]] || {
    cat "$scratch/list" >&2
    fail "$what: the last queued message is not '$subject' to $recipient"
  }
  kxoutbox check "$account" > "$scratch/check" || {
    cat "$scratch/check" >&2
    fail "$what: kxoutbox check finds faults"
  }
  echo "ok: $what"
}

[[ $(command -v kxsendmail) == "$kxsendmail" ]] || fail "PATH does not lead to the unpacked kxsendmail"
echo "Subject: It works" | kxsendmail you@example.org || fail "first run: kxsendmail exited $?"
queued "first run: echo | kxsendmail, then kxoutbox list" "It works" you@example.org

# bsd-mailx, Debian's default mail: `set sendmail=` in its mailrc; with
# kxpost-mta nothing needs setting, since it runs /usr/sbin/sendmail, which
# here is the unpacked link.
bsdmailx=$(command -v bsd-mailx || true)
if [[ -z $bsdmailx ]]; then
  # Installing it would pull in a mail transport agent: fetch and unpack
  # it instead, with the one library it may lack.
  mkdir -p "$scratch/mailx"
  fetch() { (cd "$scratch/mailx" && apt-get download bsd-mailx liblockfile1) > "$scratch/mailx.log" 2>&1; }
  if ! fetch && [[ $(id -u) == 0 ]]; then
    apt-get update -qq > /dev/null 2>&1 || true
    fetch || true
  fi
  for deb in "$scratch"/mailx/*.deb; do
    [[ -f $deb ]] && dpkg-deb -x "$deb" "$scratch/mailx/root"
  done
  if [[ -x $scratch/mailx/root/usr/bin/bsd-mailx ]]; then
    bsdmailx=$scratch/mailx/root/usr/bin/bsd-mailx
    library=$(find "$scratch/mailx/root" -name 'liblockfile.so.1' | head -n 1)
    [[ -z $library ]] || export LD_LIBRARY_PATH=${library%/*}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
  fi
fi
if [[ -n $bsdmailx ]]; then
  for path in "$kxsendmail" "$sendmail"; do
    echo "set sendmail=$path" > "$scratch/mailrc"
    echo "Friday?" | MAILRC=$scratch/mailrc "$bsdmailx" -s "bsd-mailx via ${path#"$root"}" bob@example.org ||
      fail "bsd-mailx with set sendmail=$path exited $?"
    queued "bsd-mailx: set sendmail=${path#"$root"}" "bsd-mailx via ${path#"$root"}" bob@example.org
  done
else
  cat "$scratch/mailx.log" >&2 || true
  skipped+=("bsd-mailx: not installed, and apt-get download bsd-mailx failed (installing it would bring a mail transport agent)")
fi

# s-nail: `set mta=`. As root it takes HOME from the password database and
# passes that on, so the account and the sender (whose login name alone has
# no domain) are named in the environment, which it passes unchanged; a
# failed send must not land in the real home.
cat > "$scratch/mailrc" << EOF
set mta=$kxsendmail
set sendwait
set DEAD=$scratch/dead.letter
EOF
echo "Friday?" | MAILRC=$scratch/mailrc KXPOST_ACCOUNT=$account KXPOST_FROM='You <you@example.org>' \
  s-nail -s "s-nail row" bob@example.org ||
  fail "s-nail with set mta=$kxsendmail exited $?"
queued "s-nail: set mta=/usr/bin/kxsendmail" "s-nail row" bob@example.org

# mutt: the table's line, in a muttrc of its own, no system muttrc.
cat > "$scratch/muttrc" << EOF
set sendmail="$kxsendmail -oem -oi"
set record=
EOF
echo "Friday?" | mutt -n -F "$scratch/muttrc" -s "mutt row" bob@example.org || fail "mutt exited $?"
queued "mutt: set sendmail=\"/usr/bin/kxsendmail -oem -oi\"" "mutt row" bob@example.org

# git send-email: sendemail.sendmailCmd, on a one-commit repository.
repo=$scratch/repo
git init -q "$repo"
export GIT_CONFIG_NOSYSTEM=1
echo "Friday?" > "$repo/lunch"
git -C "$repo" add lunch
git -C "$repo" -c user.name="Alice Liddell" -c user.email=alice@example.org commit -q -m "git send-email row"
git -C "$repo" -c user.name="Alice Liddell" -c user.email=alice@example.org -c sendemail.sendmailCmd="$kxsendmail" \
  send-email --to=bob@example.org --confirm=never --quiet -1 > "$scratch/git.log" 2>&1 || {
  cat "$scratch/git.log" >&2
  fail "git send-email with sendemail.sendmailCmd=$kxsendmail failed"
}
queued "git send-email: sendemail.sendmailCmd /usr/bin/kxsendmail" "[PATCH] git send-email row" bob@example.org

# A script that keeps sendmail's path in a variable.
script=$kxsendmail
printf 'To: bob@example.org\nSubject: script row\n\nFriday?\n' | "$script" -t -i || fail "the script row exited $?"
queued "scripts: sendmail=/usr/bin/kxsendmail" "script row" bob@example.org

# cron: Debian's cron runs /usr/sbin/sendmail itself, whatever the user's
# mail program is set to, with this command line, the job's environment and
# a message from and to the crontab's owner, an unqualified name, which the
# configuration's adminaddr turns into an address for the recipient and its
# domain (from the first run) qualifies for the sender.
echo 'adminaddr = alice@example.org' >> ~/.config/kxpost/config
cat > "$scratch/cron.txt" << EOF
From: root (Cron Daemon)
To: root
Subject: Cron <root@host> /usr/local/bin/nightly
MIME-Version: 1.0
Content-Type: text/plain; charset=UTF-8
Content-Transfer-Encoding: 8bit
X-Cron-Env: <SHELL=/bin/sh>
X-Cron-Env: <HOME=$home>
X-Cron-Env: <PATH=/usr/bin:/bin>
X-Cron-Env: <LOGNAME=root>

nightly: 3 files copied
EOF
env -i HOME="$home" LOGNAME=root PATH=/usr/bin:/bin SHELL=/bin/sh \
  "$sendmail" -FCronDaemon -i -B8BITMIME -oem root < "$scratch/cron.txt" || fail "cron's sendmail command exited $?"
queued "cron: /usr/sbin/sendmail from kxpost-mta" "Cron <root@host> /usr/local/bin/nightly" alice@example.org

# mailq, which kxpost-mta also links, lists the same queue.
[[ $(PATH=$root/usr/bin "$root/usr/bin/mailq" | wc -l) -eq $(wc -l < "$scratch/list") ]] ||
  fail "mailq does not list the queue kxoutbox list shows"
[[ ! -e $scratch/dead.letter ]] || fail "a mail program saved a dead letter"

if ((${#skipped[@]})); then
  printf 'SKIP: %s\n' "${skipped[@]}"
  exit 77
fi
