# shellcheck shell=bash
# Shared helpers for the scripts in this folder. Sourced, not run.

# What scripts/test installs, with names that Debian 12 and 13 both have: for the build and
# the tests, then for the later stages (clang and libclang-rt-dev are each release's default
# clang; the arm64 stage's cross compiler and qemu-user). A root that is to run scripts/test
# without an archive gets them all beforehand.
# Every package a test names where it says what it lacks ("(Debian package NAME)") is in the
# list of the stage that runs it (packaging.needs checks it), so that scripts/test installs it
# before that test: mmdebstrap builds the root that the dev tests links.* boot.
# shellcheck disable=SC2034 # for the scripts that source this file
test_packages=(cmake ninja-build g++ libgtest-dev sudo iproute2 unicode-data python3
  groff-base mandoc systemd dpkg-dev file binutils systemd-container lintian ansible-core
  ansible-lint python3-apt python3-pytest python3-hypothesis python3-pytest-xdist python3-pytest-forked
  pylint python3-pycodestyle python3-voluptuous yamllint shellcheck clang-tidy openssh-server openssh-client strace mmdebstrap
  debhelper build-essential git piuparts autopkgtest qemu-user-static)
# shellcheck disable=SC2034 # for the scripts that source this file
stage_packages=(clang libclang-rt-dev valgrind libbenchmark-dev g++-aarch64-linux-gnu)

# ensure_packages PKG...: installs with apt-get whichever of the Debian packages are missing.
# apt-get's own output is shown only when it fails. What the install enables to start at boot
# (openssh-server's sshd, which the tests need only inside their containers) is disabled
# again, so that the machine starts no service at its next boot that it did not start before.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing with apt-get: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # A package's maintainer scripts may start its service now: a policy-rc.d that denies
  # every start keeps this machine as it was, unless the machine has a policy of its own.
  local policy=/usr/sbin/policy-rc.d made=0 status=0 log enabled
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 0755 "$policy" && made=1
  fi
  log=$(mktemp)
  enabled=$(enabled_units)
  { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 ||
    status=$?
  [ "$made" -eq 0 ] || rm -f "$policy"
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "apt-get failed (exit status $status)" >&2
  fi
  rm -f "$log"
  disable_new_units "$enabled" || status=$?
  return "$status"
}

# enabled_units: the unit files enabled on this machine, one a line. systemctl reads them off
# the disk, so this holds where systemd is not running (a container, a chroot) as well.
enabled_units() {
  command -v systemctl >/dev/null || return 0
  systemctl list-unit-files --no-legend --no-pager --state=enabled | awk '{print $1}' | sort
}

# disable_new_units BEFORE: disables the units enabled now that were not in BEFORE (a list
# from enabled_units), with systemctl, which also works offline.
disable_new_units() {
  local new
  new=$(enabled_units | comm -13 <(printf '%s\n' "$1") -)
  [ -n "$new" ] || return 0
  echo "disabling what the install enabled: ${new//$'\n'/ }" >&2
  # shellcheck disable=SC2086 # one word a unit
  systemctl disable --quiet $new
}

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }
