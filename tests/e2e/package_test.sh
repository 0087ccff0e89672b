#!/usr/bin/env bash
# The Debian package as a user meets it: `make deb` builds it in a tree of its own,
# dpkg installs it with the libraries it names, the installed program prints the
# package's version, its man page is found, and a purge leaves none of its files.
set -euo pipefail
src=$(realpath "$(dirname "$0")/../..")
bin=$(realpath "${1:-build/quorvane}")
skip() { echo "SKIP: package e2e: $*"; exit 0; }
fail() { echo "FAIL: $*"; exit 1; }

[ "$(id -u)" = 0 ] || skip "installing a package needs root"
command -v dpkg >/dev/null || skip "no dpkg on this machine"
command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null ||
  skip "dpkg-dev and file are not installed"
# Whatever this machine already has under the name is left alone.
state=$(dpkg-query -W -f='${db:Status-Status}' quorvane 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = not-installed ] ||
  skip "a quorvane package is already on this machine ($state)"
[ ! -e /usr/bin/quorvane ] || skip "/usr/bin/quorvane is already there"

tree="$(dirname "$bin")/package-check"
log="$tree.log"
installed=""
cleanup() {
  [ -z "$installed" ] || dpkg --purge quorvane >/dev/null 2>&1 || true
  rm -rf "$tree" "$log"
}
trap cleanup EXIT

# A nested make must not take the flags of the make that runs these tests (a
# sanitizer build's compiler, say): the package is what a plain `make deb` gives.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
  make -C "$src" --no-print-directory deb INSTALL_BUILD="$tree" CMAKE_FLAGS="-DQV_WERROR=ON" \
  </dev/null >"$log" 2>&1 || { cat "$log"; fail "make deb failed"; }
debs=("$tree"/quorvane_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $tree: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package)" = quorvane ] || fail "the package is not named quorvane"
grep -q libncursesw6 <<<"$(dpkg-deb -f "$deb" Depends)" ||
  fail "the package does not depend on the terminal library: $(dpkg-deb -f "$deb" Depends)"

# Another install on the machine holds dpkg's lock for a moment: wait for it, as apt does.
dpkg_waiting() {  # dpkg arguments...
  for _ in $(seq 1 120); do
    dpkg "$@" >"$log" 2>&1 && return 0
    grep -q "dpkg frontend lock" "$log" || return 1
    sleep 1
  done
  return 1
}
dpkg_waiting -i "$deb" || { cat "$log"; fail "dpkg -i failed"; }
installed=1
[ "$(dpkg-query -W -f='${db:Status-Status}' quorvane)" = installed ] || fail "dpkg says it is not installed"
[ "$(command -v quorvane)" = /usr/bin/quorvane ] || fail "quorvane on PATH is $(command -v quorvane)"
[ "$(quorvane --version)" = "quorvane $version" ] ||
  fail "quorvane --version says '$(quorvane --version)', the package is $version"
file -b /usr/bin/quorvane | grep -q ', stripped' || fail "the installed program is not stripped"
# It starts: without a terminal it refuses, as the built program does.
out=$(cd "$tree" && quorvane </dev/null 2>&1) && fail "the pad started without a terminal"
grep -qF "standard input is not a terminal" <<<"$out" || fail "the installed pad says: $out"

dpkg --verify quorvane >"$log" 2>&1 || { cat "$log"; fail "dpkg --verify finds installed files changed"; }

# dpkg's path filters (a small container image drops manual pages and most docs;
# the later rule wins) say whether a file of the package is put in place at all.
kept_by_dpkg() {
  local keep=1 rule pattern
  while read -r rule pattern; do
    # shellcheck disable=SC2053  # the pattern is a glob, as dpkg reads it
    [[ $1 == $pattern ]] || continue
    if [ "$rule" = path-exclude ]; then keep=0; else keep=1; fi
  done < <(cat /etc/dpkg/dpkg.cfg.d/* /etc/dpkg/dpkg.cfg 2>/dev/null |
    sed -n 's/^[[:space:]]*\(path-exclude\|path-include\)[[:space:]=]\+/\1 /p')
  [ $keep = 1 ]
}
page=/usr/share/man/man1/quorvane.1.gz
if kept_by_dpkg $page; then
  [ "$(man -w quorvane)" = $page ] || fail "man finds '$(man -w quorvane 2>&1)'"
  shown=$(MANPAGER=cat MANWIDTH=80 man quorvane 2>&1) || fail "man quorvane failed: $shown"
  grep -q "quorvane - a full-screen note pad for the terminal" <<<"$shown" || fail "man quorvane shows: $shown"
  grep -qF "quorvane $version" <<<"$shown" || fail "the man page does not carry version $version"
else
  echo "note: dpkg here is set to drop $page; man quorvane not tried"
fi
for doc in copyright changelog.gz; do
  kept_by_dpkg /usr/share/doc/quorvane/$doc || continue
  [ -f /usr/share/doc/quorvane/$doc ] || fail "no $doc in /usr/share/doc/quorvane"
done
if kept_by_dpkg /usr/share/doc/quorvane/changelog.gz; then
  zcat /usr/share/doc/quorvane/changelog.gz | head -1 | grep -qF "quorvane ($version)" ||
    fail "the changelog does not begin with $version"
fi

mapfile -t files < <(dpkg -L quorvane)
# The completions, where bash-completion and Debian's zsh load them.
bash_completion=/usr/share/bash-completion/completions/quorvane
for f in $bash_completion /usr/share/zsh/vendor-completions/_quorvane; do
  printf '%s\n' "${files[@]}" | grep -qxF "$f" || fail "the package does not list $f"
  kept_by_dpkg "$f" || continue
  [ "$(stat -c %a "$f")" = 644 ] || fail "$f has mode $(stat -c %a "$f")"
done
if kept_by_dpkg $bash_completion; then
  [ "$(bash --norc --noprofile -c "source $bash_completion && complete -p quorvane")" = \
    "complete -F _quorvane quorvane" ] || fail "$bash_completion does not load in bash --norc"
fi
dpkg_waiting --purge quorvane || { cat "$log"; fail "dpkg --purge failed"; }
installed=""
state=$(dpkg-query -W -f='${db:Status-Status}' quorvane 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "after the purge dpkg says '$state'"
left=()
for f in "${files[@]}"; do
  # Directories other packages share stay; any file, and the package's own doc
  # directory, must be gone.
  if [ -d "$f" ] && [ "$f" != /usr/share/doc/quorvane ]; then continue; fi
  [ ! -e "$f" ] && [ ! -L "$f" ] || left+=("$f")
done
[ ${#left[@]} = 0 ] || fail "left behind by the purge: ${left[*]}"
! man -w quorvane >/dev/null 2>&1 || fail "man still finds a page after the purge"
[ ! -e /var/lib/dpkg/info/quorvane.list ] || fail "dpkg keeps a file list after the purge"

echo "package e2e: ok ($deb, version $version)"
