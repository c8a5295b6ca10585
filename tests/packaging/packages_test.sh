#!/usr/bin/env bash
# What scripts/test does to a machine when it installs the packages it needs
# (ensure_packages in scripts/lib.sh), with the real apt-get, dpkg and systemctl in a
# throwaway root (an overlay of this machine's) whose only package source is a local one: a
# package that enables its service at install, as openssh-server's does, leaves it disabled;
# apt-get's own output shows only when it fails.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

((EUID == 0)) || unavailable "installing into a throwaway root needs root"
for tool in apt-get dpkg-deb dpkg-scanpackages deb-systemd-helper systemctl; do
  command -v "$tool" >/dev/null || unavailable "$tool is not installed"
done

# A package whose maintainer script enables its service the way Debian's helpers write it.
service=ipv6-seq-test-service
pkg=$tmp/pkg
mkdir -p "$pkg/DEBIAN" "$pkg/lib/systemd/system"
printf '%s\n' "Package: $service" 'Version: 1' 'Architecture: all' \
  'Maintainer: ipv6-seq tests <tests@example.org>' 'Description: a service enabled at install' \
  >"$pkg/DEBIAN/control"
printf '%s\n' '[Unit]' 'Description=enabled at install' '[Service]' 'ExecStart=/bin/true' \
  '[Install]' 'WantedBy=multi-user.target' >"$pkg/lib/systemd/system/$service.service"
cat >"$pkg/DEBIAN/postinst" <<EOF
#!/bin/sh
set -e
if [ "\$1" = configure ]; then
  if deb-systemd-helper --quiet was-enabled $service.service; then
    deb-systemd-helper enable $service.service >/dev/null || true
  else
    deb-systemd-helper update-state $service.service >/dev/null || true
  fi
fi
if [ -d /run/systemd/system ]; then
  deb-systemd-invoke start $service.service >/dev/null || true
fi
EOF
chmod 0755 "$pkg/DEBIAN/postinst"

writable_root packages
mkdir -p "$root/repo"
dpkg-deb -b --root-owner-group "$pkg" "$root/repo/$service.deb" >/dev/null
(cd "$root/repo" && dpkg-scanpackages . /dev/null 2>/dev/null >Packages)
rm -rf "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d"
mkdir "$root/etc/apt/sources.list.d"
echo 'deb [trusted=yes] file:/repo ./' >"$root/etc/apt/sources.list"
mount --bind /dev "$root/dev"
mount -t proc proc "$root/proc"
cp "$source_dir/scripts/lib.sh" "$root/lib.sh"

# ensure PKG...: runs ensure_packages in the throwaway root; sets $said and $status.
ensure() {
  said=$(chroot "$root" bash -c 'source /lib.sh && ensure_packages "$@"' _ "$@" 2>&1) &&
    status=0 || status=$?
}
enabled() { chroot "$root" systemctl list-unit-files --no-legend --state=enabled | awk '{print $1}' | sort; }

before=$(enabled)
# row PACKAGE STATUS OUTPUT: ensure_packages PACKAGE exits with STATUS, and all it prints
# matches OUTPUT (an extended regexp).
row() {
  ensure "$1"
  assert_eq "$1: ensure_packages's exit status" "$2" "$status" "$said"
  assert_match "$1: what it printed" "$3" "$said"
}
row "$service" 0 "installing with apt-get: $service"$'\n'"disabling what the install enabled: $service.service"
# Installed already: nothing to do, nothing said.
row "$service" 0 ""
# apt-get's own output only now, the error last.
nosuch=ipv6-seq-no-such-package
row "$nosuch" 100 "installing with apt-get: $nosuch"$'\n'"(.*"$'\n'")+E: Unable to locate package $nosuch"$'\n'"apt-get failed \(exit status 100\)"

# shellcheck disable=SC2016 # dpkg-query's own field
assert_in "$service, installed" 'install ok installed' "$(chroot "$root" dpkg-query -W -f='${Status}' "$service")"
assert_eq "the units enabled, as before" "$before" "$(enabled)" "$(diff <(echo "$before") <(enabled))"
finish
