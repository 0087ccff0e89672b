#!/usr/bin/env bash
# The rooms of src/ include each other one way only:
#   values <- frame, console, disk <- files <- program <- pager, store <- shell <- main
# Prints every include that goes against that, and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

allowed() {  # room -> the rooms it may include
  case "$1" in
    values) echo "values" ;;
    frame) echo "values frame" ;;
    console) echo "values console" ;;
    disk) echo "values disk" ;;
    files) echo "values disk files" ;;
    program) echo "values frame console disk files program" ;;
    pager) echo "values frame console disk files program pager" ;;
    store) echo "values frame console disk files program store" ;;
    shell) echo "values frame console disk files program store shell" ;;
    *) echo "" ;;
  esac
}

bad=0
rooms=0
for dir in */; do
  room=${dir%/}
  rooms=$((rooms + 1))
  may=" $(allowed "$room") "
  if [ "$may" = "  " ]; then
    echo "src/$room/ is not a known room: add it to tools/check-rooms.sh"
    bad=1
    continue
  fi
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$line")
    case "$may" in
      *" $target "*) ;;
      *) echo "$file includes $target/: $room/ may include only$may"; bad=1 ;;
    esac
  done < <(grep -rHE '^#include "[^/"]+/' "$room" || true)
done
[ "$rooms" -gt 0 ] || { echo "no rooms found"; exit 1; }
[ "$bad" -eq 0 ] && echo "rooms: every include goes one way ($rooms rooms)"
exit "$bad"
