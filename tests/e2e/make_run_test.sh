#!/usr/bin/env bash
# `make run` on a machine without GoogleTest: in a tree of its own, it builds the
# program and nothing else, starts it (which refuses a standard input that is no
# terminal, touching no file), leaves the tree's CMake cache as it was, and
# `make test` there says what to install instead of passing. It runs on a copy of the
# sources holding the files a user's own `make run` leaves there, which stay as they were.
set -euo pipefail
here=$(realpath "$(dirname "$0")/../..")
bin=$(realpath "${1:-build/quorvane}")
tree="$(dirname "$bin")/make-run-check"
src="$(dirname "$bin")/make-run-sources"
rm -rf "$tree" "$src"
trap 'rm -rf "$tree" "$src" "$tree.log" "$tree.cache" "$tree.before"' EXIT
log="$tree.log"

# The sources as they are, committed or not; the build trees stay out.
mkdir -p "$src"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$here" ls-files -z -co --exclude-standard |
    (cd "$here" && xargs -0 cp --parents -t "$src" 2>/dev/null || true)
else
  (cd "$here" && tar --exclude='./build*' -cf - .) | tar -C "$src" -xf -
fi
[ -f "$src/CMakeLists.txt" ] || { echo "FAIL: no copy of the sources"; exit 1; }
# What an earlier `make run` there leaves: the notes, the lock file, a backup.
printf '2\r\n"a user note"\r\n""\r\n' >"$src/quorvane.ini"
: >"$src/.quorvane.ini.lock"
printf 'old\r\n' >"$src/quorvane.bak"
padFiles() {  # the pad's files in the sources, with their bytes
  (cd "$src" && for f in quorvane.ini quorvane.ini.* .quorvane.ini.* quorvane.bak; do
    [ -e "$f" ] && { echo "== $f"; cat "$f"; }
  done) 2>/dev/null || true
}
padFiles >"$tree.before"

fail() { echo "FAIL: $*"; echo "--- make:"; cat "$log" 2>/dev/null || true; exit 1; }
run() {  # make run in the tree, without a terminal; what it printed goes to $log
  set +e
  make -C "$src" --no-print-directory run BUILD="$tree" \
    CMAKE_FLAGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE" </dev/null >"$log" 2>&1
  set -e
}
run
grep -qF "quorvane: standard input is not a terminal" "$log" || fail "the pad did not start"
[ -x "$tree/quorvane" ] || fail "no program in $tree"
[ ! -e "$tree/quorvane_tests" ] || fail "make run built the tests"
[ ! -e "$tree/libquorvane_test_support.a" ] || fail "make run built the test support"
grep -qx 'QV_TESTS:BOOL=ON' "$tree/CMakeCache.txt" || fail "the tree is not set up for the tests"
padFiles | cmp -s - "$tree.before" || fail "the refused start changed a file of the pad in the tree"

# Again: nothing to build, and the cache is untouched.
cp "$tree/CMakeCache.txt" "$tree.cache"
run
cmp -s "$tree/CMakeCache.txt" "$tree.cache" || fail "make run changed the CMake cache"
rm -f "$tree.cache"
grep -q "no work to do" "$log" || fail "a second make run built again"
grep -qF "quorvane: standard input is not a terminal" "$log" || fail "the second run did not start"

# The tests themselves cannot be built here, and make test says why.
set +e
make -C "$src" --no-print-directory test BUILD="$tree" >"$log" 2>&1
status=$?
set -e
[ "$status" != 0 ] || fail "make test passed without GoogleTest"
grep -qF "The tests need GoogleTest: apt-get install libgtest-dev" "$log" ||
  fail "make test does not say what is missing"

padFiles | cmp -s - "$tree.before" || fail "a file of the pad in the tree changed"
# Every file the pad makes beside its data file is one git leaves out.
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  for f in quorvane.ini quorvane.bak .quorvane.ini.lock .quorvane.ini.held \
           quorvane.ini.notes.0123456789abcdef.1-2-3-4.tmp quorvane.ini.20270101-000000.rescue; do
    git -C "$here" check-ignore -q "$f" || fail ".gitignore lacks $f"
  done
fi

rm -f "$log"
echo "make run e2e: ok"
