# Shared by the scripts that run pads on mounts, after tmux_rig.sh. The script sets
# $work, $bin, $rig (the name its tmux servers start with), $runs (0) and servers=().
# Each pad has its own tmux server; `use NAME` points the tmux rig at it. Its exit
# status lands in $work/NAME.exit, its standard error in $work/NAME.err, and what it
# keeps in a state directory stays in $work/state. The shell leaves the directory once
# the pad ends, so only a running pad can keep a mount busy.

declare -A socks
use() { sock=${socks[$1]}; }
start() {  # name, directory
  rm -f "$work/$1.exit" "$work/$1.err"
  runs=$((runs + 1))
  socks[$1]="$rig-$$-$runs"
  servers+=("${socks[$1]}")
  use "$1"
  tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
    "cd '$2' && XDG_STATE_HOME='$work/state' TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin' 2>'$work/$1.err'; echo \$? > '$work/$1.exit'; cd /; sleep 60"
  tmux -L "$sock" set-option -t qv status off >/dev/null
}
started() {  # name: the first page is up, or the pad has already ended
  use "$1"
  # Up to 30 s: a FUSE driver of a disk format can be slow to open the file.
  for _ in $(seq 1 600); do
    row 22 | grep -qF "page  1  of" && return 0
    [ -s "$work/$1.exit" ] && return 1
    sleep 0.05
  done
  fail "pad $1 neither showed its page nor ended"
}
# The pad ended (0), or it is still up after a while with a report on row 25 (1).
settles() {  # name
  use "$1"
  for _ in $(seq 1 300); do
    [ -s "$work/$1.exit" ] && return 0
    sleep 0.05
  done
  return 1
}
# What a pad that failed shows and leaves, for the report ($share: the server's side).
told() {  # name
  use "$1"
  printf 'exit %s; row 25: "%s"; stderr: "%s"; on the server: %s' \
    "$(cat "$work/$1.exit" 2>/dev/null || echo none)" "$(row 25 | sed 's/ *$//')" \
    "$(tr '\n' ' ' <"$work/$1.err" 2>/dev/null)" "$(ls -A "$share" | tr '\n' ' ')"
}
pad_pid() { use "$1"; pgrep -P "$(tmux -L "$sock" display -p -t qv '#{pane_pid}')" -x quorvane; }
note_on() {  # name, note: typed and stored on the page shown, and back on row 1
  use "$1"; keys -l "$2"; keys Enter; wait_for "$2" 1
  [ "$(row 1)" = "$2" ] || fail "pad $1 shows '$(row 1)' for '$2'"
}
# At the end: every pad's server goes (a pad still running saves on the hang-up) before
# the mounts do.
stop_pads() {
  local s
  for s in "${servers[@]}"; do
    tmux -L "$s" kill-server 2>/dev/null || true
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$s"
  done
}
# At the end, after the pads: every mount in mounts=() taken off, and a failure said
# for one that was busy or is left behind.
end_mounts() {
  local m status=0
  for m in "${mounts[@]}"; do
    unmount "$m" || { echo "FAIL: $m was busy at the end"; status=1; }
  done
  if mount | grep -qF " $work/"; then
    echo "FAIL: a mount is left behind:"; mount | grep -F " $work/"; status=1
    for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
  fi
  return "$status"
}
# Only once nothing is mounted, so the removal never reaches through a mount.
remove_work() { mount | grep -qF " $work/" || rm -rf "$work"; }
# A mount taken off (FUSE's way first, where it is there, then the kernel's); one
# something still holds is detached, so no mount outlives the test, and the call fails.
unmount() {  # mount point
  for _ in $(seq 1 40); do
    if command -v fusermount >/dev/null && fusermount -u "$1" 2>/dev/null; then return 0; fi
    umount "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  umount -l "$1" 2>/dev/null || true
  return 1
}

# The file of eight notes with these in the first places, CR LF after each record.
expect() {
  local n
  printf '8\r\n'
  for n in "$@"; do printf '"%s"\r\n' "$n"; done
  for ((n = $#; n < 8; n++)); do printf '""\r\n'; done
}
holds() {  # file, notes...
  local file=$1; shift
  cmp -s "$file" <(expect "$@") ||
    fail "${name:+$name: }$file holds $(od -c "$file" | head -20), not the notes $*"
}
no_leftovers() {  # directories
  local found
  found=$(find "$@" -maxdepth 1 \( -name '*.tmp' -o -name '.fuse_hidden*' \) -printf '%p\n')
  [ -z "$found" ] || fail "left beside the file: $found"
}
