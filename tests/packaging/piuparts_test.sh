#!/usr/bin/env bash
# piuparts, as Debian runs it on its packages, on the package built here: installed, removed
# and purged in a chroot of this machine's release, with the file system compared before and
# after; then the package of the commit before debian/ (packaging.previous) installed with
# apt-get, upgraded to this one and purged, compared again. The chroot is a copy of the root
# that links.root keeps in this machine's cache (of this release, with the network managers
# whose folders the package's hooks go into, and what the package depends on), and apt there
# knows one source only, a folder with the previous package: nothing is downloaded, so that it
# runs the same in the Debian 13 machine, which has no network and has that root copied in.
source "$(dirname "$0")/harness.sh"

link=${IPV6SEQ_PIUPARTS_ROOT:?set IPV6SEQ_PIUPARTS_ROOT to the root piuparts copies}
((EUID == 0)) || unavailable "piuparts needs root"
command -v piuparts >/dev/null || unavailable "piuparts is not installed (Debian package piuparts)"
command -v dpkg-scanpackages >/dev/null ||
  unavailable "dpkg-scanpackages is not installed (Debian package dpkg-dev)"
# cached_root's stamp, written once the root is whole.
[[ -f $link/.ipv6-seq-test-root ]] || { fail "no root at $link (made by links.root)"; finish; }
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
package_deb
previous=("$build"/previous/out/ipv6-seq_0.1.0-1_*.deb)
[[ -f ${previous[0]} ]] || { fail "no previous package in $build/previous/out (made by packaging.previous)"; finish; }

# The source apt installs the previous package from: a flat repository, bound into the
# chroot at the same path.
repo=$tmp/repo scripts=$tmp/scripts log=$tmp/piuparts.log
mkdir -p "$repo" "$scripts"
cp "${previous[0]}" "$repo/"
(cd "$repo" && dpkg-scanpackages --multiversion . >Packages 2>"$tmp/scan.log") ||
  { cat "$tmp/scan.log" >&2; fail "dpkg-scanpackages in $repo"; finish; }
# Run by piuparts in the chroot before its first apt-get update: the root's own sources (the
# Debian mirror it was built from) go, so that apt reaches for nothing outside.
cat >"$scripts/post_chroot_unpack_sources" <<SCRIPT
#!/bin/sh
set -e
rm -f /etc/apt/sources.list.d/*
echo 'deb [trusted=yes] file:$repo ./' >/etc/apt/sources.list
SCRIPT
chmod 0755 "$scripts/post_chroot_unpack_sources"

# Links that Debian 13's systemd makes in /etc at its install, to the files of packages a
# small system lacks (keyboard-configuration's, locales'), broken in the root before the
# package comes: piuparts fails on any broken link, the package's own included.
ignores=()
[[ $suite == bookworm ]] || ignores=(--ignore=/etc/vconsole.conf --ignore=/etc/default/locale)
start=$SECONDS status=0
piuparts --distribution="$suite" --existing-chroot="$link/" --keep-sources-list \
  --bindmount="$repo" --scriptsdir="$scripts" --tmpdir="$tmp" "${ignores[@]}" \
  --fail-on-broken-symlinks --pedantic-purge-test "$deb" >"$log" 2>&1 || status=$?
echo "piuparts took $((SECONDS - start)) s"
if ((status != 0)); then
  # piuparts' own account of what failed: its errors, each with the lines it goes on with.
  awk '/^[0-9]+m[0-9.]+s [A-Z]+: / { show = $2 == "ERROR:" } show' "$log" >&2
  fail "piuparts on $(basename "$deb") exited with status $status"
else
  # Both tests ran, each passed: without the previous package known to apt, piuparts leaves
  # the upgrade out and still exits 0.
  said=$(sed -n 's/^[0-9]*m[0-9.]*s INFO: //p' "$log")
  expect_lines "what piuparts said" "$said" "PASS: Installation and purging test.
PASS: Installation, upgrade and purging tests."
  # The package set up alone, then the previous one and the package over it.
  new=$(dpkg-deb -f "$deb" Version) old=$(dpkg-deb -f "${previous[0]}" Version)
  assert_eq "the versions dpkg set up" "$(printf '%s\n' "$new" "$old" "$new")" \
    "$(sed -n 's/^ *Setting up ipv6-seq (\(.*\)) \.\.\.$/\1/p' "$log")"
fi
if ((failures > 0)); then
  # The whole log outlives the test's temporary folder.
  cp "$log" "$build/piuparts.log" && echo "the whole log: $build/piuparts.log" >&2
fi
finish
