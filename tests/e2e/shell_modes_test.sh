#!/usr/bin/env bash
# The modes that need no terminal, in real runs of the built pad with standard input
# from a pipe or a file: UTF-8 in and out, code page 437 on disk, two adds at once, an
# add while a pad runs in tmux and beside the journal of a killed one, -C through a
# link, and the bash completion loading in a bare bash.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
export TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
work=$(mktemp -d)
sock="qv-shell-$$"
cleanup() {
  for s in "qv-shell-$$" "qv-shell-$$-2" "qv-shell-$$-3"; do tmux -L "$s" kill-server 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/tmux_rig.sh"
d="$work/notes"
mkdir "$d"
q() { (cd "$d" && "$bin" "$@"); }

# 1. One note, é in, 0x82 on disk, é out; then standard input, one note per line.
[ "$(q --add 'café at 9, with Ana')" = 1 ] || fail "--add did not print page 1"
grep -q $'"caf\x82 at 9, with Ana"\r$' "$d/quorvane.ini" || fail "é is not 0x82 on disk"
printf 'call the garage\n\nbuy milk\r\n' | q --add - >"$work/out"
[ "$(cat "$work/out")" = $'2\n3' ] || fail "--add - printed '$(cat "$work/out")'"
[ "$(q -l | grep -i garage)" = $'2\tcall the garage' ] || fail "-l | grep: $(q -l)"
[ "$(q -l | head -1)" = $'1\tcafé at 9, with Ana' ] || fail "é did not come back: $(q -l)"
q --json --list | python3 -c 'import json, sys; n = json.load(sys.stdin); assert n[0]["text"] == "café at 9, with Ana", n' ||
  fail "--json is no JSON of the notes"

# 2. --find as grep counts.
set +e
q --find GARAGE >/dev/null; found=$?
q --find nowhere >/dev/null; none=$?
(cd "$work" && "$bin" --find x >/dev/null 2>&1); missing=$?
q --bogus 2>/dev/null; usage=$?
set -e
[ "$found/$none/$missing/$usage" = 0/1/2/2 ] || fail "statuses find $found, none $none, missing $missing, usage $usage"

# 3. A character without a code, and 257 characters: refused, nothing written.
cp "$d/quorvane.ini" "$work/before"
! q --add 'price: 5 €' 2>"$work/err" || fail "€ was taken"
grep -q "character 10 (U+20AC '€') has no code" "$work/err" || fail "€: $(cat "$work/err")"
! q --add "$(printf '%257s' x)" 2>"$work/err" || fail "257 characters were taken"
cmp -s "$work/before" "$d/quorvane.ini" || fail "a refused note changed the file"

# 4. Ten adds at once: every one kept, each on a page of its own.
for i in $(seq 1 10); do q --add "at once $i" >"$work/page.$i" & done
wait
for i in $(seq 1 10); do
  grep -q "\"at once $i\"" "$d/quorvane.ini" || fail "add $i of ten at once was lost"
done
[ "$(sort -u "$work"/page.* | wc -l)" = 10 ] || fail "adds at once shared a page: $(cat "$work"/page.*)"

# 5. --pages up, and down past a note refused.
q --pages 40 >/dev/null
[ "$(head -1 "$d/quorvane.ini")" = $'40\r' ] || fail "--pages 40 left count $(head -1 "$d/quorvane.ini")"
! q --pages 2 2>"$work/err" || fail "--pages 2 dropped notes"
grep -q "page 3 holds a note" "$work/err" || fail "--pages 2: $(cat "$work/err")"

# 6. -C through a link: the same file, named from where the shell is.
ln -s "$d" "$work/link"
[ "$(cd / && "$bin" -C "$work/link" -l | wc -l)" = "$(q -l | wc -l)" ] || fail "-C through a link"
(cd "$work" && "$bin" -C link/ --add "via the link") >/dev/null
grep -q '"via the link"' "$d/quorvane.ini" || fail "-C link/ --add"
mkdir "$work/empty"
! "$bin" -C "$work/empty" -l 2>"$work/err" || fail "-l on no file succeeded"
grep -qF "$work/empty/quorvane.ini does not exist" "$work/err" || fail "-C missing: $(cat "$work/err")"
[ "$(ls -A "$work/empty")" = .quorvane.ini.lock ] || fail "-l on no file made $(ls -A "$work/empty")"

# 7. A pad runs in tmux: an add meanwhile, and both notes are saved at its Esc.
e="$work/live"
mkdir "$e"
tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
  "cd '$e' && '$bin'; echo \$? > '$work/exit'; sleep 60"
tmux -L "$sock" set-option -t qv status off >/dev/null
wait_for "page  1  of" 22
keys -l "typed in the pad"; keys Enter; wait_for "typed in the pad" 1
page=$(cd "$e" && "$bin" --add "added from the shell")
[ "$page" = 9 ] || fail "beside a pad with a stored note the add took page $page, not 9"
keys Escape
wait_exit
grep -q '"typed in the pad"' "$e/quorvane.ini" || fail "the pad's note was lost"
grep -q '"added from the shell"' "$e/quorvane.ini" || fail "the added note was lost at the pad's Esc"

# 8. Beside the journal of a killed pad: past the count, and the next start brings the
# journal's note back.
rm -f "$work/exit"
tmux -L "$sock" kill-server 2>/dev/null || true
sock="qv-shell-$$-2"
# The shell waits for the pad, so the pad killed is reaped and gone, not a zombie.
tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
  "cd '$e' && exec 3<&0 && { '$bin' <&3 & echo \$! > '$work/pid'; wait; sleep 60; }"
tmux -L "$sock" set-option -t qv status off >/dev/null
wait_for "page  1  of  9" 22
keys Right; keys Right; wait_for "page  3  of" 22
keys -l "killed before Esc"; keys Enter; wait_for "killed before Esc" 1
kill -9 "$(cat "$work/pid")"
wait_for "Killed"
tmux -L "$sock" kill-server 2>/dev/null || true
sock="qv-shell-$$-3"
(cd "$e" && "$bin" -l) 2>"$work/err" >/dev/null
grep -q "1 note stored by a pad and not yet saved" "$work/err" || fail "-l: $(cat "$work/err")"
[ "$(cd "$e" && "$bin" --add 'beside the journal')" = 10 ] || fail "the add beside a journal"
tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
  "cd '$e' && '$bin'; echo \$? > '$work/exit'; sleep 60"
tmux -L "$sock" set-option -t qv status off >/dev/null
wait_for "page  1  of  10" 22
keys Right; keys Right; wait_for "killed before Esc" 1
keys Escape
wait_exit
grep -q '"killed before Esc"' "$e/quorvane.ini" || fail "the journal's note did not come back"
grep -q '"beside the journal"' "$e/quorvane.ini" || fail "the add beside the journal was lost"

# 9. The bash completion loads in a bash without any start file or package.
comp="$src/packaging/completion/quorvane.bash"
[ "$(head -c 2 "$comp")" != '#!' ] || fail "the completion starts with #!"
got=$(bash --norc --noprofile -c "source '$comp' && complete -p quorvane")
[ "$got" = "complete -F _quorvane quorvane" ] || fail "complete -p quorvane: $got"
got=$(bash --norc --noprofile -c "source '$comp'; COMP_WORDS=(quorvane --pa); COMP_CWORD=1; _quorvane; echo \"\${COMPREPLY[*]}\"")
[ "$got" = "--page --pages" ] || fail "completing --pa gave '$got'"
got=$(cd "$work" && bash --norc --noprofile -c "source '$comp'; COMP_WORDS=(quorvane -C em); COMP_CWORD=2; _quorvane; echo \"\${COMPREPLY[*]}\"")
[ "$got" = "empty" ] || fail "completing -C em gave '$got'"
if command -v zsh >/dev/null; then
  zsh -n "$src/packaging/completion/_quorvane" || fail "the zsh completion does not parse"
fi

echo "shell modes e2e: ok"
