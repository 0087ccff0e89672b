# Shared by the scripts that run pads on two clients of one server (after tmux_rig.sh and
# mount_rig.sh): the three workloads. The script sets $work, and
# $share, the directory as the server holds it.

ended_well() {  # name, what
  settles "$1" || fail "$2: pad $1 did not end on Esc: $(told "$1")"
  [ "$(cat "$work/$1.exit")" = 0 ] || fail "$2: pad $1 ended with: $(told "$1")"
}
# The note on `page` of the file, as a quoted record's text.
page_of() {  # file, page
  LC_ALL=C awk -v want="$2" 'NR == want + 1 { sub(/\r$/, ""); gsub(/^"|"$/, ""); print }' "$1"
}

# Two pads, one on each client, saving at the same moment, `rounds` times: a page each,
# both kept every time.
saves_at_once() {  # client 1, client 2, rounds
  local d1=$1 d2=$2 rounds=$3 round
  local file=$share/quorvane.ini
  expect "P1 base" "P2 base" >"$file"
  local lost=()
  for ((round = 1; round <= rounds; round++)); do
    start a "$d1"; started a || fail "round $round: pad a cannot start on client 1: $(told a)"
    start b "$d2"; started b || fail "round $round: pad b cannot start on client 2: $(told b)"
    note_on a "Aone$round"
    use b; keys Right; wait_for "page  2  of  8" 22
    note_on b "Btwo$round"
    # Both Esc keys one right after the other: each pad waits 25 ms to tell Esc from a
    # key's sequence, so both saves run at once.
    tmux -L "${socks[a]}" send-keys -t qv Escape
    tmux -L "${socks[b]}" send-keys -t qv Escape
    ended_well a "round $round"
    ended_well b "round $round"
    [ "$(page_of "$file" 1)" = "Aone$round" ] || lost+=("round $round: page 1 holds '$(page_of "$file" 1)'")
    [ "$(page_of "$file" 2)" = "Btwo$round" ] || lost+=("round $round: page 2 holds '$(page_of "$file" 2)'")
    no_leftovers "$share"
    [ ! -e "$share/.quorvane.ini.held" ] || fail "round $round: a held file is left after both pads ended"
  done
  [ ${#lost[@]} = 0 ] || fail "notes lost in ${#lost[@]} of $rounds rounds: ${lost[*]}"
}

# The server's change a moment before the Esc (a longer note on page 3, so a stale size
# cached by the client would cut the read short) is kept beside the pad's own.
server_change_kept() {  # client
  local file=$share/quorvane.ini
  expect "P1 base" "P2 base" >"$file"
  start c "$1"; started c || fail "pad c cannot start: $(told c)"
  # The client has looked at the file now: its cached size is the short one.
  note_on c "Cnote"
  expect "P1 base" "P2 base" "server side, a change made just now and longer" >"$file.new"
  cat "$file.new" >"$file"  # in place, as a process on the server writes it
  rm -f "$file.new"
  use c; keys Escape
  ended_well c "after the server's change"
  [ "$(page_of "$file" 1)" = Cnote ] || fail "the pad's note is not on page 1: $(od -c "$file" | head)"
  if [ "$(page_of "$file" 3)" != "server side, a change made just now and longer" ]; then
    local kept
    kept=$(grep -rlF "server side, a change made just now" "$share" "$work/state" 2>/dev/null || true)
    [ -n "$kept" ] || fail "the server's change was overwritten and kept nowhere: $(od -c "$file" | head)"
    echo "note: the server's change was kept in $kept, not merged"
  fi
  no_leftovers "$share"
}

# The other client's save a moment before this one's, one that makes the file longer:
# client 1 still holds the file's old attributes, from its start, when it looks.
other_save_kept() {  # client 1, client 2
  local file=$share/quorvane.ini
  expect "P1 base" "P2 base" >"$file"
  start d "$1"; started d || fail "pad d cannot start: $(told d)"
  note_on d "Dnote"
  start e "$2"; started e || fail "pad e cannot start: $(told e)"
  use e; keys Right; keys Right; wait_for "page  3  of  8" 22
  note_on e "Elonger note from the other client and saved first"
  keys Escape
  ended_well e "the other client's save"
  use d; keys Escape
  ended_well d "after the other client's save"
  [ "$(page_of "$file" 1)" = Dnote ] || fail "page 1 holds '$(page_of "$file" 1)', not Dnote"
  [ "$(page_of "$file" 3)" = "Elonger note from the other client and saved first" ] ||
    fail "the other client's note was lost: $(od -c "$file" | head -20)"
  no_leftovers "$share"
}
