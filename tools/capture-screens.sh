#!/usr/bin/env bash
# Captures the pad's start screen and a page with a note from a real terminal
# (tmux, 80 by 25) and writes them into README.md between the markers, so the
# pictures there stay true. Usage: tools/capture-screens.sh [build/quorvane]
set -euo pipefail
export TERM=xterm-256color  # tmux refuses a dumb or missing terminal type
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/quorvane}")
work=$(mktemp -d)
sock="qv-capture-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

capture() { tmux -L "$sock" capture-pane -p -t qv | sed -e 's/[[:space:]]*$//'; }
wait_for() {
  for _ in $(seq 1 100); do capture | grep -qF -- "$1" && return 0; sleep 0.05; done
  echo "timed out waiting for $1" >&2; exit 1
}

tmux -L "$sock" -f /dev/null new-session -d -s qv -x 80 -y 25 \
  "cd '$work' && TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin'; sleep 30"
tmux -L "$sock" set-option -t qv status off >/dev/null
wait_for "page  1  of  8"
start=$(capture)
tmux -L "$sock" send-keys -t qv -l 'Buy milk and bread; call the garage about the brakes before Friday noon.'
tmux -L "$sock" send-keys -t qv Enter
wait_for "Buy milk"
tmux -L "$sock" send-keys -t qv Right
wait_for "page  2  of  8"
tmux -L "$sock" send-keys -t qv Left
wait_for "page  1  of  8"
note=$(capture)
tmux -L "$sock" send-keys -t qv 'C-\' x

block() { printf '```text\n%s\n```\n' "$1"; }
python3 - "$(block "$start")" "$(block "$note")" <<'PY'
import re, sys
start, note = sys.argv[1], sys.argv[2]
text = open("README.md", encoding="utf-8").read()
def put(text, name, body):
    pattern = re.compile(r"(<!-- %s -->\n).*?(<!-- /%s -->)" % (name, name), re.S)
    return pattern.sub(lambda m: m.group(1) + body.rstrip("\n") + "\n" + m.group(2), text)
text = put(text, "screen:start", start)
text = put(text, "screen:note", note)
open("README.md", "w", encoding="utf-8").write(text)
PY
echo "README.md screens updated"
