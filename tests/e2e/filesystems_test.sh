#!/usr/bin/env bash
# The pad in a real terminal (tmux, 80 by 25) on file systems that make a save hard:
# a tmpfs with no free inode, an append-only directory on ext4, a sparse 1 GiB file
# with a second hard link on a small tmpfs, FAT through FUSE (fusefat), exFAT, NTFS
# through ntfs-3g, btrfs, xfs, and an overlay whose file starts in the lower layer. Each case
# types a note on page 1, leaves with Esc and checks the exit status, the bytes, that
# nothing new is left in the directory, and that a second start shows the note.
# Needs root (mounts, loop devices, chattr); a case whose tools are missing or whose
# mount is refused says SKIP and the others still run.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
if [ "$(id -u)" != 0 ]; then echo "SKIP: file systems e2e: needs root to mount"; exit 0; fi
export TERM=xterm-256color

work=$(mktemp -d)
mounts=()
servers=()
appendonly=()
loops=()
runs=0
sock=none
name=none
rig=fs
source "$(dirname "$0")/tmux_rig.sh"
source "$(dirname "$0")/mount_rig.sh"

cleanup() {
  local status=$? m i
  trap - EXIT
  stop_pads
  for m in "${appendonly[@]}"; do chattr -a "$m" 2>/dev/null || true; done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    m=${mounts[i]}
    for _ in $(seq 1 40); do
      # FUSE mounts (fuse, fuseblk) go through fusermount, or umount when root made them.
      if mount | grep -qF " $m type fuse"; then
        { fusermount -u "$m" 2>/dev/null || umount "$m" 2>/dev/null; } && break
      else umount "$m" 2>/dev/null && break; fi
      sleep 0.05
    done
    if mount | grep -qF " $m "; then
      echo "FAIL: $m was busy at the end"; status=1; umount -l "$m" 2>/dev/null || true
    fi
  done
  # Loop devices set up by hand (for a FUSE driver) go once their mount is gone.
  for m in "${loops[@]}"; do losetup -d "$m" 2>/dev/null || true; done
  # A loop device of ours that the unmount did not free.
  for img in "$work"/*.img; do
    [ -e "$img" ] || continue
    for dev in $(losetup -j "$img" -O NAME -n 2>/dev/null); do
      losetup -d "$dev" 2>/dev/null || true; echo "FAIL: loop device $dev was left"; status=1
    done
  done
  remove_work
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The pad's failures show what it said: standard error and the status row.
fail() {
  echo "FAIL: $*"
  echo "--- row 25: $(row 25 2>/dev/null || true)"
  echo "--- stderr of the pad:"; cat "$work/$name.err" 2>/dev/null || true
  echo "--- screen:"; screen 2>/dev/null || true
  exit 1
}

begin() {  # name, directory: a pad of that name, up on its first page
  name=$1
  start "$1" "$2"
  started "$1" || fail "$1: the pad ended at the start with status $(cat "$work/$1.exit")"
}
leave() {  # Esc; the pad ends with status 0
  keys Escape
  for _ in $(seq 1 600); do [ -s "$work/$name.exit" ] && break; sleep 0.05; done
  [ -s "$work/$name.exit" ] || fail "$name: the pad did not end after Esc"
  [ "$(cat "$work/$name.exit")" = 0 ] || fail "$name: Esc exit status $(cat "$work/$name.exit")"
}
note() {  # the note, typed and stored on page 1
  keys -l "$1"; keys Enter; wait_for "$1" 1
  [ "$(row 1)" = "$1" ] || fail "$name: row 1 shows '$(row 1)' for '$1'"
}
only() {  # directory, the names expected there besides the file and its lock
  local dir=$1 got want; shift
  got=$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
  want=$(printf '%s\n' quorvane.ini .quorvane.ini.lock "$@" | sort)
  [ "$got" = "$want" ] || fail "$name: $dir holds $(echo $got), not $(echo $want)"
}
reads_back() {  # directory, the note on page 1
  begin "$name-again" "$1"
  [ "$(row 1)" = "$2" ] || fail "$name: the second start shows '$(row 1)' on row 1, not '$2'"
  leave
}
mount_tmpfs() {  # mount point, options
  mkdir -p "$1"
  mount -t tmpfs -o "$2" tmpfs "$1" || fail "tmpfs -o $2 was refused"
  mounts+=("$1")
}

mkdir -m 0700 "$work/state"
t0=$SECONDS

# 1. A tmpfs with no inode left once the file and its lock are there: nr_inodes=3 is
# the root directory, the data file and the lock file. The save has no new name to
# make, so it goes in place.
case_no_inode() {
  local d=$work/noinode
  name=noinode
  mount_tmpfs "$d" size=4m,nr_inodes=3
  : > "$d/.quorvane.ini.lock"
  expect > "$d/quorvane.ini"
  local err
  err=$(touch "$d/x" 2>&1) && fail "noinode: a third file could still be made"
  case $err in *"No space left on device"*) ;; *) fail "noinode: touch said '$err'" ;; esac
  begin noinode "$d"
  note xnoinode
  leave
  holds "$d/quorvane.ini" xnoinode
  only "$d"
  reads_back "$d" xnoinode
  holds "$d/quorvane.ini" xnoinode
  only "$d"
  echo "ok: tmpfs with no free inode"
}

# 2. An append-only directory on a loop-mounted ext4: nothing may be renamed or
# removed there, so the save goes in place and its journal or backup goes to the
# state directory.
case_append_only() {
  local d=$work/appendonly img=$work/ext4.img
  name=appendonly
  command -v mkfs.ext4 >/dev/null || { echo "SKIP: append-only: mkfs.ext4 is not installed"; return 0; }
  command -v chattr >/dev/null || { echo "SKIP: append-only: chattr is not installed"; return 0; }
  truncate -s 16M "$img"
  mkfs.ext4 -q "$img"
  mkdir -p "$d"
  local err
  if ! err=$(mount -o loop "$img" "$d" 2>&1); then
    echo "SKIP: append-only: the loop mount was refused: $err"; return 0
  fi
  mounts+=("$d")
  : > "$d/.quorvane.ini.lock"
  expect > "$d/quorvane.ini"
  chattr +a "$d"
  appendonly+=("$d")
  rm "$d/quorvane.ini" 2>/dev/null && fail "appendonly: a file could be removed from the directory"
  local before
  before=$(find "$work/state" | sort)
  begin appendonly "$d"
  note xappendonly
  leave
  holds "$d/quorvane.ini" xappendonly
  only "$d" lost+found
  reads_back "$d" xappendonly
  holds "$d/quorvane.ini" xappendonly
  only "$d" lost+found
  local after
  after=$(find "$work/state" -mindepth 1 -printf '%P ' | sort)
  chattr -a "$d"
  echo "ok: append-only ext4 directory (the state directory holds: ${after:-nothing})"
}

# 3. A sparse file with a second hard link on a 100 MiB tmpfs: the eight notes, then
# holes up to 1 GiB. The pad reads the notes and not the zeros after them; the link
# keeps the save in place, and the bytes it does not write go to quorvane.bak first,
# a copy that keeps the holes, so the 100 MiB are never filled.
case_sparse() {
  local d=$work/sparse f orig=$work/sparse.orig
  name=sparse
  mount_tmpfs "$d" size=100m
  f=$d/quorvane.ini
  : > "$d/.quorvane.ini.lock"
  expect > "$orig"
  truncate -s 1G "$orig"
  cp --sparse=always "$orig" "$f"
  ln "$f" "$d/other.ini"
  local used0 used1 t
  used0=$(df -k --output=used "$d" | tail -1)
  t=$SECONDS
  begin sparse "$d"
  [ "$(row 1 | sed 's/ *$//')" = "" ] || fail "sparse: page 1 shows '$(row 1)'"
  note xsparse
  leave
  t=$((SECONDS - t))
  used1=$(df -k --output=used "$d" | tail -1)
  [ "$((used1 - used0))" -lt 4096 ] || fail "sparse: the save took $((used1 - used0)) KiB of the tmpfs"
  holds "$f" xsparse
  [ "$(stat -c %h "$f")" = 2 ] || fail "sparse: the file has $(stat -c %h "$f") links, not 2"
  [ "$(stat -c %i "$f")" = "$(stat -c %i "$d/other.ini")" ] || fail "sparse: the link was broken"
  # Zero bytes after the notes are no note text: nothing of them is kept, and the in-place
  # rewrite's journal kept the holes as holes (the disk use above).
  [ ! -e "$d/quorvane.bak" ] || fail "sparse: a backup of zero bytes"
  only "$d" other.ini
  local t2=$SECONDS
  reads_back "$d" xsparse
  t2=$((SECONDS - t2))
  holds "$f" xsparse
  only "$d" other.ini
  [ "$t" -le 20 ] || echo "slow: the sparse start and save took $t s"
  echo "ok: sparse 1 GiB file with a second link (start and save ${t} s, second start ${t2} s, $((used1 - used0)) KiB more used of $(df -k --output=size "$d" | tail -1) KiB)"
}

# 4. FAT through FUSE (fusefat, read-write): a fresh directory, the pad makes the file.
case_fat() {
  local d=$work/fat img=$work/fat.img
  name=fat
  [ -c /dev/fuse ] || { echo "SKIP: fat: no /dev/fuse"; return 0; }
  command -v mkfs.vfat >/dev/null || { echo "SKIP: fat: mkfs.vfat is not installed"; return 0; }
  command -v fusefat >/dev/null || { echo "SKIP: fat: fusefat is not installed"; return 0; }
  mkfs.vfat -C "$img" 4096 >/dev/null
  mkdir -p "$d"
  local err
  if ! err=$(fusefat -o rw+ "$img" "$d" 2>&1); then
    echo "SKIP: fat: fusefat cannot mount read-write here: $err"; return 0
  fi
  mounts+=("$d")
  mount | grep -qF " $d type fuse" || { echo "SKIP: fat: fusefat did not mount: $err"; return 0; }
  touch "$d/probe" 2>/dev/null && rm "$d/probe" ||
    { echo "SKIP: fat: the fusefat mount does not write"; return 0; }
  begin fat "$d"
  holds "$d/quorvane.ini"
  note xfat
  leave
  holds "$d/quorvane.ini" xfat
  only "$d"
  reads_back "$d" xfat
  holds "$d/quorvane.ini" xfat
  only "$d"
  echo "ok: FAT through fusefat"
}

# A fresh directory on a mounted file system: the pad makes the file at the start,
# then the note goes in and comes back. Extra names are the file system's own.
fresh() {  # label, directory, names the file system keeps there
  local what=$1 d=$2 n=x$name; shift 2
  begin "$name" "$d"
  holds "$d/quorvane.ini"
  note "$n"
  leave
  holds "$d/quorvane.ini" "$n"
  only "$d" "$@"
  reads_back "$d" "$n"
  holds "$d/quorvane.ini" "$n"
  only "$d" "$@"
  echo "ok: $what"
}
writes() {  # directory: a file can be made and removed there
  touch "$1/probe" 2>/dev/null && rm "$1/probe" 2>/dev/null
}
type_of() { findmnt -n -o FSTYPE --mountpoint "$1" 2>/dev/null || true; }

# 5. exFAT: the kernel's driver when it has one, else FUSE (exfat-fuse).
case_exfat() {
  local d=$work/exfat img=$work/exfat.img err via dev
  name=exfat
  command -v mkfs.exfat >/dev/null || { echo "SKIP: exfat: mkfs.exfat is not installed"; return 0; }
  truncate -s 32M "$img"
  err=$(mkfs.exfat "$img" 2>&1) || fail "exfat: mkfs.exfat failed: $err"
  mkdir -p "$d"
  if err=$(mount -t exfat -o loop "$img" "$d" 2>&1); then
    via="the kernel's exfat"
  elif [ -c /dev/fuse ] && command -v mount.exfat-fuse >/dev/null &&
       dev=$(losetup -f --show "$img" 2>&1) && loops+=("$dev") &&
       err="$err; $(mount.exfat-fuse "$dev" "$d" 2>&1)" &&
       mount | grep -qF " $d type fuse"; then
    # exfat-fuse wants a block device, so the image gets a loop device of its own.
    via="exfat-fuse on $dev"
  else
    echo "SKIP: exfat: neither the kernel nor FUSE would mount it: $err"; return 0
  fi
  mounts+=("$d")
  writes "$d" || { echo "SKIP: exfat: the mount ($via) does not write"; return 0; }
  fresh "exFAT through $via ($(type_of "$d"))" "$d"
}

# 6. NTFS through ntfs-3g, on the image file itself.
case_ntfs() {
  local d=$work/ntfs img=$work/ntfs.img err
  name=ntfs
  [ -c /dev/fuse ] || { echo "SKIP: ntfs: no /dev/fuse"; return 0; }
  command -v mkntfs >/dev/null || { echo "SKIP: ntfs: mkntfs is not installed"; return 0; }
  command -v ntfs-3g >/dev/null || { echo "SKIP: ntfs: ntfs-3g is not installed"; return 0; }
  truncate -s 16M "$img"
  err=$(mkntfs -f -Q -F "$img" 2>&1) || fail "ntfs: mkntfs failed: $err"
  mkdir -p "$d"
  if ! err=$(ntfs-3g "$img" "$d" 2>&1); then
    echo "SKIP: ntfs: ntfs-3g would not mount it: $err"; return 0
  fi
  mounts+=("$d")
  mount | grep -qF " $d type fuse" || { echo "SKIP: ntfs: ntfs-3g did not mount: $err"; return 0; }
  writes "$d" || { echo "SKIP: ntfs: the ntfs-3g mount does not write"; return 0; }
  # ntfs-3g shows no metadata files in the root, so nothing else is expected there.
  fresh "NTFS through ntfs-3g ($(type_of "$d"))" "$d"
}

# 7 and 8. btrfs and xfs, each loop-mounted by the kernel.
case_kernel_fs() {  # type, size, mkfs command...
  local fs=$1 size=$2 d img err; shift 2
  name=$fs d=$work/$fs img=$work/$fs.img
  command -v "$1" >/dev/null || { echo "SKIP: $fs: $1 is not installed"; return 0; }
  truncate -s "$size" "$img"
  err=$("$@" "$img" 2>&1) || fail "$fs: $1 failed: $err"
  mkdir -p "$d"
  if ! err=$(mount -t "$fs" -o loop "$img" "$d" 2>&1); then
    echo "SKIP: $fs: the loop mount was refused: $err"; return 0
  fi
  mounts+=("$d")
  fresh "$fs on a loop device ($size)" "$d"
}

# 9. An overlay whose lower layer already holds the file (eight empty notes): the
# first save copies it up, so the upper layer ends with the note and the lower one
# is never written. The layers sit on a tmpfs of their own, which overlay accepts
# as an upper layer wherever the scratch directory's file system may not.
case_overlay() {
  local base=$work/ovl d=$work/ovl-merged err
  name=overlay
  grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
    { echo "SKIP: overlay: the kernel has no overlay file system"; return 0; }
  mount_tmpfs "$base" size=16m
  mkdir -p "$base/lower" "$base/upper" "$base/work" "$d"
  expect > "$base/lower/quorvane.ini"
  cp "$base/lower/quorvane.ini" "$work/overlay.lower"
  if ! err=$(mount -t overlay overlay \
               -o "lowerdir=$base/lower,upperdir=$base/upper,workdir=$base/work" "$d" 2>&1); then
    echo "SKIP: overlay: the mount was refused: $err"; return 0
  fi
  mounts+=("$d")
  [ ! -e "$base/upper/quorvane.ini" ] || fail "overlay: the file was in the upper layer before the start"
  begin overlay "$d"
  [ "$(row 1 | sed 's/ *$//')" = "" ] || fail "overlay: page 1 shows '$(row 1)'"
  note xoverlay
  leave
  holds "$d/quorvane.ini" xoverlay
  only "$d"
  [ -f "$base/upper/quorvane.ini" ] || fail "overlay: the save left no copy in the upper layer"
  holds "$base/upper/quorvane.ini" xoverlay
  cmp -s "$base/lower/quorvane.ini" "$work/overlay.lower" || fail "overlay: the lower layer's file was changed"
  reads_back "$d" xoverlay
  holds "$d/quorvane.ini" xoverlay
  only "$d"
  echo "ok: overlay, the file copied up from the lower layer (upper holds: $(find "$base/upper" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' '))"
}

case_no_inode
case_append_only
case_sparse
case_fat
case_exfat
case_ntfs
case_kernel_fs btrfs 128M mkfs.btrfs -q
case_kernel_fs xfs 320M mkfs.xfs -q
case_overlay
echo "file systems e2e: ok ($((SECONDS - t0)) s)"
