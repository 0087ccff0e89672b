#!/usr/bin/env bash
# The pad on an NFS home, in a real terminal (tmux, 80 by 25): the kernel's NFS server
# exports one directory to 127.0.0.1, and two NFS 4 mounts of it that share no cache
# stand for two client machines. The same workloads as on sshfs: two pads saving at
# once, QV_NFS_ROUNDS times (30); a change made on the server a moment before an Esc;
# the other client's longer save a moment before this one's.
# Needs root, the kernel's NFS server and client, and the server's tools (packages
# nfs-kernel-server, nfs-common); without them it says which is missing and passes.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
skip() { echo "SKIP: NFS e2e: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root to export and mount"
grep -qw nfsd /proc/filesystems || skip "this kernel has no NFS server (no nfsd in /proc/filesystems)"
grep -qw nfs4 /proc/filesystems || grep -qw nfs /proc/filesystems ||
  skip "this kernel has no NFS client (no nfs in /proc/filesystems)"
for tool in exportfs rpc.nfsd mount.nfs4; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages nfs-kernel-server, nfs-common)"
done
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
command -v pgrep >/dev/null || { echo "pgrep is needed"; exit 1; }
export TERM=xterm-256color
rounds_wanted=${QV_NFS_ROUNDS:-30}

work=$(mktemp -d)
chmod 755 "$work"
mounts=()
servers=()
runs=0
sock=none
rig=nfs
exported=""
source "$(dirname "$0")/tmux_rig.sh"
source "$(dirname "$0")/mount_rig.sh"
source "$(dirname "$0")/two_clients_rig.sh"

cleanup() {
  local status=$?
  trap - EXIT
  stop_pads
  end_mounts || status=1
  [ -z "$exported" ] || exportfs -u "127.0.0.1:$exported" 2>/dev/null || true
  remove_work
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

t0=$SECONDS
share=$work/share
mkdir -p "$share"
mountpoint -q /proc/fs/nfsd || mount -t nfsd nfsd /proc/fs/nfsd 2>/dev/null ||
  skip "the NFS server's control files cannot be mounted"
exportfs -i -o rw,sync,no_subtree_check,no_root_squash,fsid=$((RANDOM + 1)) "127.0.0.1:$share" ||
  skip "exportfs cannot export $share"
exported=$share
# Threads of the kernel's server, where none run yet; a running server is left as it is.
[ "$(cat /proc/fs/nfsd/threads 2>/dev/null || echo 0)" != 0 ] || rpc.nfsd 4 ||
  skip "the NFS server does not start"

d1=$work/m1 d2=$work/m2
for point in "$d1" "$d2"; do
  mkdir -p "$point"
  if ! err=$(mount -t nfs4 -o vers=4.2,nosharecache,hard "127.0.0.1:$share" "$point" 2>&1); then
    [ ${#mounts[@]} -eq 0 ] && skip "NFS 4.2 cannot mount here: $err"
    fail "the mount of $point failed: $err"
  fi
  mounts+=("$point")
done
touch "$d1/probe"
[ -f "$share/probe" ] || fail "a file made through the mount is not on the server side"
rm -f "$d1/probe"

saves_at_once "$d1" "$d2" "$rounds_wanted"
server_change_kept "$d1"
other_save_kept "$d1" "$d2"

echo "NFS e2e: ok ($((SECONDS - t0)) s, $rounds_wanted rounds, nothing lost)"
