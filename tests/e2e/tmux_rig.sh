# Shared by the tmux scripts: reading the pane and waiting on it. The script that
# sources this sets $sock (its tmux server) and $work (its scratch directory, where
# the pad's exit status lands in $work/exit).

fail() { echo "FAIL: $*"; echo "--- screen:"; screen || true; exit 1; }
screen() { tmux -L "$sock" capture-pane -p -t qv; }
row() { screen | sed -n "${1}p"; }
keys() { tmux -L "$sock" send-keys -t qv "$@"; }
wait_for() {  # text, on row (optional)
  for _ in $(seq 1 400); do
    if [ -n "${2:-}" ]; then row "$2" | grep -qF -- "$1" && return 0
    else screen | grep -qF -- "$1" && return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for '$1'"
}
wait_gone() {  # text, on row
  for _ in $(seq 1 400); do
    row "$2" | grep -qF -- "$1" || return 0
    sleep 0.05
  done
  fail "timed out waiting for '$1' to leave row $2"
}
wait_exit() {
  for _ in $(seq 1 400); do [ -s "$work/exit" ] && return 0; sleep 0.05; done
  fail "the pad did not end"
}
