#!/usr/bin/env bash
# Makes sure the Debian 13 (trixie) root the trixie.* tests boot and build in is there and
# no older than a week (see ensure_root).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/os_root.sh"

# What the root holds: systemd to boot, sudo and ip for the program, the Ansible controller,
# and the compiler and libraries to build and test the sources. Not python3-apt, which a
# fresh host lacks and the role must do without.
packages=(systemd systemd-sysv dbus sudo iproute2 util-linux passwd python3 ansible-core
  cmake ninja-build g++ libgtest-dev)
# The name an installed system has in /etc/hosts, so that sudo can resolve it as it does
# there; mmdebstrap copies this machine's /etc/hostname, which the hosts file lacks.
# shellcheck disable=SC2016 # mmdebstrap's hooks expand "$1" themselves
ensure_root "the Debian 13 root" trixie "${packages[*]}" 'echo debian13 >"$1/etc/hostname"' \
  'sed -i "1a 127.0.1.1\tdebian13" "$1/etc/hosts"'
