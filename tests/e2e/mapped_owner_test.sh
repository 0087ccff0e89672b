#!/usr/bin/env bash
# A held file that shows as another user's, in a real terminal (tmux, 80 by 25): on a
# local directory it was planted, and the start goes on at once; on an sshfs mount
# (a private sshd on 127.0.0.1, logged in as root, so what another machine made there
# shows as uid 0 to a pad run as user 2000) it may be another machine's pad, and the
# start waits, says whose it seems to be, and ends at Ctrl+\ with nothing written.
# Needs root, /dev/fuse, sshd, sshfs and setpriv; without them it says so and passes.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
skip() { echo "SKIP: mapped owners e2e: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root to mount and to run another user"
[ -c /dev/fuse ] || skip "no /dev/fuse"
for tool in sshd ssh-keygen sshfs fusermount3 setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
export TERM=xterm-256color

work=$(mktemp -d)
chmod 0755 "$work"
# The other user runs a copy of their own: the build tree may be out of their reach.
install -m 0755 "$bin" "$work/quorvane"
bin=$work/quorvane
mounts=()
sock="qv-mapped-$$-0"
runs=0
source "$(dirname "$0")/tmux_rig.sh"
source "$(dirname "$0")/sshd_rig.sh"

cleanup() {
  local status=$?
  trap - EXIT
  tmux -L "$sock" kill-server 2>/dev/null || true
  sleep 0.2
  for m in "${mounts[@]}"; do
    fusermount3 -u "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  stop_sshd
  mount | grep -qF " $work/" || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

start() {  # directory: the pad run as user 2000 there
  rm -f "$work/exit"
  tmux -L "$sock" kill-server 2>/dev/null || true
  runs=$((runs + 1))
  sock="qv-mapped-$$-$runs"
  tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
    "cd '$1' && HOME='$work/home' setpriv --reuid=2000 --regid=2000 --clear-groups env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin'; echo \$? > '$work/exit'; cd /; sleep 60"
  tmux -L "$sock" set-option -t qv status off >/dev/null
}

# Another machine's pad, in the words it leaves, made by root.
plant() {  # directory
  printf '1\r\n"theirs"\r\n' >"$1/quorvane.ini"
  chown 2000:2000 "$1" "$1/quorvane.ini"
  echo 'tag2 a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1 elsewhere boot-x 1 1 1 1 0' >"$1/.quorvane.ini.held"
}

# 1. On a local directory, one that shows as root's was planted: the start goes on.
here=$work/here
mkdir "$here"
plant "$here"
start "$here"
wait_for "page  1  of  1" 22
row 25 | grep -qF "waiting" && fail "the start waited for a planted held file"
keys Escape
wait_exit
[ "$(cat "$work/exit")" = 0 ] || fail "the save beside a planted held file ended with $(cat "$work/exit")"
grep -q '"theirs"' "$here/quorvane.ini" || fail "the save lost the note"
[ -e "$here/.quorvane.ini.held" ] || fail "the planted held file was removed"

# 2. On sshfs, the same file may be another machine's pad: the start waits for it.
start_sshd 2300 2339
share=$work/share point=$work/mount
mkdir -p "$share"
err=$(sshfs_of "$share" "$point" -o allow_other) || skip "sshfs cannot mount here: $err"
mounts+=("$point")
plant "$share"
[ "$(stat -c %u "$point/.quorvane.ini.held")" = 0 ] || fail "the held file does not show as root's"
before=$(cat "$share/quorvane.ini")
start "$point"
wait_for "waiting for the pad on elsewhere (held file: uid 0)" 25
row 22 | grep -qF "page" && fail "the start went on past another machine's held file"
keys 'C-\'
wait_exit
[ "$(cat "$work/exit")" = 0 ] || fail "Ctrl+\\ during the wait ended with status $(cat "$work/exit")"
[ "$(cat "$share/quorvane.ini")" = "$before" ] || fail "the wait wrote the data file"
grep -q elsewhere "$share/.quorvane.ini.held" || fail "the other machine's held file was removed"

echo "mapped owners e2e: ok"
