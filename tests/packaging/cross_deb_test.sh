#!/usr/bin/env bash
# The package cross-built for arm64 the Debian way, `dpkg-buildpackage -a arm64` (scripts/deb
# OUT -a arm64 -b), in a root of this machine's release with the amd64 and arm64 dpkg
# architectures, crossbuild-essential-arm64 and the arm64 libraries the program links, built
# with mmdebstrap in this machine's cache and rebuilt weekly: this machine gets no foreign
# architecture. Held against the amd64 package that packaging.package built: the same files,
# its programs ELF for aarch64, Depends from the arm64 libraries' shlibs that resolve among
# the archive's arm64 packages, lintian as clean, and its programs under qemu-user saying
# what the amd64 ones say. Nothing is booted on arm64.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/os_root.sh"
source "$(dirname "$0")/boot.sh"
source "$(dirname "$0")/lintian.sh"

link=${IPV6SEQ_TEST_CROSS_ROOT:?set IPV6SEQ_TEST_CROSS_ROOT to where the cross-building root is kept}
((EUID == 0)) || unavailable "building a root needs root"
command -v mmdebstrap >/dev/null || unavailable "mmdebstrap is not installed (Debian package mmdebstrap)"
command -v systemd-nspawn >/dev/null || unavailable "systemd-nspawn is not installed (Debian package systemd-container)"
command -v file >/dev/null || unavailable "file is not installed (Debian package file)"
command -v lintian >/dev/null || unavailable "lintian is not installed (Debian package lintian)"
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64) ||
  unavailable "qemu-aarch64-static is not installed (Debian package qemu-user-static)"
package_deb

# What dpkg-checkbuilddeps asks of a cross build of debian/control, and the arm64 C++
# library whose shlibs dpkg-shlibdeps reads (the cross toolchain's own copy is not a
# package of arm64). The build's own check of debian/control's Build-Depends is the test of
# them: a build-dependency that cannot be met by the build machine's packages fails it.
# (netbase for the /etc/hosts where cached_root names the host: Debian 12's minbase has none.)
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
root_architectures=amd64,arm64 cached_root "$link" "$suite" debian "the arm64 cross-building root of $suite" \
  build-essential crossbuild-essential-arm64 debhelper cmake ninja-build libstdc++6:arm64 netbase

os_root=$link
writable_root build
out=$tmp/out
mkdir -p "$out"
start=$SECONDS
# (scripts/deb makes its OUT afresh, so OUT is under the folder bound there)
in_root "$root" --bind-ro="$source_dir:/src" --bind="$out:/out" --setenv=TMPDIR=/tmp \
  bash /src/scripts/deb /out/deb -a arm64 -b >"$tmp/deb.log" 2>&1 ||
  { cat "$tmp/deb.log" >&2; fail "scripts/deb -a arm64 in $link"; finish; }
