#!/usr/bin/env bash
# The Debian package as the README makes it: scripts/deb, which builds debian/ with
# dpkg-buildpackage in a copy of the sources. Leaves it in BUILD/package/out for the tests
# that look at it.
source "$(dirname "$0")/harness.sh"

command -v dpkg-buildpackage >/dev/null || unavailable "dpkg-buildpackage is not installed (Debian package dpkg-dev)"
command -v dh >/dev/null || unavailable "dh is not installed (Debian package debhelper)"

log=$tmp/package.log
TMPDIR=$tmp "$source_dir/scripts/deb" "$package_build/out" >"$log" 2>&1 ||
  { cat "$log" >&2; fail "scripts/deb $package_build/out"; finish; }
package_deb
echo "built $deb"
# The source tree is left as it was: the build ran in a copy.
for made in obj-x86_64-linux-gnu debian/ipv6-seq debian/files debian/.debhelper; do
  assert_path "what scripts/deb left in the sources, at $made" ! -e "$source_dir/$made"
done

# Without debhelper, scripts/deb stops before building and names the package to install.
# Each copy of dh is hidden under a file that is no program, in a mount namespace of the
# run's own (gone when it ends).
if ((EUID == 0)); then isolate=(unshare --mount); else isolate=(unshare --map-root-user --mount); fi
"${isolate[@]}" true 2>/dev/null || unavailable "unshare cannot make a mount namespace here"
: >"$tmp/no-program"
copies=()
while read -r path; do copies+=("$(realpath "$path")"); done < <(type -ap dh)
# shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
"${isolate[@]}" bash -c 'blank=$1 deb=$2 out=$3
  shift 3
  for copy; do mount --bind "$blank" "$copy" || exit 99; done
  exec "$deb" "$out"' _ \
  "$tmp/no-program" "$source_dir/scripts/deb" "$tmp/out-without-dh" "${copies[@]}" \
  >"$tmp/dh.log" 2>&1 && status=0 || status=$?
((status != 99)) || { cat "$tmp/dh.log" >&2; fail "could not hide dh"; finish; }
assert_ne "scripts/deb without dh: its exit status" 0 "$status"
assert_in -F "scripts/deb without dh, naming the package" "dh is not installed (Debian package debhelper)" \
  "$(cat "$tmp/dh.log")"
assert_eq "the packages scripts/deb wrote without dh" "" "$(find "$tmp/out-without-dh" -name '*.deb' 2>/dev/null)"
finish
