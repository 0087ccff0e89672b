#!/usr/bin/env bash
# A reader against the built pad, in a real terminal: someone who may only read the
# notes cannot read-lock the lock file, a read lock on it (or on the data file, with a
# lock file planted in a sticky directory) stops no save, and a start that waits for
# another pad says so on row 25 and ends at Ctrl+\ without writing.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
# The system's own: one under root's home is out of other users' reach.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3) || { echo "python3 is needed"; exit 1; }
command -v setpriv >/dev/null || { echo "setpriv is needed"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "SKIP: runs other users, needs root"; exit 0; }
export TERM=xterm-256color

work=$(mktemp -d)
chmod 0755 "$work"
# The other users run a copy of their own: the build tree may sit in a directory only
# root may enter (a clone made in a mktemp directory).
install -m 0755 "$bin" "$work/quorvane"
bin="$work/quorvane"
runs=0
sock="qv-reader-$$-0"
reader=""
cleanup() {
  [ -n "$reader" ] && kill "$reader" 2>/dev/null || true
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/tmux_rig.sh"

as() {  # uid, command...
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
}
start() {  # directory, uid
  rm -f "$work/exit"
  tmux -L "$sock" kill-server 2>/dev/null || true
  runs=$((runs + 1))
  sock="qv-reader-$$-$runs"
  tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
    "cd '$1' && HOME='$work/home-$2' setpriv --reuid=$2 --regid=$2 --clear-groups env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin'; echo \$? > '$work/exit'; sleep 60"
  tmux -L "$sock" set-option -t qv status off >/dev/null
}
# Holds a shared lock on the file until killed, as a one-line script would.
hold_shared() {  # uid, file
  setpriv --reuid="$1" --regid="$1" --clear-groups "$py" -c 'import fcntl, os, sys, time
f = os.open(sys.argv[1], os.O_RDONLY)
fcntl.lockf(f, fcntl.LOCK_SH)
print("held", flush=True)
time.sleep(120)' "$2" > "$work/reader.out" &
  reader=$!
  for _ in $(seq 1 100); do grep -q held "$work/reader.out" 2>/dev/null && return 0; sleep 0.05; done
  fail "the reader took no lock"
}
let_go() { kill "$reader"; wait "$reader" 2>/dev/null || true; reader=""; }
save_note() {  # text
  keys -l "$1"; keys Enter; wait_for "$1" 1
  keys Escape
  wait_exit
  [ "$(cat "$work/exit")" = 0 ] || fail "the save ended with status $(cat "$work/exit")"
}

mkdir -p "$work/home-2000" "$work/home-2001" && chown 2000:2000 "$work/home-2000" && chown 2001:2001 "$work/home-2001"

# 1. A plain directory of user 2000: the lock file is the owner's alone to read, so a
# reader cannot even open it; the owner's own read lock (a backup tool's) stops nothing.
d="$work/plain"
mkdir "$d" && chown 2000:2000 "$d"
start "$d" 2000
wait_for "page  1  of" 22
save_note "first"
[ "$(stat -c %a "$d/quorvane.ini")" = 644 ] || fail "data file mode $(stat -c %a "$d/quorvane.ini")"
[ "$(stat -c %a "$d/.quorvane.ini.lock")" = 600 ] || fail "lock file mode $(stat -c %a "$d/.quorvane.ini.lock")"
if as 2001 "$py" -c 'import os; os.open("'"$d"'/.quorvane.ini.lock", os.O_RDONLY)' 2>/dev/null; then
  fail "a reader opened the lock file"
fi
hold_shared 2000 "$d/.quorvane.ini.lock"
start "$d" 2000
wait_for "page  1  of" 22
save_note "past a reader"
grep -q '"past a reader"' "$d/quorvane.ini" || fail "the save past a read lock did not go through"
let_go
[ ! -e "$d/.quorvane.ini.held" ] || fail "the held file was left behind"

# 2. A sticky directory: the reader plants the lock file, so the pad locks the data
# file itself, and then read-locks the data file.
s="$work/sticky"
mkdir "$s" && chmod 1777 "$s"
as 2000 sh -c "printf '1\r\n\"one\"\r\n' > '$s/quorvane.ini'"
as 2001 touch "$s/.quorvane.ini.lock"
hold_shared 2001 "$s/quorvane.ini"
start "$s" 2000
wait_for "one" 1
save_note "beside a planted lock"
grep -q '"beside a planted lock"' "$s/quorvane.ini" || fail "the save in the sticky directory did not go through"
let_go

# 3. Another machine's pad holds the file: the start says what it waits for, and
# Ctrl+\ ends the wait at once, with nothing written.
w="$work/waiting"
mkdir "$w" && chown 2000:2000 "$w"
as 2000 sh -c "printf '1\r\n\"theirs\"\r\n' > '$w/quorvane.ini'"
as 2000 sh -c "echo 'tag2 a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1 elsewhere boot-x 1 1 1 1 0' > '$w/.quorvane.ini.held'"
before=$(cat "$w/quorvane.ini")
start "$w" 2000
wait_for "waiting for the pad on elsewhere" 25
keys 'C-\'
wait_exit
[ "$(cat "$work/exit")" = 0 ] || fail "Ctrl+\\ during the wait ended with status $(cat "$work/exit")"
[ "$(cat "$w/quorvane.ini")" = "$before" ] || fail "the wait wrote the data file"
[ -e "$w/.quorvane.ini.held" ] || fail "the other pad's held file was removed"

echo "reader lock: all passed"
