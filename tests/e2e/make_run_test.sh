#!/usr/bin/env bash
# `make run` on a machine without GoogleTest: in a tree of its own, it builds the
# program and nothing else, starts it (which refuses a standard input that is no
# terminal, touching no file), leaves the tree's CMake cache as it was, and
# `make test` there says what to install instead of passing.
set -euo pipefail
src=$(realpath "$(dirname "$0")/../..")
bin=$(realpath "${1:-build/quorvane}")
tree="$(dirname "$bin")/make-run-check"
rm -rf "$tree"
trap 'rm -rf "$tree" "$tree.log" "$tree.cache"' EXIT
log="$tree.log"

fail() { echo "FAIL: $*"; echo "--- make:"; cat "$log" 2>/dev/null || true; exit 1; }
run() {  # make run in the tree, without a terminal; what it printed goes to $log
  set +e
  make -C "$src" --no-print-directory run BUILD="$tree" \
    CMAKE_FLAGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE" </dev/null >"$log" 2>&1
  set -e
}
[ ! -e "$src/quorvane.ini" ] || fail "a quorvane.ini is already in the source tree"

run
grep -qF "quorvane: standard input is not a terminal" "$log" || fail "the pad did not start"
[ -x "$tree/quorvane" ] || fail "no program in $tree"
[ ! -e "$tree/quorvane_tests" ] || fail "make run built the tests"
[ ! -e "$tree/libquorvane_test_support.a" ] || fail "make run built the test support"
grep -qx 'QV_TESTS:BOOL=ON' "$tree/CMakeCache.txt" || fail "the tree is not set up for the tests"
[ ! -e "$src/quorvane.ini" ] || fail "the refused start wrote a data file"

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

rm -f "$log"
echo "make run e2e: ok"
