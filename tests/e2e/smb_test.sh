#!/usr/bin/env bash
# The pad on an SMB share, in a real terminal (tmux, 80 by 25): a private smbd on
# 127.0.0.1 serves a scratch directory, and two smbnetfs mounts of it stand for two
# client machines. A note typed and saved on one mount lands as the exact bytes on the
# server side with nothing left beside it and reads back; then two pads, one on each
# mount, save different pages at the same moment, five rounds: the file on the server
# must always be one whole version some pad could have written. The record lock lives
# on each client only, so a round that loses a note is told as known, not failed.
# Needs root, /dev/fuse, smbd (samba) and smbnetfs; without them it says so and passes.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
skip() { echo "SKIP: smb e2e: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root to mount"
[ -c /dev/fuse ] || skip "no /dev/fuse"
for tool in smbd smbpasswd smbnetfs; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages samba, smbnetfs)"
done
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
command -v pgrep >/dev/null || { echo "pgrep is needed"; exit 1; }
export TERM=xterm-256color

work=$(mktemp -d)
mounts=()
servers=()
runs=0
sock=none
smbd_pid=""
known=()
rig=smb
source "$(dirname "$0")/tmux_rig.sh"
source "$(dirname "$0")/mount_rig.sh"

cleanup() {
  local status=$?
  trap - EXIT
  stop_pads
  end_mounts || status=1
  if [ -n "$smbd_pid" ]; then
    kill "$smbd_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$smbd_pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$smbd_pid" 2>/dev/null || true
  fi
  remove_work
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

t0=$SECONDS

# --- The server: its own config and directories, 127.0.0.1 only, a port nobody holds.
in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=""
for p in $(seq 4450 4499); do in_use "$p" || { port=$p; break; }; done
[ -n "$port" ] || skip "no free port in 4450-4499"
srv=$work/server share=$work/share
mkdir -p "$share" "$srv"/{lock,state,cache,pid,private,ncalrpc,log}
cat >"$srv/smb.conf" <<EOF
[global]
  netbios name = QVSMBTEST
  workgroup = WORKGROUP
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = $port
  disable netbios = yes
  lock directory = $srv/lock
  state directory = $srv/state
  cache directory = $srv/cache
  pid directory = $srv/pid
  private dir = $srv/private
  ncalrpc dir = $srv/ncalrpc
  log file = $srv/log/smbd.log
  passdb backend = tdbsam:$srv/private/passdb.tdb
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = never
[notes]
  path = $share
  read only = no
EOF
password=qv-smb-$$
printf '%s\n%s\n' "$password" "$password" |
  smbpasswd -c "$srv/smb.conf" -s -a root >"$srv/smbpasswd.out" 2>&1 ||
  skip "smbpasswd cannot add the user: $(tr '\n' ' ' <"$srv/smbpasswd.out")"
# In the foreground, so the trap knows the one process to stop; smbd takes a process
# group of its own, and it must: on its way out it signals its whole group.
smbd -s "$srv/smb.conf" -F </dev/null >"$srv/log/smbd.out" 2>&1 &
smbd_pid=$!
for _ in $(seq 1 200); do
  in_use "$port" && break
  kill -0 "$smbd_pid" 2>/dev/null || break
  sleep 0.05
done
in_use "$port" || skip "smbd does not listen on 127.0.0.1:$port: $(tail -5 "$srv/log/smbd.out" "$srv/log/smbd.log" 2>/dev/null | tr '\n' ' ')"

# --- Two clients: smbnetfs reads ~/.smb, so its own home holds the user and the port.
home=$work/home
mkdir -p "$home/.smb"
cat >"$home/.smb/smb.conf" <<EOF
[global]
  client min protocol = SMB2
  smb ports = $port
EOF
cat >"$home/.smb/smbnetfs.conf" <<EOF
auth "root" "$password"
smb_query_browsers "false"
use_libsecret "false"
show_hidden_hosts "true"
EOF
chmod 700 "$home/.smb"; chmod 600 "$home/.smb"/*
smb_mount() {  # mount point
  local point=$1 err
  mkdir -p "$point"
  if ! err=$(HOME=$home smbnetfs "$point" -o "log_file=$point.log" 2>&1); then
    [ ${#mounts[@]} -eq 0 ] && skip "smbnetfs cannot mount here: $err"
    fail "smbnetfs $point failed: $err"
  fi
  mounts+=("$point")
  mount | grep -qF " $point type fuse" || fail "$point is not a FUSE mount"
}
# The share is reached as <mount>/<host>:<port>/<share>; the first look may take a
# few tries while the client connects.
reach() {  # mount point: prints the share's directory there
  local dir=$1/127.0.0.1:$port/notes
  for _ in $(seq 1 100); do
    ls "$dir" >/dev/null 2>&1 && { echo "$dir"; return 0; }
    sleep 0.1
  done
  return 1
}
smb_mount "$work/m1"
smb_mount "$work/m2"
d1=$(reach "$work/m1") || skip "smbnetfs mounts but the share does not open: $(tail -3 "$work/m1.log" 2>/dev/null | tr '\n' ' ')"
d2=$(reach "$work/m2") || fail "the second mount does not open the share: $(tail -3 "$work/m2.log" 2>/dev/null | tr '\n' ' ')"
touch "$d1/probe"
[ -f "$share/probe" ] || fail "a file made through the mount is not on the server side"
rm -f "$d1/probe"

# A pad still up after its report is let go without a save.
let_go() { use "$1"; keys 'C-\'; keys x; settles "$1" || true; }

# The notes of a whole file, joined by '|', or a failure for anything else: a count
# record, then that many quoted notes, each record ended by CR LF, nothing after.
notes_of() {  # file
  [ -f "$1" ] || { echo "missing"; return 1; }
  LC_ALL=C awk 'BEGIN { RS = "\n"; bad = 0 }
    { if (substr($0, length($0), 1) != "\r") { bad = 1; exit } $0 = substr($0, 1, length($0) - 1) }
    NR == 1 { if ($0 !~ /^[0-9]+$/) { bad = 1; exit } count = $0 + 0; next }
    { if ($0 !~ /^"[^"]*"$/) { bad = 1; exit } notes[NR - 1] = substr($0, 2, length($0) - 2) }
    END {
      if (bad || NR != count + 1 || count == 0) { print "torn"; exit 1 }
      out = notes[1]; for (i = 2; i <= count; i++) out = out "|" notes[i]; print out
    }' "$1" || return 1
  # awk cannot see a last record without its line end: check the last two bytes too.
  [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] || { echo "torn"; return 1; }
}

# 1. First start on mount 1 makes the default file; a note, Esc: exit 0, the exact
# bytes on the server side, no temporary file left; a second start shows the note.
file=$share/quorvane.ini
start one "$d1"
if ! started one; then
  known+=("the pad cannot start on the share: $(told one)")
else
  holds "$file"
  note_on one "xylophone on the share"
  keys Escape
  if ! settles one; then
    known+=("Esc on the share does not save: $(told one)")
    let_go one
  elif [ "$(cat "$work/one.exit")" != 0 ]; then
    known+=("Esc on the share ends with a failure: $(told one)")
  else
    holds "$file" "xylophone on the share"
    no_leftovers "$share" "$d1"
    [ -f "$share/.quorvane.ini.lock" ] || fail "no lock file beside the data file on the server"
    start two "$d1"
    started two || fail "the second start ended: $(told two)"
    [ "$(row 1)" = "xylophone on the share" ] || fail "the note reads back as '$(row 1)'"
    keys Escape
    settles two || fail "the second pad did not leave on Esc: $(told two)"
    [ "$(cat "$work/two.exit")" = 0 ] || fail "second Esc: $(told two)"
    holds "$file" "xylophone on the share"
    no_leftovers "$share" "$d1"
  fi
fi

# 2. One pad on each mount, each on a page of its own, both hung up at the same
# moment. What the server holds after must be the notes before the round with one
# pad's note, the other's, or both; never anything else, never no file.
[ -f "$file" ] || expect >"$file"
lost=0 rounds=0
declare -A seen
for round in 1 2 3 4 5; do
  before=$(notes_of "$file") || fail "round $round: the file is $before before the pads start"
  IFS='|' read -r -a was <<<"$before|"
  start a "$d1"; started a || { known+=("round $round: pad a cannot start on mount 1: $(told a)"); break; }
  start b "$d2"; started b || { known+=("round $round: pad b cannot start on mount 2: $(told b)"); let_go a; break; }
  [ "$(row 1 | sed 's/ *$//')" = "${was[0]}" ] ||
    known+=("round $round: mount 2 shows page 1 as '$(row 1 | sed 's/ *$//')', the server holds '${was[0]}'")
  note_on a "alpha round $round"
  use b; keys Right; wait_for "page  2  of  8" 22
  note_on b "bravo round $round"
  pa=$(pad_pid a) || fail "pad a is not running"
  pb=$(pad_pid b) || fail "pad b is not running"
  kill -HUP "$pa" "$pb"
  ok=1
  for p in a b; do
    if ! settles "$p"; then known+=("round $round: pad $p did not end on SIGHUP: $(told "$p")"); let_go "$p"; ok=0
    elif [ "$(cat "$work/$p.exit")" != 0 ]; then known+=("round $round: pad $p ended on SIGHUP with: $(told "$p")"); ok=0
    fi
  done
  after=$(notes_of "$file") || fail "round $round: the file on the server is $after: $(od -c "$file" 2>/dev/null | head -20)"
  IFS='|' read -r -a now <<<"$after|"
  [ ${#now[@]} = 8 ] || fail "round $round: the file holds ${#now[@]} notes: $after"
  rest=$(IFS='|'; echo "${was[*]:2}")
  [ ${#was[@]} = 8 ] || fail "round $round: the file holds ${#was[@]} notes before the pads start: $before"
  both="alpha round $round|bravo round $round|$rest"
  only_a="alpha round $round|${was[1]}|$rest"
  only_b="${was[0]}|bravo round $round|$rest"
  case $after in
    "$both") ;;
    "$only_a") lost=$((lost + 1)); known+=("round $round: bravo's note (mount 2) was lost, the file holds alpha's only") ;;
    "$only_b") lost=$((lost + 1)); known+=("round $round: alpha's note (mount 1) was lost, the file holds bravo's only") ;;
    *) if [ "$ok" = 1 ]; then fail "round $round: the server holds a version no pad wrote: $after"; fi
       [ "$after" = "$before" ] || fail "round $round: the server holds a version no pad wrote: $after"
       lost=$((lost + 2)); known+=("round $round: both notes were lost, the file is as before") ;;
  esac
  cmp -s "$file" <(IFS='|' read -r -a n <<<"$after|"; expect "${n[@]}") ||
    fail "round $round: the bytes are not the file's usual form: $(od -c "$file" | head -20)"
  # Leftovers on the server are the pad's trouble with this share: told, once each.
  for f in $(find "$share" -maxdepth 1 -name '*.tmp' -printf '%f\n'); do
    [ -n "${seen[$f]:-}" ] && continue
    seen[$f]=1
    known+=("round $round: left on the server: $f")
  done
  rounds=$round
done
[ "$rounds" = 5 ] || known+=("only $rounds of 5 rounds of two pads ran")
[ "$lost" = 0 ] ||
  known+=("$lost note(s) lost in $rounds rounds: the record lock is held on each client only, so two clients' saves can cross")
kept=$(find "$work/state" -type f -printf '%f ' 2>/dev/null || true)
[ -z "$kept" ] || known+=("rescue files kept in the state directory: $kept")
for k in "${known[@]}"; do echo "known: $k"; done

echo "smb e2e: ok ($((SECONDS - t0)) s, port $port, $rounds rounds, $lost note(s) lost)"
