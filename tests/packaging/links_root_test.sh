#!/usr/bin/env bash
# Makes sure the root the link hooks' booted tests run in is there and no older than a week
# (see cached_root): Debian $IPV6SEQ_TEST_SUITE (bookworm or trixie) with all three network
# managers, ifupdown, NetworkManager and systemd-networkd with networkd-dispatcher, of which
# each test enables one.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/os_root.sh"

link=${IPV6SEQ_TEST_OS_ROOT:?set IPV6SEQ_TEST_OS_ROOT to where the root is kept}
suite=${IPV6SEQ_TEST_SUITE:?set IPV6SEQ_TEST_SUITE to the Debian release of the root}
((EUID == 0)) || unavailable "building a root needs root"
command -v mmdebstrap >/dev/null || unavailable "mmdebstrap is not installed (Debian package mmdebstrap)"
case $suite in
  bookworm) name=debian12 ;;
  trixie) name=debian13 ;;
  *) name=debian ;;
esac
# systemd to boot, sudo and ip for the program, procps for ifupdown's sysctl, netbase for
# /etc/hosts (Debian 12's minbase has none, and cached_root names the host there).
cached_root "$link" "$suite" "$name" "the Debian $suite root with the network managers" systemd \
  systemd-sysv dbus sudo iproute2 util-linux passwd procps netbase ifupdown network-manager \
  networkd-dispatcher
