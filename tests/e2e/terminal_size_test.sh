#!/usr/bin/env bash
# The pad in terminals of other sizes (tmux): at 80 by 24 the panel and the
# counter show and a failed save's report takes the last row; at 60 by 20 a
# notice stands in for the page, keys still act, and the page comes back
# whole once the terminal is 80 by 25.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
export TERM=xterm-256color

work=$(mktemp -d)
runs=0
sock="qv-size-$$-0"
# A pad that is still running saves on the hang-up: give it a moment first.
cleanup() { tmux -L "$sock" kill-server 2>/dev/null || true; sleep 0.2; rm -rf "$work"; }
trap cleanup EXIT

source "$(dirname "$0")/tmux_rig.sh"
rows() { screen | wc -l; }
cursor() { tmux -L "$sock" display -p -t qv '#{cursor_flag},#{cursor_y},#{cursor_x}'; }
start() {  # columns, rows, locale
  rm -f "$work/exit"
  tmux -L "$sock" kill-server 2>/dev/null || true
  runs=$((runs + 1))
  sock="qv-size-$$-$runs"
  tmux -L "$sock" -f /dev/null new-session -d -s qv -x "$1" -y "$2" \
    "cd '$work' && TERM=xterm-256color LANG=$3 LC_ALL=$3 '$bin'; echo \$? > '$work/exit'; sleep 60"
  tmux -L "$sock" set-option -t qv status off >/dev/null
}
blank() { [ -z "$(row "$1" | tr -d ' ')" ]; }

# 1. 80 by 24: rows 1 to 23 as on 80 by 25, the last row is row 24 while row
# 25 is blank.
start 80 24 C.UTF-8
wait_for "page  1  of  8" 22
[ "$(rows)" = 24 ] || fail "the terminal is not 24 rows"
sep=$(printf '─%.0s' $(seq 1 80))
[ "$(row 17)" = "$sep" ] || fail "row 17 is not the separator"
[ "$(row 19)" = "         Note: Maximum note size is 255 characters (approx. 3 lines)" ] || fail "row 19"
[ "$(row 21)" = "  [<-back]                   [DELETE=erase]                          [next->]" ] || fail "row 21"
[ "$(row 22)" = "$(printf '%63s' '')page  1  of  8" ] || fail "row 22"
for r in 1 2 16 18 20 23; do blank $r || fail "row $r not blank"; done
# Row 25's first-start line shows on the last row.
[ "$(row 24)" = 'Esc: save and leave · Ctrl+\: leave unsaved · F1 or Ctrl+G: keys' ] || fail "row 24: '$(row 24)'"
[ "$(cursor)" = "1,1,0" ] || fail "cursor not at row 2, column 1: $(cursor)"

# A save that fails (the data file has become a directory, which refuses the
# rename even to root): its report on row 25 shows on the last row.
keys -l 'kept in memory'; keys Enter
wait_for "kept in memory" 1
rm "$work/quorvane.ini"
mkdir "$work/quorvane.ini"
keys Escape
wait_for "Error " 24
row 24 | grep -qE '^Error [0-9]+ at pgm-ctr: [0-9]+ .+ · Esc: retry · Ctrl\+\\: leave unsaved *$' ||
  fail "last row is not a report: '$(row 24)'"
[ "$(row 1)" = "kept in memory" ] || fail "the note is gone from the page"
[ "$(row 22)" = "$(printf '%63s' '')page  1  of  8" ] || fail "row 22 after the report"
[ ! -s "$work/exit" ] || fail "the pad ended on a failed save"
report=$(row 24)
# It stays in sight while the pages turn.
keys Right
wait_for "page  2  of  8" 22
[ "$(row 24)" = "$report" ] || fail "the report went with a page turn: '$(row 24)'"
keys 'C-\'; keys x
wait_exit
[ "$(cat "$work/exit")" = 0 ] || fail "break exit status $(cat "$work/exit")"
rmdir "$work/quorvane.ini"

# 2. 60 by 20: the notice, with the sign the locale can show.
for locale in C.UTF-8:× C:x; do
  start 60 20 "${locale%%:*}"
  by=${locale#*:}
  wait_for "quorvane needs 80${by}24; this terminal is 60${by}20"
  [ "$(screen | grep -c '[^ ]')" = 1 ] || fail "more than the notice on a small terminal"
  [ "$(cursor | cut -d, -f1)" = 0 ] || fail "cursor shown with the notice"
  # Keys act while the page cannot be seen: two pages on.
  keys Right; keys Right
  sleep 0.3
  tmux -L "$sock" resize-window -t qv -x 80 -y 25
  wait_for "page  3  of  8" 22
  if [ "$by" = × ]; then [ "$(row 17)" = "$sep" ] || fail "row 17 after the resize"; fi
  screen | grep -qF "quorvane needs" && fail "the notice is still shown"
  [ "$(row 21)" = "  [<-back]                   [DELETE=erase]                          [next->]" ] ||
    fail "row 21 after the resize"
  # Small again, then large: the notice follows the size.
  tmux -L "$sock" resize-window -t qv -x 100 -y 23
  wait_for "this terminal is 100${by}23"
  tmux -L "$sock" resize-window -t qv -x 80 -y 24
  wait_for "page  3  of  8" 22
  keys Escape
  wait_exit
  [ "$(cat "$work/exit")" = 0 ] || fail "Esc exit status $(cat "$work/exit")"
done

echo "terminal size e2e: ok"
