#!/usr/bin/env bash
# The Debian package as the README makes it: the `package` preset (a release build linked
# dynamically), then CPack. Leaves it in BUILD/package/out for the tests that look at it.
source "$(dirname "$0")/lib.sh"

command -v cpack >/dev/null || skip "cpack is not installed"
command -v dpkg-shlibdeps >/dev/null || unavailable "dpkg-shlibdeps is not installed (Debian package dpkg-dev)"

rm -rf "$package_build/out"
log=$tmp/package.log
# run STEP COMMAND...: one step of the build, its output shown only when it fails.
run() {
  local step=$1
  shift
  "$@" >"$log" 2>&1 && return 0
  cat "$log" >&2
  fail "$step failed: $*"
  finish
}
run configure bash -c 'cd "$1" && cmake --preset package -B "$2"' _ "$source_dir" "$package_build"
run build cmake --build "$package_build" -j 2
# -B keeps CPack's staging and the package out of the source tree.
run cpack cpack -G DEB --config "$package_build/CPackConfig.cmake" -B "$package_build/out"
package_deb
echo "built $deb"
finish
