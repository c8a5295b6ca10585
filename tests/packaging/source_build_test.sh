#!/usr/bin/env bash
# The sources built as a user of another system builds them, with that system's own
# compiler, CMake and GoogleTest, in a throwaway copy of its root ($IPV6SEQ_TEST_OS_ROOT):
# the release preset, whose warnings are errors, and the dev preset with its unit tests,
# all but those that need root, namespaces or a container (labels system, e2e, packaging).
# ctest is not given the dev test preset, whose own label filter would win over -LE.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

[[ $os_root != / ]] || skip "set IPV6SEQ_TEST_OS_ROOT to the root to build in; here the rest of the suite builds"
require_boot
writable_root
mkdir "$root/src"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$root/src" -xf -

log=$tmp/build.log
start=$SECONDS
in_root "$root" --chdir=/src bash -euc '
  g++ --version | head -n 1; cmake --version | head -n 1
  cmake --preset release && cmake --build --preset release
  build/release/ipv6-seq -h >/dev/null
  cmake --preset dev && cmake --build --preset dev
  ctest --test-dir build/dev -j 2 --output-on-failure -LE "system|e2e|packaging"' >"$log" 2>&1 && status=0 || status=$?
echo "$(head -n 2 "$log" | paste -sd ';' | sed 's/;/; /'), in $((SECONDS - start)) s"
assert_eq "the build and its unit tests in $os_root, their exit status" 0 "$status" "$(tail -n 60 "$log")"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' "$log" || true)
echo "${summary:-no test summary}"
assert_in "the unit tests' summary (some ran, none failed)" ' 0 tests failed out of [1-9]' "${summary:-no summary}"
finish
