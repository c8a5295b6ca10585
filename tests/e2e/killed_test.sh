#!/usr/bin/env bash
# An end-to-end test killed with SIGKILL, as ctest kills one at its timeout, leaves its
# network namespace and its files in /tmp; the next e2e test to start removes them.
source "$(dirname "$0")/../packaging/harness.sh"

((EUID == 0)) || unavailable "the end-to-end tests need root"
binary=$build/tests/e2e_test
[[ -x $binary ]] || { echo "FAIL: no $binary (build the dev preset first)" >&2; exit 1; }

# group_runs PGID: a process of process group PGID runs (a zombie does not).
group_runs() {
  local proc stat fields
  for proc in /proc/[0-9]*; do
    read -r stat 2>/dev/null <"$proc/stat" || continue
    read -r -a fields <<<"${stat##*) }"
    [[ ${fields[2]} != "$1" || ${fields[0]} == Z ]] || return 0
  done
  return 1
}

# One that runs long enough to be killed while it holds its namespace, in a process group of
# its own (setsid execs it: a background job here leads no group), so that what it started
# can be waited for: a shell of its own left running could make a file after the sweep.
setsid "$binary" --gtest_filter=RealRun.EveryWaySaysTheSameForTheSameRuns >"$tmp/killed.log" 2>&1 &
pid=$!
ns=ipv6seq-e2e-$pid-EveryWaySaysTheSameForTheSameRuns
# Until it holds the namespace, however long that takes on a busy machine; a test that ends
# without one has nothing to leave.
while [[ ! -e /run/netns/$ns ]] && alive "$pid"; do sleep 0.1; done
[[ -e /run/netns/$ns ]] || { cat "$tmp/killed.log" >&2; echo "FAIL: the test ended before it made $ns" >&2; exit 1; }
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
while group_runs "$pid"; do sleep 0.1; done
# (Another e2e run side by side may sweep them first: that is the sweep as well.)

"$binary" --gtest_filter=RealRun.TakesTheStartFromTheEnvironment >"$tmp/next.log" 2>&1 && status=0 || status=$?
assert_eq "the next e2e test's exit status" 0 "$status" "$(cat "$tmp/next.log")"
assert_eq "the killed test's namespaces left" "" "$(find /run/netns -maxdepth 1 -name "ipv6seq-e2e-$pid-*")"
assert_eq "the killed test's files left in /tmp" "" "$(find /tmp -maxdepth 1 -name "ipv6seq-e2e-$pid-*")"
finish
