#!/usr/bin/env bash
# The pad as git's merge driver, in real merges of two branches: pages changed apart
# merge cleanly; a page changed both ways keeps this side's text, the file stays a pad's
# file (no conflict markers) and git reports the conflict; a count raised on one side
# holds the note the other added past the old count.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
rig=$(dirname "$(realpath "$0")")/tmux_rig.sh
command -v git >/dev/null || { echo "SKIP: git merge e2e: git is not installed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
cd "$work"
git init -q repo
cd repo
git config user.email t@example.com
git config user.name t
git config merge.quorvane.driver "$bin --merge %O %A %B %P"
echo 'quorvane.ini -text merge=quorvane' >.gitattributes
pad() {  # count, notes...: a pad's file
  local count=$1
  shift
  printf '%s\r\n' "$count"
  for note in "$@"; do printf '"%s"\r\n' "$note"; done
}
pad 8 one two three four five six seven eight >quorvane.ini
git add -A && git commit -qm base
base=$(git rev-parse HEAD)

branch() {  # name, file bytes from stdin
  git checkout -q -b "$1" "$base"
  cat >quorvane.ini
  git commit -qam "$1"
}
merge() {  # ours, theirs: the status of git merge
  git checkout -q "$1"
  set +e
  git merge -q --no-edit "$2" >/dev/null 2>&1
  local status=$?
  set -e
  return $status
}

# Pages 2 and 3, neighbours a line merge takes for one conflict.
pad 8 one TWO three four five six seven eight | branch a
pad 8 one two THREE four five six seven eight | branch b
merge a b || fail "pages changed apart did not merge cleanly"
[ "$(cat quorvane.ini)" = "$(pad 8 one TWO THREE four five six seven eight)" ] ||
  fail "merged pages: $(cat -A quorvane.ini)"

# The same page both ways.
pad 8 one ours three four five six seven eight | branch c
pad 8 one theirs three four five six seven eight | branch d
if merge c d; then fail "a page changed both ways merged without a conflict"; fi
[ "$(cat quorvane.ini)" = "$(pad 8 one ours three four five six seven eight)" ] ||
  fail "a conflict left: $(cat -A quorvane.ini)"
grep -q '<<<<<<<' quorvane.ini && fail "conflict markers in the notes"
git status --porcelain | grep -q '^UU quorvane.ini' || fail "git does not report the conflict"
"$bin" --history | grep -q "	theirs$" || fail "the other side is not in the history"
# The next start names the page the merge settled, and Ctrl+Z there shows the other text.
if command -v tmux >/dev/null; then
  sock="qv-git-merge-$$"
  tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
    "cd '$work/repo' && HOME='$HOME' LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin'; echo \$? > '$work/exit'; sleep 60"
  trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
  tmux -L "$sock" set-option -t qv status off >/dev/null
  source "$rig"
  wait_for "page 2 kept this side's text at a merge; Ctrl+Z there shows the other's" 25
  keys Right C-z
  wait_for "theirs" 1
  keys 'C-\'; keys x
  wait_exit
  tmux -L "$sock" kill-server 2>/dev/null || true
  [ "$(cat quorvane.ini)" = "$(pad 8 one ours three four five six seven eight)" ] ||
    fail "leaving unsaved changed the file: $(cat -A quorvane.ini)"
  rm .quorvane.ini.lock  # the pad's, from the start above; the driver's files are looked for below
fi
git merge --abort
# Nothing of the pad's was left in the work tree: no lock, held file, journal or version.
left=$(git status --porcelain --ignored)
[ -z "$left" ] || fail "the driver left files in the work tree: $left"

# A count raised on one side, a note added past the old count on the other.
pad 9 one two three four five six seven eight nine | branch e
pad 8 one two three four five six seven EIGHT | branch f
merge e f || fail "a count raised on one side did not merge"
[ "$(cat quorvane.ini)" = "$(pad 9 one two three four five six seven EIGHT nine)" ] ||
  fail "raised count: $(cat -A quorvane.ini)"

# A clone without the config line gets git's line merge, with markers; once the line is
# set, `git checkout -m` merges the file again, page by page.
git config --unset merge.quorvane.driver
pad 8 one TWO three four five six seven eight | branch g
pad 8 one two THREE four five six seven eight | branch h
if merge g h; then fail "git's line merge took neighbouring pages apart"; fi
grep -q '<<<<<<<' quorvane.ini || fail "no markers from git's own merge: $(cat -A quorvane.ini)"
git config merge.quorvane.driver "$bin --merge %O %A %B %P"
git checkout -m quorvane.ini >/dev/null 2>&1 || fail "git checkout -m with the driver set failed"
[ "$(cat quorvane.ini)" = "$(pad 8 one TWO THREE four five six seven eight)" ] ||
  fail "checkout -m: $(cat -A quorvane.ini)"
git commit -qam "merged again"

# Both branches add the file: git gives an empty base, so every page that differs is a
# conflict and this side's text stays on it (the other's is in git and the history); the
# count is the larger.
git checkout -q --orphan i && git rm -rfq . && printf 'quorvane.ini -text merge=quorvane\n' >.gitattributes
pad 2 same mine >quorvane.ini && git add -A && git commit -qm i
git checkout -q --orphan j && git rm -rfq . && printf 'quorvane.ini -text merge=quorvane\n' >.gitattributes
pad 3 same yours added >quorvane.ini && git add -A && git commit -qm j
git checkout -q i
set +e
git merge -q --no-edit --allow-unrelated-histories j >/dev/null 2>&1
status=$?
set -e
[ "$status" != 0 ] || fail "an add/add merge of a page both wrote apart merged without a conflict"
[ "$(cat quorvane.ini)" = "$(pad 3 same mine '')" ] || fail "add/add: $(cat -A quorvane.ini)"
"$bin" --history | grep -q "	added$" || fail "add/add: the other side's page 3 is not in the history"
git merge --abort
echo "git merge e2e: ok"
