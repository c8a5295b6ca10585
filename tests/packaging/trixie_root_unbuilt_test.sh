#!/usr/bin/env bash
# A Debian 13 root that cannot be built, from an archive nobody serves: under CI=true the
# root's test fails, otherwise it skips, each time with mmdebstrap's own reason, and leaves
# no half-built root behind.
source "$(dirname "$0")/harness.sh"

((EUID == 0)) || unavailable "building a Debian 13 root needs root"
command -v mmdebstrap >/dev/null || unavailable "mmdebstrap is not installed (Debian package mmdebstrap)"

# row CI STATUS LINE: trixie_root_test.sh with CI=CI exits with STATUS and prints LINE.
row() {
  local said status=0
  said=$(CI=$1 IPV6SEQ_TEST_OS_ROOT="$tmp/ci-$1/root" IPV6SEQ_DEBIAN_MIRROR=http://127.0.0.1:9/debian \
    bash "$source_dir/tests/packaging/trixie_root_test.sh" "$build" 2>&1) || status=$?
  assert_eq "CI=$1: the exit status" "$2" "$status" "$said"
  assert_in "CI=$1" "$3" "$said"
  assert_path "CI=$1: a root left at $tmp/ci-$1/root" ! -e "$tmp/ci-$1/root"
  assert_eq "CI=$1: half-built roots left" "" "$(find "$tmp/ci-$1" -mindepth 1 -type d)"
}
reason='mmdebstrap could not build the Debian 13 root from http://127.0.0.1:9/debian: .*127\.0\.0\.1:9.*Connection refused'
row true 1 "^FAIL: $reason.* \(required under CI=true\)$"
row false 77 "^SKIP: $reason"
finish
