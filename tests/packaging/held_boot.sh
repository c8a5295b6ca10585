#!/usr/bin/env bash
# A booted test that keeps its container up until it is stopped, holding what such a test
# leaves behind when it cannot clean up: a network namespace of its own, a throwaway root (a
# tmpfs and an overlay mounted in its temporary folder) and the container booted from it.
# harness_test.sh stops it with signals and looks for what is left.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
ns=ipv6-seq-held-$$-${tmp##*.}
ip netns add "$ns" || unavailable "cannot make a network namespace"
on_cleanup delete_netns "$ns"
writable_root
units=$tmp/units
quiet_units "$units"
echo 'exec sleep infinity' >"$tmp/probe.sh"
# Far beyond any wait for the signal: a cleanup that waited for the container's own end would
# be seen to hang.
boot 1800 "$units" "$tmp/probe.sh" basic.target --directory="$root"
finish
