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
source "$(dirname "$0")/two_clients_rig.sh"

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

saves_at_once "$d1" "$d2" "$rounds_wanted"
server_change_kept "$d1"
other_save_kept "$d1" "$d2"

echo "sshfs e2e: ok ($((SECONDS - t0)) s, port $port, $rounds_wanted rounds, nothing lost)"
