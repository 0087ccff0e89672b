#!/usr/bin/env bash
# Drives the built pad in a real terminal (tmux, 80 by 25): the start screen
# cell for cell, paging, typing a UTF-8 character, Ctrl+\, Esc and the
# terminal handed back.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
# tmux itself refuses to start under a dumb or missing terminal type.
export TERM=xterm-256color

work=$(mktemp -d)
runs=0
sock="qv-e2e-$$-0"
cleanup() { tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

source "$(dirname "$0")/tmux_rig.sh"
cursor() { tmux -L "$sock" display -p -t qv '#{cursor_y},#{cursor_x}'; }
start() {
  rm -f "$work/exit"
  tmux -L "$sock" kill-server 2>/dev/null || true
  # A fresh server each time: a client can reach a server that is still shutting down.
  runs=$((runs + 1))
  sock="qv-e2e-$$-$runs"
  tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
    "cd '$work' && ${before:-true} && TERM=${term:-xterm-256color} LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin'; echo \$? > '$work/exit'; sleep 60"
  tmux -L "$sock" set-option -t qv status off >/dev/null
  [ "${1:-}" = no-page ] || wait_for "page  1  of" 22
}

{ printf '8\r\n'; for _ in 1 2 3 4 5 6 7 8; do printf '""\r\n'; done; } > "$work/default"
same() { cmp -s "$1" "$2"; }

# 1. Start on a missing file: the default file is there before any key.
start
same "$work/quorvane.ini" "$work/default" || fail "the default file is not the 35-byte file"
[ "$(stat -c %s "$work/quorvane.ini")" = 35 ] || fail "default file size"

sep=$(printf '─%.0s' $(seq 1 80))
[ "$(row 17)" = "$sep" ] || fail "row 17 is not the separator"
[ "$(row 19)" = "         Note: Maximum note size is 255 characters (approx. 3 lines)" ] || fail "row 19"
[ "$(row 21)" = "  [<-back]                   [DELETE=erase]                          [next->]" ] || fail "row 21"
[ "$(row 22)" = "$(printf '%63s' '')page  1  of  8" ] || fail "row 22"
for r in 1 2 16 18 20 23 24; do [ -z "$(row $r | tr -d ' ')" ] || fail "row $r not blank"; done
[ "$(cursor)" = "1,0" ] || fail "cursor not at row 2, column 1: $(cursor)"
# A first start says the keys once, on row 25.
[ "$(row 25)" = 'Esc: save and leave · Ctrl+\: leave unsaved · F1 or Ctrl+G: keys' ] || fail "row 25: '$(row 25)'"

# 2. Paging wraps both ways.
keys Left;  wait_for "page  8  of  8" 22
keys Right; wait_for "page  1  of  8" 22
keys Right; wait_for "page  2  of  8" 22
keys Left;  wait_for "page  1  of  8" 22

# 2b. Ctrl and Alt with the arrows and Delete, as xterm and rxvt send them (and
# Alt as an ESC in front), turn no page, erase nothing and never act as Esc.
keys -l 'kept'; keys Enter; wait_for "kept" 1
for k in C-Left C-Right M-Left M-Right C-DC M-DC; do keys "$k"; done
for hex in '1b 1b 5b 44' '1b 1b 5b 43' '1b 4f 64' '1b 4f 63' '1b 5b 33 5e' '1b 1b 5b 33 7e'; do
  # shellcheck disable=SC2086
  tmux -L "$sock" send-keys -t qv -H $hex
done
keys Up  # a key of its own after them, so all of them have been read
sleep 0.3
[ ! -s "$work/exit" ] || fail "a modified key left the pad"
[ "$(row 1)" = "kept" ] || fail "a modified key erased the note: '$(row 1)'"
[ "$(row 22)" = "$(printf '%63s' '')page  1  of  8" ] || fail "a modified key turned the page"
# While typing they are keys without a character: code 0, no character taken back.
keys -l 'ab'; keys C-Left M-Left; tmux -L "$sock" send-keys -t qv -H 1b 1b 5b 44; keys -l 'c'; keys Enter
wait_for "c" 1
[ "$(row 1)" = "ab   c" ] || fail "typed with modified Left: '$(row 1)'"
keys Delete
for _ in $(seq 1 100); do [ -z "$(row 1)" ] && break; sleep 0.05; done

# 2c. F1 and Ctrl+G show the keys over the page; the next key puts the page back
# and acts on it. The keypad's Enter ends typing.
[ -z "$(row 25 | tr -d ' ')" ] || fail "the first start's keys still on row 25: '$(row 25)'"
was=$(cursor)
for ask in F1 C-g; do
  keys "$ask"; wait_for "Keys" 1
  [ "$(row 16)" = "the next key acts as on the page: Esc saves and leaves" ] || fail "$ask: row 16 '$(row 16)'"
  [ "$(row 22)" = "$(printf '%63s' '')page  1  of  8" ] || fail "$ask: the panel went"
  keys Up; wait_gone "Keys" 1
  [ -z "$(row 1)" ] || fail "$ask: row 1 after the keys: '$(row 1)'"
  [ "$(cursor)" = "$was" ] || fail "$ask: cursor not put back: $(cursor), was $was"
done
keys F1; wait_for "Keys" 1
keys Right; wait_for "page  2  of  8" 22
[ -z "$(row 1)" ] || fail "the key after F1 did not act on the page: '$(row 1)'"
keys -l 'kp'; keys KPEnter
wait_for "page  2  of  8" 22
for _ in $(seq 1 100); do [ "$(row 1)" = "kp" ] && break; sleep 0.05; done
[ "$(row 1)" = "kp" ] || fail "keypad Enter did not end typing: row 1 '$(row 1)', row 2 '$(row 2)'"
keys Delete; wait_gone "kp" 1
keys Left; wait_for "page  1  of  8" 22

# 3. A typed note with a UTF-8 character lands as its code page 437 code.
keys -l 'Caf'; keys -l 'é'; keys -l ', dropped'; keys Enter
# The echo shows the whole line until Enter is read: wait for the page drawn again.
for _ in $(seq 1 200); do [ "$(row 1)" = "Café" ] && break; sleep 0.05; done
[ "$(row 1)" = "Café" ] || fail "typed note shown as '$(row 1)'"
[ "$(row 25)" = 'not stored: ", dropped" (a note ends at its first comma)' ] || fail "row 25: '$(row 25)'"
# A first key above 127 starts no note, and row 25 says which keys do.
keys -l 'É'
wait_for "É starts no note: a note starts with a key such as a letter without accent" 25
[ "$(row 1)" = "Café" ] || fail "É changed the page: '$(row 1)'"

# 3b. The two bytes of an é 150 ms apart, as over a slow link, are still an é.
keys Right; wait_for "page  2  of  8" 22
keys -l 'x'
tmux -L "$sock" send-keys -t qv -H c3; sleep 0.15; tmux -L "$sock" send-keys -t qv -H a9
keys -l 'y'; keys Enter
wait_for "y" 1
[ "$(row 1)" = "xéy" ] || fail "a slow é typed as '$(row 1)'"
keys Left; wait_for "page  1  of  8" 22

# 4. Ctrl+\ then a key: ends without saving, status 0.
keys 'C-\'
keys Right
wait_exit
[ "$(cat "$work/exit")" = 0 ] || fail "break exit status $(cat "$work/exit")"
same "$work/quorvane.ini" "$work/default" || fail "break saved the notes"
[ "$(tmux -L "$sock" display -p -t qv '#{alternate_on}')" = 0 ] || fail "alternate screen left on"

# 4b. A failed save (the data file has become a directory) stays on row 25 through
# page turns and Delete, and Ctrl+\ pressed twice leaves at once, unsaved.
start
keys -l 'kept'; keys Enter
wait_for "kept" 1
rm "$work/quorvane.ini"; mkdir "$work/quorvane.ini"
keys Escape
wait_for "Error " 25
report=$(row 25)
[[ "$report" == *" · Esc: retry · Ctrl+\: leave unsaved"* ]] || fail "row 25: '$report'"
keys Right; wait_for "page  2  of  8" 22
[ "$(row 25)" = "$report" ] || fail "the report went with a page turn: '$(row 25)'"
keys Left; wait_for "page  1  of  8" 22
# The page drawn after Delete is seen first: a break waiting when the pad draws acts
# then, as at a key.
keys Delete; wait_gone "kept" 1
[ "$(row 25)" = "$report" ] || fail "the report went with Delete: '$(row 25)'"
keys 'C-\'; sleep 0.3
[ ! -s "$work/exit" ] || fail "one break left without a key"
keys 'C-\'
wait_exit
[ "$(cat "$work/exit")" = 0 ] || fail "double break exit status $(cat "$work/exit")"
rmdir "$work/quorvane.ini"

# 5. Type again and leave with Esc: the exact bytes are written.
start
keys -l 'Caf'; keys -l 'é'; keys Enter
wait_for "Café" 1
keys Right; keys -l 'x'; keys Enter; wait_for "x" 1
keys Escape
wait_exit
[ "$(cat "$work/exit")" = 0 ] || fail "Esc exit status"
{ printf '8\r\n"Caf\202"\r\n"x"\r\n'; for _ in 1 2 3 4 5 6; do printf '""\r\n'; done; } > "$work/expected"
same "$work/quorvane.ini" "$work/expected" || fail "saved bytes: $(od -c "$work/quorvane.ini")"
[ "$(tmux -L "$sock" display -p -t qv '#{alternate_on}')" = 0 ] || fail "alternate screen left on after Esc"
[ "$(tmux -L "$sock" display -p -t qv '#{cursor_flag}')" = 1 ] || fail "cursor hidden after exit"

# 5b. A bracketed paste is one note, its lines joined by a blank, not keys that each
# replace the last; one the typing rules cut (at its first comma) goes whole to the
# history in the state directory, and Ctrl+Z brings it back.
rm -f "$work/quorvane.ini"
before="export XDG_STATE_HOME='$work/state'" start
tmux -L "$sock" set-buffer -- "shopping list
milk
bread
"
tmux -L "$sock" paste-buffer -p -t qv; keys Enter
wait_for "shopping list milk bread" 1
[ "$(row 1)" = "shopping list milk bread" ] || fail "a pasted list stored as '$(row 1)'"
keys Right; wait_for "page  2  of  8" 22
tmux -L "$sock" set-buffer -- "milk, bread
eggs"
tmux -L "$sock" paste-buffer -p -t qv; keys Enter
# What the comma left out first, as for a typed note; F5, which does nothing, brings
# the next line.
wait_for 'not stored: ", bread eggs"' 25
keys F5; wait_for "of 16 pasted characters stored" 25
[ "$(row 1)" = "milk" ] || fail "a pasted line with commas stored as '$(row 1)'"
[ "$(row 25)" = "page 2: 4 of 16 pasted characters stored; Ctrl+Z shows it whole" ] ||
  fail "row 25 after a cut paste: '$(row 25)'"
keys C-z; wait_for "milk, bread eggs" 1
[[ "$(row 25)" == "page 2: text from "*"(pasted, more than was stored)"* ]] || fail "row 25 of the walk: '$(row 25)'"
keys Escape
wait_exit
{ printf '8\r\n"shopping list milk bread"\r\n"milk, bread eggs"\r\n'; for _ in 1 2 3 4 5 6; do printf '""\r\n'; done; } > "$work/expected"
same "$work/quorvane.ini" "$work/expected" || fail "the paste brought back was not saved whole: $(od -c "$work/quorvane.ini")"
rm -rf "$work/state" "$work/quorvane.ini"

# 5c. A note erased by Delete, the pad then killed with SIGKILL: the next start brings
# the erasure back from the journal, and Ctrl+Z the erased text.
printf '2\r\n"Important: door code 4711"\r\n""\r\n' > "$work/quorvane.ini"
before="export XDG_STATE_HOME='$work/state'" start
keys DC; wait_gone "Important" 1
shell=$(tmux -L "$sock" display -p -t qv '#{pane_pid}')
pad=$(pgrep -P "$shell" -x quorvane) || fail "no pad process under the pane's shell"
kill -9 "$pad"
wait_exit
before="export XDG_STATE_HOME='$work/state'" start
[ -z "$(row 1 | tr -d ' ')" ] || fail "the erasure did not come back: '$(row 1)'"
keys C-z; wait_for "Important: door code 4711" 1
[[ "$(row 25)" == "page 1: text from "*"(erased by Delete)"* ]] || fail "row 25 of the walk after a kill: '$(row 25)'"
keys Escape
wait_exit
printf '2\r\n"Important: door code 4711"\r\n""\r\n' > "$work/expected"
same "$work/quorvane.ini" "$work/expected" || fail "the erased note was not saved back: $(od -c "$work/quorvane.ini")"
rm -rf "$work/state" "$work/quorvane.ini"

# 6. A short file is completed before the first page.
start_with() { printf "$1" > "$work/quorvane.ini"; start; }
start_with '3\r\n"a"\r\n'
[ "$(row 1)" = "a" ] || fail "short file note 1"
printf '3\r\n"a"\r\n""\r\n""\r\n' > "$work/expected"
same "$work/quorvane.ini" "$work/expected" || fail "short file not completed: $(od -c "$work/quorvane.ini")"
keys 'C-\'; keys x; wait_exit

# 6b. Notes without a count: the default file takes their place, the first page
# says so until a key, and standard error names the backup once the terminal is back.
rm -f "$work/quorvane.bak"
start_with '"Buy milk"\r\n"Call mum"\r\n'
[ "$(row 25)" = "quorvane.ini could not be read as notes; now 8 empty notes, old in quorvane.bak" ] ||
  fail "row 25 of a replaced file: '$(row 25)'"
same "$work/quorvane.ini" "$work/default" || fail "not replaced by the default file"
printf '"Buy milk"\r\n"Call mum"\r\n' > "$work/expected"
same "$work/quorvane.bak" "$work/expected" || fail "the notes are not in quorvane.bak"
keys Right; wait_for "page  2  of  8" 22
[ -z "$(row 25 | tr -d ' ')" ] || fail "the report stayed after a key: '$(row 25)'"
keys Escape
wait_exit
joined=$(tmux -L "$sock" capture-pane -p -J -t qv)
[[ "$joined" == *"quorvane: quorvane.ini could not be read as notes (it has no usable note count); it now holds eight empty notes, and its bytes are kept in quorvane.bak"* ]] ||
  fail "standard error does not name the backup"
[ "$(tmux -L "$sock" display -p -t qv '#{alternate_on}')" = 0 ] || fail "alternate screen left on"
rm -f "$work/quorvane.bak"

# 6c. Under a file size limit (ulimit -f, 1 KB) a save of more fails as a file too
# large; the pad goes on, as it would for a full disk.
{ printf '30\r\n'; for i in $(seq 1 30); do printf '"%060d"\r\n' "$i"; done; } > "$work/big"
cp "$work/big" "$work/quorvane.ini"
before='ulimit -f 1' start
keys -l 'changed'; keys Enter
wait_for "changed" 1
keys Escape
wait_for "Error " 25
[ "$(row 25)" = "Error 61 at pgm-ctr: 72 file too large · Esc: retry · Ctrl+\: leave unsaved" ] ||
  fail "row 25 under a size limit: '$(row 25)'"
[ ! -s "$work/exit" ] || fail "the size limit ended the pad"
same "$work/quorvane.ini" "$work/big" || fail "the data file changed"
keys 'C-\'; sleep 0.3; keys 'C-\'
wait_exit
[ "$(cat "$work/exit")" = 0 ] || fail "exit status $(cat "$work/exit") under a size limit"
rm -f "$work/quorvane.ini"

# 6d. A terminal without an alternate screen keeps the last page after the pad
# ends, the cursor on its bottom row; a failed save's report is gone from it once
# a save went through.
for t in linux vt100; do
  rm -f "$work/quorvane.ini"
  term=$t start
  keys -l 'kept'; keys Enter
  wait_for "kept" 1
  rm "$work/quorvane.ini"; mkdir "$work/quorvane.ini"
  keys Escape
  wait_for "Error " 25
  rmdir "$work/quorvane.ini"
  keys Escape
  wait_exit
  [ "$(cat "$work/exit")" = 0 ] || fail "TERM=$t exit status $(cat "$work/exit")"
  [ "$(row 1)" = "kept" ] || fail "TERM=$t: the last page is not kept: '$(row 1)'"
  [ "$(row 22)" = "$(printf '%63s' '')page  1  of  8" ] || fail "TERM=$t: row 22 after the end"
  [ -z "$(row 25 | tr -d ' ')" ] || fail "TERM=$t: row 25 after a save went through: '$(row 25)'"
  [ "$(tmux -L "$sock" display -p -t qv '#{cursor_y}')" = 24 ] || fail "TERM=$t: cursor not on the bottom row"
done
rm -f "$work/quorvane.ini"

# 7. SIGTERM saves what was typed, even mid-note; SIGQUIT restores the terminal.
pad_pid() { pgrep -P "$(tmux -L "$sock" display -p -t qv '#{pane_pid}')" -x quorvane; }
rm -f "$work/quorvane.ini"
start
keys -l 'half typed'
wait_for "half typed" 2
kill -TERM "$(pad_pid)"
wait_exit
[ "$(cat "$work/exit")" = 0 ] || fail "SIGTERM exit status $(cat "$work/exit")"
{ printf '8\r\n"half typed"\r\n'; for _ in 1 2 3 4 5 6 7; do printf '""\r\n'; done; } > "$work/expected"
same "$work/quorvane.ini" "$work/expected" || fail "SIGTERM did not save: $(od -c "$work/quorvane.ini")"
[ "$(tmux -L "$sock" display -p -t qv '#{alternate_on}')" = 0 ] || fail "alternate screen on after SIGTERM"

start
kill -QUIT "$(pad_pid)"
wait_exit
[ "$(cat "$work/exit")" = 131 ] || fail "SIGQUIT exit status $(cat "$work/exit")"
[ "$(tmux -L "$sock" display -p -t qv '#{alternate_on}')" = 0 ] || fail "alternate screen on after SIGQUIT"
[ "$(tmux -L "$sock" display -p -t qv '#{cursor_flag}')" = 1 ] || fail "cursor hidden after SIGQUIT"

# SIGUSR1 has no use here, and ends the pad as it would any program: the
# terminal comes back first.
start
kill -USR1 "$(pad_pid)"
wait_exit
[ "$(cat "$work/exit")" = 138 ] || fail "SIGUSR1 exit status $(cat "$work/exit")"
[ "$(tmux -L "$sock" display -p -t qv '#{alternate_on}')" = 0 ] || fail "alternate screen on after SIGUSR1"

# 8. A fatal report tells the shell what failed on which file, and why.
rm -f "$work/quorvane.ini"; mkdir "$work/quorvane.ini"
start no-page
wait_exit
[ "$(cat "$work/exit")" = 1 ] || fail "fatal report exit status $(cat "$work/exit")"
wait_for "quorvane: quorvane.ini is a directory, not a regular file (Error 75 at pgm-ctr:"
rmdir "$work/quorvane.ini"

# 9. Outside the terminal it refuses to start, with status 1.
set +e
"$bin" </dev/null >/dev/null 2>"$work/err"; status=$?
set -e
[ "$status" = 1 ] || fail "status $status without a terminal"
[ -s "$work/err" ] || fail "no message without a terminal"

echo "terminal e2e: ok"
