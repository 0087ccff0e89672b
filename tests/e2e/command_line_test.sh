#!/usr/bin/env bash
# The command line, run without a terminal: what each one prints, where, its
# exit status, and that none of them touches the current directory but for the lock
# file a look at the notes takes.
set -euo pipefail
bin=$(realpath "${1:-build/quorvane}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/cwd"

failed=0
# arguments @ status @ text at the start of standard output @ in standard error
while IFS='@' read -r args status out err; do
  [ -z "$args$status" ] && continue
  read -r -a argv <<<"$args"
  set +e
  (cd "$work/cwd" && "$bin" "${argv[@]}" </dev/null >"$work/out" 2>"$work/err")
  got=$?
  set -e
  problem=""
  [ "$got" = "$status" ] || problem+=" status $got, not $status;"
  if [ -n "$out" ]; then head -c "${#out}" "$work/out" | grep -qxF -- "$out" || problem+=" stdout;"
  else [ ! -s "$work/out" ] || problem+=" stdout not empty;"; fi
  if [ -n "$err" ]; then grep -qF -- "$err" "$work/err" || problem+=" stderr;"
  else [ ! -s "$work/err" ] || problem+=" stderr not empty;"; fi
  left=$(ls -A "$work/cwd" | grep -vxF .quorvane.ini.lock || true)
  [ -z "$left" ] || problem+=" left files: $left;"
  rm -rf "$work/cwd" && mkdir "$work/cwd"
  if [ -n "$problem" ]; then
    failed=1
    echo "FAIL: quorvane ${args:-(nothing)}:$problem"
    echo "--- stdout:"; cat "$work/out"; echo "--- stderr:"; cat "$work/err"
  fi
done <<'CASES'
--help@0@Usage: quorvane [-C DIR] [-l [--all] [--json] | --find WORD... [--json]@
-h@0@Usage: quorvane@
--version@0@quorvane 1.@
-V@0@quorvane 1.@
--version --help@0@quorvane 1.@
--help --version@0@Usage: quorvane@
-hV@0@Usage: quorvane@
--bogus@2@@quorvane: unknown option '--bogus'
notes.ini@2@@quorvane: unknown argument 'notes.ini': the pad keeps its notes in quorvane.ini in the current directory; see --help
--help notes.ini@2@@Usage: quorvane [-C DIR]
-@2@@unknown argument '-'
--help=all@2@@option '--help' takes no argument
--add@2@@option '--add' needs an argument
--find@2@@option '--find' needs at least one word
--pages 0@2@@needs a number from 1 to 32766, not '0'
-l --add x@2@@options '--list' and '--add' cannot go together
--page 3@2@@option '--page' goes with '--add' only
-l@1@@quorvane.ini does not exist
--find x@2@@quorvane.ini does not exist
-C /nonexistent -l@1@@cannot change to directory '/nonexistent'
@1@@standard input is not a terminal
--@1@@standard input is not a terminal
CASES

# A help or version that cannot be written is a failure, said on standard error:
# a full device, a closed standard output, a pipe whose reader has gone (a FIFO
# opened for both, then left with a writer only).
for option in --help --version; do
  while IFS='@' read -r how reason; do
    set +e
    case "$how" in
      full) "$bin" "$option" >/dev/full 2>"$work/err" ;;
      closed) "$bin" "$option" >&- 2>"$work/err" ;;
      pipe)
        mkfifo "$work/fifo"
        exec 3<>"$work/fifo" 4>"$work/fifo" 3<&-
        "$bin" "$option" >&4 2>"$work/err"
        ;;
    esac
    got=$?
    set -e
    if [ "$how" = pipe ]; then exec 4>&-; rm "$work/fifo"; fi
    if [ "$got" != 1 ] || ! grep -qxF "quorvane: cannot write to standard output: $reason" "$work/err"; then
      failed=1
      echo "FAIL: quorvane $option to a $how output: status $got, stderr: $(cat "$work/err")"
    fi
  done <<'OUTPUTS'
full@No space left on device
closed@Bad file descriptor
pipe@Broken pipe
OUTPUTS
done

# The help says every exit status.
"$bin" --help >"$work/help"
for status in 0 1 2 128+n; do
  awk '{ print $1 }' "$work/help" | grep -qxF -- "$status" || { failed=1; echo "FAIL: --help does not list status '$status'"; }
done
[ "$(awk 'length > 79' "$work/help")" = "" ] || { failed=1; echo "FAIL: --help has lines over 79 columns"; }

[ "$failed" = 0 ] && echo "command line e2e: ok"
exit "$failed"
