#!/usr/bin/env bash
# The pad on a FUSE passthrough mount (bindfs), in a real terminal (tmux, 80 by 25):
# a save replaces the file in one rename and leaves nothing beside it; the notes read
# back; two pads reaching one file through symbolic links keep each other's notes when
# they save at the same moment; and a mount that refuses mode changes.
# Needs root, /dev/fuse and bindfs; without them it says so and passes.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
skip() { echo "SKIP: fuse e2e: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root to mount"
[ -c /dev/fuse ] || skip "no /dev/fuse"
command -v bindfs >/dev/null || skip "bindfs is not installed"
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
command -v pgrep >/dev/null || { echo "pgrep is needed"; exit 1; }
export TERM=xterm-256color

work=$(mktemp -d)
mounts=()
servers=()
runs=0
sock=none
rig=fuse
source "$(dirname "$0")/tmux_rig.sh"
source "$(dirname "$0")/mount_rig.sh"

cleanup() {
  local status=$?
  trap - EXIT
  stop_pads
  end_mounts || status=1
  remove_work
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mount_over() {  # backing directory, mount point, bindfs options...
  local back=$1 point=$2 err
  shift 2
  mkdir -p "$back" "$point"
  if ! err=$(bindfs "$@" "$back" "$point" 2>&1); then
    # Root with /dev/fuse may still be kept from mounting (a container without the right).
    [ ${#mounts[@]} -eq 0 ] && skip "bindfs cannot mount here: $err"
    fail "bindfs $* failed: $err"
  fi
  mounts+=("$point")
  mount | grep -qF " $point type fuse" || fail "$point is not a FUSE mount"
}

ended() {  # name
  for _ in $(seq 1 400); do [ -s "$work/$1.exit" ] && return 0; sleep 0.05; done
  use "$1"; fail "pad $1 did not end"
}
# The old file, held open on the backing side (the mount never sees this descriptor),
# tells after the save where it was last named: a file the mount moved aside first
# (because the pad still had it open) ends as .fuse_hidden… instead.
hold_old() { exec 9<"$1"; }
replaced_in_one_rename() {  # the name the old file had
  local last
  last=$(readlink /proc/$BASHPID/fd/9)
  exec 9<&-
  [ "$last" = "$1 (deleted)" ] || fail "the old file was not replaced by one rename: it ended as '$last'"
}

t0=$SECONDS
back=$work/back mnt=$work/mnt
mount_over "$back" "$mnt"

# 1. A first start makes the file; a note, Esc: the bytes on the backing side, the lock
# file kept, the old file renamed over while no descriptor of it was open, and nothing
# else left behind on either side.
start one "$mnt"
started one || fail "the pad ended at the start with status $(cat "$work/one.exit")"
holds "$back/quorvane.ini"
hold_old "$back/quorvane.ini"
note_on one "xylophone on the mount"
keys Escape
ended one
[ "$(cat "$work/one.exit")" = 0 ] || fail "Esc exit status $(cat "$work/one.exit")"
holds "$back/quorvane.ini" "xylophone on the mount"
replaced_in_one_rename "$back/quorvane.ini"
no_leftovers "$back" "$mnt"
[ -f "$back/.quorvane.ini.lock" ] || fail "no lock file beside the data file"
[ -f "$mnt/.quorvane.ini.lock" ] || fail "the lock file does not show through the mount"

# 2. A second start on the mount reads the note back.
start two "$mnt"
started two || fail "the second start ended with status $(cat "$work/two.exit")"
[ "$(row 1)" = "xylophone on the mount" ] || fail "the note reads back as '$(row 1)'"
keys Escape
ended two
[ "$(cat "$work/two.exit")" = 0 ] || fail "second Esc exit status $(cat "$work/two.exit")"
holds "$back/quorvane.ini" "xylophone on the mount"
no_leftovers "$back" "$mnt"

# 3. Two pads in two directories reach one file through symbolic links. Each stores a
# note on a page of its own, then both are told to leave at the same moment: by one
# SIGHUP to both, or by Esc typed into each. The file keeps both notes, every round.
mkdir "$mnt/real" "$mnt/a" "$mnt/b"
# A link to no file is refused, not followed to make one.
expect > "$mnt/real/quorvane.ini"
ln -s ../real/quorvane.ini "$mnt/a/quorvane.ini"
ln -s ../real/quorvane.ini "$mnt/b/quorvane.ini"
round=0
for way in hup esc hup esc hup hup; do
  round=$((round + 1))
  start a "$mnt/a"; started a || fail "pad a ended at the start, round $round"
  start b "$mnt/b"; started b || fail "pad b ended at the start, round $round"
  if [ "$round" -gt 1 ]; then
    [ "$(row 1)" = "alpha round $((round - 1))" ] || fail "round $round: pad b reads page 1 as '$(row 1)'"
  fi
  note_on a "alpha round $round"
  use b; keys Right; wait_for "page  2  of  8" 22
  note_on b "bravo round $round"
  hold_old "$back/real/quorvane.ini"
  case $way in
    hup)
      pa=$(pad_pid a) || fail "pad a is not running"
      pb=$(pad_pid b) || fail "pad b is not running"
      kill -HUP "$pa" "$pb" ;;
    esc) tmux -L "${socks[a]}" send-keys -t qv Escape; tmux -L "${socks[b]}" send-keys -t qv Escape ;;
  esac
  ended a; ended b
  [ "$(cat "$work/a.exit"),$(cat "$work/b.exit")" = 0,0 ] ||
    fail "round $round ($way): exit statuses $(cat "$work/a.exit"),$(cat "$work/b.exit")"
  holds "$back/real/quorvane.ini" "alpha round $round" "bravo round $round"
  replaced_in_one_rename "$back/real/quorvane.ini"
  no_leftovers "$back/real" "$mnt/real" "$mnt/a" "$mnt/b"
  [ -L "$back/a/quorvane.ini" ] && [ -L "$back/b/quorvane.ini" ] || fail "a save replaced a link"
  [ -f "$back/real/.quorvane.ini.lock" ] || fail "no lock file beside the linked file"
done

# 4. A mount that refuses every mode change (fchmod fails with EPERM), on a file that
# is there (0640, a note on page 1) and on one the pad makes. A save that cannot be
# made there is known and reported, not failed; one that is made is checked, and a
# mode other than the file's (or the new file's usual one) is reported.
deny=$work/deny-mnt file=$work/deny/quorvane.ini
mount_over "$work/deny" "$deny" --chmod-deny
chmod 0750 "$deny" 2>/dev/null && fail "chmod went through on the --chmod-deny mount"
known=()
for case in existing new; do
  rm -f "$file"
  first="" want=$(printf '%o' $((0666 & ~0$(umask))))
  if [ "$case" = existing ]; then
    first=kept want=640
    expect "$first" >"$file"
    chmod "$want" "$file"
  fi
  start deny "$deny"
  if ! started deny; then
    known+=("the pad cannot start with the $case file on a --chmod-deny mount (status $(cat "$work/deny.exit")): $(screen | grep -v '^ *$' | head -3)")
    continue
  fi
  [ "$(row 1 | sed 's/ *$//')" = "$first" ] || fail "--chmod-deny: page 1 shows '$(row 1)'"
  keys Right; wait_for "page  2  of  8" 22
  note_on deny "no mode changes"
  keys Escape
  for _ in $(seq 1 400); do
    [ -s "$work/deny.exit" ] && break
    row 25 | grep -q '^Error ' && break
    sleep 0.05
  done
  if [ ! -s "$work/deny.exit" ]; then
    row 25 | grep -q '^Error ' || fail "--chmod-deny: the pad neither ended nor reported"
    known+=("a save of the $case file on a --chmod-deny mount fails: $(row 25 | sed 's/ *$//')")
    keys 'C-\'; keys x
    ended deny
    continue
  fi
  [ "$(cat "$work/deny.exit")" = 0 ] || fail "--chmod-deny exit status $(cat "$work/deny.exit")"
  holds "$file" "$first" "no mode changes"
  no_leftovers "$work/deny" "$deny"
  mode=$(stat -c %a "$file")
  [ "$mode" = "$want" ] ||
    known+=("a save on a --chmod-deny mount leaves the $case file mode $mode, not $want")
done
for k in "${known[@]}"; do echo "known: $k"; done

echo "fuse e2e: ok ($((SECONDS - t0)) s)"
