# shellcheck shell=bash
# The packaging tests' harness: a temporary folder, an undo stack, skip and fail. Sourced,
# not run; the sourcing script's first argument is the build directory.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
# shellcheck disable=SC2034 # source_dir and deb are for the tests that source this file
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ipv6-seq-packaging.XXXXXX")
# Mounts a test made under $tmp, innermost last. They go before the folder does, and the
# folder is removed only on its own file system, so that nothing reached through a mount
# that failed to go is ever deleted.
mounts=()
# Commands that undo what a test started (containers, namespaces), run first, newest first.
undo=()
cleanup() {
  local i
  for ((i = ${#undo[@]} - 1; i >= 0; i--)); do
    eval "${undo[i]}" || true
  done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
  done
  rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# ctest reads exit status 77 as "skipped" (SKIP_RETURN_CODE).
skip() {
  echo "SKIP: $*"
  exit 77
}
# What a test needs but this machine lacks: CI must have it, so there it is a failure.
unavailable() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $* (required under CI=true)" >&2
    exit 1
  fi
  skip "$*"
}
# expect_lines WHAT TEXT PATTERNS: a failure for each line of PATTERNS (an extended regexp
# a line; blank lines are left out) that no line of TEXT matches; WHAT says whose text it is.
expect_lines() {
  local line
  while IFS= read -r line; do
    [[ -z $line ]] || grep -Eq -- "$line" <<<"$2" || fail "$1: no line matching '$line':"$'\n'"$2"
  done <<<"$3"
}
finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# stage_install DESTDIR PREFIX: what `cmake --install` puts on a machine, under DESTDIR.
stage_install() {
  local log=$tmp/install.log
  if ! DESTDIR=$1 cmake --install "$build" --prefix "$2" >"$log" 2>&1; then
    cat "$log" >&2
    echo "FAIL: cmake --install $build --prefix $2 (DESTDIR=$1)" >&2
    exit 1
  fi
}

# exposure: the overall score in what systemd-analyze security printed to standard input.
exposure() { sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p'; }
# --- the Debian package ------------------------------------------------------
# packaging.package builds it with the `package` preset under $package_build; the tests
# that need it (ctest fixture "deb") find it there.
package_build=$build/package
# package_deb: sets $deb to that package, or fails the test.
package_deb() {
  local debs=("$package_build"/out/*.deb)
  if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
    echo "FAIL: expected one .deb in $package_build/out (made by packaging.package), found: ${debs[*]}" >&2
    exit 1
  fi
  # shellcheck disable=SC2034
  deb=${debs[0]}
}


# --- the Ansible collection --------------------------------------------------
# packaging.collection builds it with the `collection` target into $build/collection; the
# tests that need it (ctest fixture "collection") find it there.
# collection_tarball: sets $collection to that tarball, or fails the test.
collection_tarball() {
  local tarballs=("$build"/collection/ipv6seq-ipv6_seq-*.tar.gz)
  if ((${#tarballs[@]} != 1)) || [[ ! -f ${tarballs[0]} ]]; then
    echo "FAIL: expected one collection in $build/collection (made by packaging.collection), found: ${tarballs[*]}" >&2
    exit 1
  fi
  # shellcheck disable=SC2034
  collection=${tarballs[0]}
}
# collection_install DIR: installs that tarball into the collections path DIR as a user
# would, with ansible-galaxy; nothing is fetched and nothing is written under ~.
collection_install() {
  collection_tarball
  HOME=$tmp/galaxy-home ANSIBLE_HOME=$tmp/galaxy-home/.ansible ansible-galaxy collection install \
    --collections-path "$1" "$collection" >"$tmp/galaxy.log" 2>&1 ||
    { cat "$tmp/galaxy.log" >&2; echo "FAIL: ansible-galaxy collection install $collection" >&2; exit 1; }
}