echo "cross-built in $((SECONDS - start)) s"
debs=("$out"/deb/*.deb)
assert_eq "the packages the arm64 build made" 1 "${#debs[@]}" "${debs[*]}"
arm=${debs[0]}
echo "built $arm"

assert_eq "the arm64 package's Architecture" arm64 "$(dpkg-deb -f "$arm" Architecture)"
assert_eq "the arm64 package's Version, the amd64 one's" "$(dpkg-deb -f "$deb" Version)" \
  "$(dpkg-deb -f "$arm" Version)"
assert_eq "the arm64 package's name" "$(dpkg-deb -f "$deb" Package)_$(dpkg-deb -f "$deb" Version)_arm64.deb" \
  "$(basename "$arm")"
# Each file with its mode, owner and link target, without its size and date.
files() { dpkg-deb -c "$1" | awk '{ $3 = $4 = $5 = ""; print }'; }
assert_eq "the arm64 package's files, modes and owners: the amd64 one's" "$(files "$deb")" "$(files "$arm")"

amd_tree=$tmp/amd64 arm_tree=$tmp/arm64
dpkg-deb -x "$deb" "$amd_tree"
dpkg-deb -x "$arm" "$arm_tree"
# elf_files TREE: the ELF files of an unpacked package, one a line, with what `file` says.
elf_files() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 file -N -F '|' | grep '| ELF ')
}
arm_elves=$(elf_files "$arm_tree")
assert_eq "the ELF files of the arm64 package: the amd64 one's" \
  "$(elf_files "$amd_tree" | cut -d '|' -f 1)" "$(cut -d '|' -f 1 <<<"$arm_elves")"
for program in ./usr/bin/ipv6-seq ./usr/libexec/ipv6-seq/start ./usr/libexec/ipv6-seq/check-conf; do
  assert_in -F "the arm64 package's ELF files, with $program" "$program|" "$arm_elves"
done
while IFS='|' read -r path what; do
  assert_in -F "$path in the arm64 package: for aarch64" "ARM aarch64" "$what"
done <<<"$arm_elves"

# Depends: the same packages as the amd64 package's, those from the libraries' shlibs with a
# version, and all of them met where the package is arm64: apt in the root, which has the
# archive's lists of both architectures, installs it without removing a package.
names() { dpkg-deb -f "$1" Depends | tr ',|' '\n' | sed -E 's/^ +//; s/ .*//' | sort; }
assert_eq "the arm64 package's Depends, by name: the amd64 one's" "$(names "$deb")" "$(names "$arm")"
depends=$(dpkg-deb -f "$arm" Depends)
for library in libc6 libstdc++6; do
  assert_in -F "$library in the arm64 package's Depends, with a version" ", $library (>= " ", $depends"
done
# (not under /tmp, where nspawn mounts a blank tmpfs)
cp "$arm" "$root/var/tmp/"
resolved=$(in_root "$root" apt-get install --simulate --no-install-recommends "/var/tmp/$(basename "$arm")" 2>&1) ||
  { echo "$resolved" >&2; fail "apt-get install --simulate of the arm64 package in $link"; }
grep '^Inst ' <<<"$resolved" || true
assert_in -E "apt installs the arm64 package" "^Inst ipv6-seq:arm64 " "$resolved"
assert_eq "what apt removes for the arm64 package" "" "$(grep '^Remv ' <<<"$resolved")"

lintian_clean "the arm64 package" "$arm"

# Its programs under qemu-user, with the root's arm64 loader and libraries, say what the
# amd64 package's programs say here, byte for byte, with the same exit status: each is run
# by the name it has once installed.
run_both() {
  local path=$1 said_amd said_arm status_amd status_arm
  shift
  said_amd=$(exec -a "$path" "$amd_tree$path" "$@" 2>&1 </dev/null) && status_amd=0 || status_amd=$?
  said_arm=$("$qemu" -L "$root" -0 "$path" "$arm_tree$path" "$@" 2>&1 </dev/null) && status_arm=0 || status_arm=$?
  assert_ne "$path $* on amd64: what it said" "" "$said_amd"
  assert_eq "$path $* under qemu-aarch64: its exit status and what it said, as on amd64" \
    "$status_amd|$said_amd" "$status_arm|$said_arm"
}
# The usage screen, a flag's bad value, a run with no start, start's usage and its failure
# to run a program, and check-conf's usage and a conf that is not there.
unset IPV6
while IFS='|' read -r path args; do
  read -r -a argv <<<"$args"
  run_both "$path" "${argv[@]}"
done <<'EOF'
/usr/bin/ipv6-seq|-h
/usr/bin/ipv6-seq|-v6_n abc
/usr/bin/ipv6-seq|
/usr/libexec/ipv6-seq/start|
/usr/libexec/ipv6-seq/start|A=1 /nowhere/ipv6-seq -h
/usr/libexec/ipv6-seq/check-conf|
/usr/libexec/ipv6-seq/check-conf|/nowhere/run.conf
EOF
finish
