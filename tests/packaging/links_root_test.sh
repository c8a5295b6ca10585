#!/usr/bin/env bash
# Makes sure the root the link hooks' booted tests run in is there and no older than a week
# (see ensure_root): Debian $IPV6SEQ_TEST_SUITE (bookworm or trixie) with all three network
# managers, ifupdown, NetworkManager and systemd-networkd with networkd-dispatcher, of which
# each test enables one.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/os_root.sh"

suite=${IPV6SEQ_TEST_SUITE:?set IPV6SEQ_TEST_SUITE to the Debian release of the root}
# systemd to boot, sudo and ip for the program, procps for ifupdown's sysctl.
packages=(systemd systemd-sysv dbus sudo iproute2 util-linux passwd procps ifupdown network-manager
  networkd-dispatcher)
ensure_root "the Debian $suite root with the network managers" "$suite" "${packages[*]}"
