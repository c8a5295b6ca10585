#!/usr/bin/env bash
# The package's own tests (debian/tests) as Debian runs them: autopkgtest, given the source
# package and the .deb that packaging.package built, installs the .deb and runs each test
# against it, on a testbed that is not this machine: a booted container (a throwaway copy of
# the system under test, this machine's by default, with systemd running, which the unit's
# and the hook's tests need) in which autopkgtest runs. Every test must pass;
# none may be skipped.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
# It runs in the system under test: this machine's, or a root that has it.
[[ -x $os_root/usr/bin/autopkgtest ]] || unavailable "autopkgtest is not installed in $os_root (Debian package autopkgtest)"
[[ -x $os_root/usr/sbin/sshd ]] || unavailable "sshd is not installed in $os_root (Debian package openssh-server)"
package_deb
dscs=("$package_build"/out/*.dsc)
if ((${#dscs[@]} != 1)) || [[ ! -f ${dscs[0]} ]]; then
  fail "expected one source package in $package_build/out (made by packaging.package), found: ${dscs[*]}"
  finish
fi
units=$tmp/units
quiet_units "$units"
# apt's hook would start PackageKit at each install, to refresh its caches meanwhile.
ln -s /dev/null "$units/packagekit.service"

cat >"$tmp/probe.sh" <<PROBE
set -u
# The testbed's network is its own: apt is to find only the package autopkgtest is given
# (what the tests depend on besides is installed), and not try Debian's archive. Without the
# archive's lists apt reads the system's packages in a moment, for each test.
rm -rf /etc/apt/sources.list /etc/apt/sources.list.d/* /var/lib/apt/lists/*
# Nor does man-db index every manual page of the system again at each install (as a
# testbed built for tests does not).
rm -f /var/lib/man-db/auto-update
# What the tests make and must take away again: links, network namespaces, confs, enabled
# or failed runs, the records of runs.
made() {
  ip -o link show | awk '{ print \$2 }'
  ip netns list
  [ ! -e /etc/ipv6-seq ] || echo /etc/ipv6-seq
  find /etc/ipv6-seq /run/ipv6-seq/runs -mindepth 1 2>/dev/null
  find /etc/systemd/system -name 'ipv6-seq@*'
  systemctl list-units --failed --no-legend --plain 'ipv6-seq@*'
}
made >/out/before
# The testbed is this container itself, a booted one thrown away after. Up to autopkgtest
# 5.28 (Debian 12's) its null runner says so itself (isolation-machine); later ones (5.49,
# Debian 13's) have the null runner claim no isolation, and refuse to be told otherwise, so
# there the ssh runner reaches the container as root on its loopback, told what it is.
if autopkgtest-virt-null --help 2>&1 | grep -q -- --fake-capability; then
  mkdir -p /root/.ssh /run/sshd
  ssh-keygen -q -t ed25519 -N '' -C autopkgtest -f /root/.ssh/autopkgtest
  cat /root/.ssh/autopkgtest.pub >>/root/.ssh/authorized_keys
  ssh-keygen -A
  # sshd listens before it returns.
  /usr/sbin/sshd -o ListenAddress=127.0.0.1 -o PermitRootLogin=prohibit-password \
    -o PasswordAuthentication=no -o UseDNS=no
  runner=(ssh -H 127.0.0.1 -l root -i /root/.ssh/autopkgtest --capability=isolation-container)
else
  runner=(null)
fi
autopkgtest --output-dir=/out/results /debs/$(basename "${dscs[0]}") /debs/$(basename "$deb") \
  -- "\${runner[@]}" >/out/autopkgtest.log 2>&1
echo \$? >/out/autopkgtest.status
made >/out/after
# The package's own service, which the hook's test stops for a while.
systemctl is-active ipv6-seq-links.service >/out/watcher
PROBE

writable_root autopkgtest
# This machine's policy-rc.d, if it has one (an apt-get of the suite's, while it runs), would
# keep the package's own service (the link watcher) from starting as it does on a testbed.
rm -f "$root/usr/sbin/policy-rc.d"
boot 300 "$units" "$tmp/probe.sh" multi-user.target --directory="$root" \
  --bind-ro="$package_build/out:/debs"

# What each test said on its standard error: the checks that failed.
said=$(for file in "$tmp"/out/results/*-stderr; do
  if [[ -s $file ]]; then printf -- '--- %s:\n%s\n' "${file##*/}" "$(cat "$file")"; fi
done)
# The tests' names and results, from autopkgtest's summary (blanks line them up).
assert_eq "what autopkgtest says of each test" "program PASS
unit PASS
hook PASS" "$(awk '{ print $1, $2 }' "$tmp/out/results/summary" 2>/dev/null)" "$said"
# 0: all passed (2 would be one skipped, 4 one failed, 8 none run).
assert_status "autopkgtest" 0 "$tmp/out/autopkgtest.status" "$tmp/out/autopkgtest.log"
assert_same "what the tests made, gone again" "$tmp/out/before" "$tmp/out/after"
assert_eq "the link watcher after the tests" active "$(cat "$tmp/out/watcher")"
finish
