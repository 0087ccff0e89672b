#!/usr/bin/env bash
# The README's conversion recipes, run as written: there and back gives the
# same bytes; the way back writes into the data file, whose links and inode
# stay; and a conversion that fails leaves the data file as it was.
set -euo pipefail
readme="$(dirname "$0")/../../README.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

there=$(grep -m1 '^iconv -f CP437 -t UTF-8 quorvane.ini' "$readme") || fail "no recipe to read"
back=$(grep -m1 '^iconv -f UTF-8 -t CP437 notes.txt' "$readme") || fail "no recipe back"
recipe() { (cd "$work" && bash -c "$1") 2>"$work/err"; }

printf '2\r\n"caf\202 \254"\r\n"x"\r\n' >"$work/original"
cp "$work/original" "$work/quorvane.ini"
ln "$work/quorvane.ini" "$work/other-name"
inode=$(stat -c %i "$work/quorvane.ini")

recipe "$there" || fail "the recipe to read failed: $(cat "$work/err")"
grep -qF 'café ¼' "$work/notes.txt" || fail "notes.txt is not UTF-8: $(od -c "$work/notes.txt")"
recipe "$back" || fail "the recipe back failed: $(cat "$work/err")"
cmp -s "$work/quorvane.ini" "$work/original" || fail "there and back changed the bytes"
[ "$(stat -c %i "$work/quorvane.ini")" = "$inode" ] || fail "the data file is another inode"
[ "$(stat -c %h "$work/quorvane.ini")" = 2 ] || fail "the data file lost its other link"

# An edit the code page cannot hold: the data file keeps its bytes.
printf '2\r\n"caf\303\251 \342\202\254"\r\n"x"\r\n' >"$work/notes.txt"
if recipe "$back"; then fail "a euro sign converted"; fi
cmp -s "$work/quorvane.ini" "$work/original" || fail "a failed conversion changed the data file"
cmp -s "$work/other-name" "$work/original" || fail "a failed conversion changed the other link"

# An edit it can: both names see the new bytes.
printf '2\r\n"th\303\251"\r\n"y"\r\n' >"$work/notes.txt"
recipe "$back" || fail "the recipe back failed: $(cat "$work/err")"
printf '2\r\n"th\202"\r\n"y"\r\n' >"$work/expected"
cmp -s "$work/other-name" "$work/expected" || fail "the edit did not reach the data file"
[ ! -e "$work/notes.new" ] || fail "notes.new left behind after a conversion that succeeded"

echo "README recipes e2e: ok"
