#!/usr/bin/env bash
# A booted test that keeps its container up until it is stopped, holding what such a test
# leaves behind when it cannot clean up: a network namespace of its own, a throwaway root (a
# tmpfs and an overlay mounted in its temporary folder) and the container booted from it.
# harness_test.sh stops it with signals and looks for what is left, and lets it stall.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
ns=ipv6-seq-held-$$-${tmp##*.}
ip netns add "$ns" || unavailable "cannot make a network namespace"
on_cleanup delete_netns "$ns"
writable_root
units=$tmp/units
quiet_units "$units"
# IPV6SEQ_TEST_HELD_FOR=SECONDS: the probe works (a line every 2 s) for SECONDS and ends,
# where by default it waits for ever, doing nothing.
if [[ -n ${IPV6SEQ_TEST_HELD_FOR:-} ]]; then
  # shellcheck disable=SC2016 # the probe's own variable
  printf 'for ((i = 0; i < %d; i += 2)); do echo "$i s"; sleep 2; done\n' "$IPV6SEQ_TEST_HELD_FOR" >"$tmp/probe.sh"
else
  echo 'exec sleep infinity' >"$tmp/probe.sh"
fi
# IPV6SEQ_TEST_HELD_LIMIT: how long the container may make no progress (boot's SECONDS). By
# default far beyond any wait for the signal: a cleanup that waited for the container's own
# end would be seen to hang.
boot "${IPV6SEQ_TEST_HELD_LIMIT:-1800}" "$units" "$tmp/probe.sh" basic.target --directory="$root"
finish
