#!/usr/bin/env bash
# Copies of the notes are never readable by more than the data file: with an ACL that
# denies the owning group and lets one named user read, the version a save keeps and
# the backup of a damaged file are read by that user and refused to a group member.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
[ "$(id -u)" = 0 ] || { echo "SKIP: acl copies e2e: runs other users, needs root"; exit 0; }
command -v setfacl >/dev/null || { echo "SKIP: acl copies e2e: setfacl is not installed"; exit 0; }
command -v setpriv >/dev/null || { echo "SKIP: acl copies e2e: setpriv is not installed"; exit 0; }
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
export TERM=xterm-256color

work=$(mktemp -d)
chmod 0755 "$work"
# The other users run a copy of their own: the build tree may sit in a directory only
# root may enter (a clone made in a mktemp directory).
install -m 0755 "$bin" "$work/quorvane"
bin="$work/quorvane"
sock="qv-acl-$$-0"
runs=0
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/tmux_rig.sh"

owner=2000 group=3000 member=2001 named=2002
dir="$work/shared"
mkdir -p "$dir" "$work/home"
chown "$owner:$group" "$dir" "$work/home"
chmod 2770 "$dir"
probe="$dir/probe"
touch "$probe"
setfacl -m u:$named:r "$probe" 2>/dev/null || { echo "SKIP: acl copies e2e: this file system takes no ACLs"; exit 0; }
rm -f "$probe"
setfacl -m u:$named:rx "$dir"  # the named user may come in and list

reads() {  # uid, gid, file: whether that user can read it
  setpriv --reuid="$1" --regid="$2" --clear-groups cat "$3" >/dev/null 2>&1
}
run_pad() {  # what to do once the page is up
  rm -f "$work/exit"
  # A server of its own for each run: one going away can take a new session with it.
  tmux -L "$sock" kill-server 2>/dev/null || true
  runs=$((runs + 1))
  sock="qv-acl-$$-$runs"
  tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
    "cd '$dir' && HOME='$work/home' setpriv --reuid=$owner --regid=$group --clear-groups '$bin'; echo \$? > '$work/exit'; sleep 60"
  tmux -L "$sock" set-option -t qv status off >/dev/null
  wait_for "next->"
  "$@"
  wait_exit
  [ "$(cat "$work/exit")" = 0 ] || fail "the pad ended with status $(cat "$work/exit")"
}
lay_data() {  # bytes
  printf '%b' "$1" >"$dir/quorvane.ini"
  chown "$owner:$group" "$dir/quorvane.ini"
  chmod 0600 "$dir/quorvane.ini"
  setfacl -m g::-,u:$named:r,m::r "$dir/quorvane.ini"
}
check_copy() {  # name of the copy, what it is
  [ -f "$1" ] || fail "no $2"
  reads "$named" "$named" "$1" || fail "the named user cannot read the $2 ($(getfacl -c "$1" 2>/dev/null | tr '\n' ' '))"
  ! reads "$member" "$group" "$1" || fail "a member of the denied group reads the $2 ($(getfacl -c "$1" 2>/dev/null | tr '\n' ' '))"
}

# Notes past the count: a save that writes drops them, and keeps the file as it was.
lay_data '1\r\n"secret one"\r\n"secret past the count"\r\n'
reads "$named" "$named" "$dir/quorvane.ini" || fail "the fixture: the named user cannot read the data file"
! reads "$member" "$group" "$dir/quorvane.ini" || fail "the fixture: the group reads the data file"
change_and_save() { keys -l changed; keys Enter Escape; }
run_pad change_and_save
dropped=$(ls "$dir" | grep '\.dropped$' | head -1)
check_copy "$dir/$dropped" "version a save kept"

# A file with no usable count: its bytes go to the backup before the default file.
rm -f "$dir"/quorvane.*
lay_data '0\r\n"secret kept in the backup"\r\n'
save() { keys Escape; }
run_pad save
check_copy "$dir/quorvane.bak" "backup"

echo "acl copies e2e: ok"
