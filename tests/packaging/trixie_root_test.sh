#!/usr/bin/env bash
# Makes sure the Debian 13 (trixie) root the trixie.* tests boot and build in is there and
# no older than a week, building it with mmdebstrap where it is not. It lives in this
# machine's cache, not in the clone, at $IPV6SEQ_TEST_OS_ROOT, a link to the folder of the
# latest build: a build goes into a folder of its own and the link moves to it only once it
# is whole, so no test ever sees half a root.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/os_root.sh"

link=${IPV6SEQ_TEST_OS_ROOT:?set IPV6SEQ_TEST_OS_ROOT to where the Debian 13 root is kept}
((EUID == 0)) || unavailable "building a Debian 13 root needs root"
command -v mmdebstrap >/dev/null || unavailable "mmdebstrap is not installed (Debian package mmdebstrap)"

# What the root holds: systemd to boot, sudo and ip for the program, the Ansible controller,
# and the compiler and libraries to build and test the sources. Not python3-apt, which a
# fresh host lacks and the role must do without. Its package lists are kept, so that a test
# has a host with them and, by removing them, one without.
packages=(systemd systemd-sysv dbus sudo iproute2 util-linux passwd python3 ansible-core
  cmake ninja-build g++ libgtest-dev)
cached_root "$link" trixie debian13 "the Debian 13 root" "${packages[@]}"
