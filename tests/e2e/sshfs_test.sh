#!/usr/bin/env bash
# The pad on an sshfs home, in a real terminal (tmux, 80 by 25): a private sshd on
# 127.0.0.1, with its own host key and config in the scratch directory, serves one
# directory, and two sshfs mounts of it (default options, so with their attribute
# caches) stand for two client machines. Two pads, one on each mount, each store a note
# on a page of their own and take Esc at the same moment, QV_SSHFS_ROUNDS times (30):
# both notes must be in the file after every round. Then a change made on the server a
# moment before a pad's Esc, one that makes the file longer, must be kept, and so must
# the other client's save a moment before this one's.
# Needs root, /dev/fuse, sshd and sshfs; without them it says so and passes.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
skip() { echo "SKIP: sshfs e2e: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root to mount"
[ -c /dev/fuse ] || skip "no /dev/fuse"
for tool in sshd ssh-keygen sshfs fusermount3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages openssh-server, sshfs)"
done
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
command -v pgrep >/dev/null || { echo "pgrep is needed"; exit 1; }
export TERM=xterm-256color
rounds_wanted=${QV_SSHFS_ROUNDS:-30}

work=$(mktemp -d)
mounts=()
servers=()
runs=0
sock=none
rig=sshfs
source "$(dirname "$0")/tmux_rig.sh"
source "$(dirname "$0")/mount_rig.sh"
source "$(dirname "$0")/sshd_rig.sh"

cleanup() {
  local status=$?
  trap - EXIT
  stop_pads
  end_mounts || status=1
  stop_sshd
  remove_work
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

t0=$SECONDS

# --- The server, 127.0.0.1 only, on a port nobody holds.
start_sshd 2220 2299
share=$work/share
mkdir -p "$share"

sshfs_mount() {  # mount point
  local point=$1 err
  mkdir -p "$point"
  if ! err=$(sshfs_of "$share" "$point"); then
    [ ${#mounts[@]} -eq 0 ] && skip "sshfs cannot mount here: $err"
    fail "sshfs $point failed: $err"
  fi
  mounts+=("$point")
  mount | grep -qF " $point type fuse.sshfs" || fail "$point is not an sshfs mount"
}
d1=$work/m1 d2=$work/m2
sshfs_mount "$d1"
sshfs_mount "$d2"
touch "$d1/probe"
[ -f "$share/probe" ] || fail "a file made through the mount is not on the server side"
rm -f "$d1/probe"

settles() {  # name
  use "$1"
  for _ in $(seq 1 300); do
    [ -s "$work/$1.exit" ] && return 0
    sleep 0.05
  done
  return 1
}
told() {  # name
  use "$1"
  printf 'exit %s; row 25: "%s"; stderr: "%s"; on the server: %s' \
    "$(cat "$work/$1.exit" 2>/dev/null || echo none)" "$(row 25 | sed 's/ *$//')" \
    "$(tr '\n' ' ' <"$work/$1.err" 2>/dev/null)" "$(ls -A "$share" | tr '\n' ' ')"
}
ended_well() {  # name, what
  settles "$1" || fail "$2: pad $1 did not end on Esc: $(told "$1")"
  [ "$(cat "$work/$1.exit")" = 0 ] || fail "$2: pad $1 ended with: $(told "$1")"
}
# The note on `page` of the file, as a quoted record's text.
page_of() {  # file, page
  LC_ALL=C awk -v want="$2" 'NR == want + 1 { sub(/\r$/, ""); gsub(/^"|"$/, ""); print }' "$1"
}

# 1. Two pads, one on each mount, saving at the same moment: a page each, both kept.
file=$share/quorvane.ini
expect "P1 base" "P2 base" >"$file"
lost=()
for ((round = 1; round <= rounds_wanted; round++)); do
  start a "$d1"; started a || fail "round $round: pad a cannot start on mount 1: $(told a)"
  start b "$d2"; started b || fail "round $round: pad b cannot start on mount 2: $(told b)"
  note_on a "Aone$round"
  use b; keys Right; wait_for "page  2  of  8" 22
  note_on b "Btwo$round"
  # Both Esc keys one right after the other: each pad waits 25 ms to tell Esc from a
  # key's sequence, so both saves run at once.
  tmux -L "${socks[a]}" send-keys -t qv Escape
  tmux -L "${socks[b]}" send-keys -t qv Escape
  ended_well a "round $round"
  ended_well b "round $round"
  [ "$(page_of "$file" 1)" = "Aone$round" ] || lost+=("round $round: page 1 holds '$(page_of "$file" 1)'")
  [ "$(page_of "$file" 2)" = "Btwo$round" ] || lost+=("round $round: page 2 holds '$(page_of "$file" 2)'")
  no_leftovers "$share"
  [ ! -e "$share/.quorvane.ini.held" ] || fail "round $round: a held file is left after both pads ended"
done
[ ${#lost[@]} = 0 ] || fail "notes lost in ${#lost[@]} of $rounds_wanted rounds: ${lost[*]}"

# 2. The server's change a moment before the Esc (a longer note on page 3, so a stale
# size cached by the client would cut the read short) is kept beside the pad's own.
expect "P1 base" "P2 base" >"$file"
start c "$d1"; started c || fail "pad c cannot start: $(told c)"
# The client has looked at the file now: its cached size is the short one.
note_on c "Cnote"
expect "P1 base" "P2 base" "server side, a change made just now and longer" >"$file.new"
cat "$file.new" >"$file"  # in place, as a process on the server writes it
rm -f "$file.new"
use c; keys Escape
ended_well c "after the server's change"
[ "$(page_of "$file" 1)" = Cnote ] || fail "the pad's note is not on page 1: $(od -c "$file" | head)"
if [ "$(page_of "$file" 3)" != "server side, a change made just now and longer" ]; then
  kept=$(grep -rlF "server side, a change made just now" "$share" "$work/state" 2>/dev/null || true)
  [ -n "$kept" ] || fail "the server's change was overwritten and kept nowhere: $(od -c "$file" | head)"
  echo "note: the server's change was kept in $kept, not merged"
fi
no_leftovers "$share"

# 3. The other client's save a moment before this one's, one that makes the file longer:
# mount 1 still holds the file's old attributes, from its start, when it looks.
expect "P1 base" "P2 base" >"$file"
start d "$d1"; started d || fail "pad d cannot start: $(told d)"
note_on d "Dnote"
start e "$d2"; started e || fail "pad e cannot start: $(told e)"
use e; keys Right; keys Right; wait_for "page  3  of  8" 22
note_on e "Elonger note from the other client and saved first"
keys Escape
ended_well e "the other client's save"
use d; keys Escape
ended_well d "after the other client's save"
[ "$(page_of "$file" 1)" = Dnote ] || fail "page 1 holds '$(page_of "$file" 1)', not Dnote"
[ "$(page_of "$file" 3)" = "Elonger note from the other client and saved first" ] ||
  fail "the other client's note was lost: $(od -c "$file" | head -20)"
no_leftovers "$share"

echo "sshfs e2e: ok ($((SECONDS - t0)) s, port $port, $rounds_wanted rounds, nothing lost)"
