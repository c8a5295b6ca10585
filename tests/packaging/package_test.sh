#!/usr/bin/env bash
# The Debian package as the README makes it: the `package` preset (a release build linked
# dynamically), then CPack. Leaves it in BUILD/package/out for the tests that look at it.
source "$(dirname "$0")/harness.sh"

command -v cpack >/dev/null || skip "cpack is not installed"
command -v dpkg-shlibdeps >/dev/null || unavailable "dpkg-shlibdeps is not installed (Debian package dpkg-dev)"
command -v file >/dev/null || unavailable "file is not installed (Debian package file)"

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
# shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
run configure bash -c 'cd "$1" && cmake --preset package -B "$2"' _ "$source_dir" "$package_build"
run build cmake --build "$package_build" -j 2
# -B keeps CPack's staging and the package out of the source tree.
run cpack cpack -G DEB --config "$package_build/CPackConfig.cmake" -B "$package_build/out"
package_deb
echo "built $deb"

# Without a tool that finds the library dependencies, CPack must stop and say which package
# to install, rather than write a package that lacks them. CPack looks for its tools beyond
# PATH, so each copy of the tool is hidden instead, under a file that is no program, in a
# mount namespace of the run's own (gone when it ends).
if ((EUID == 0)); then isolate=(unshare --mount); else isolate=(unshare --map-root-user --mount); fi
"${isolate[@]}" true 2>/dev/null || unavailable "unshare cannot make a mount namespace here"
: >"$tmp/no-program"
# row TOOL PACKAGE: cpack again with TOOL hidden.
row() {
  local tool=$1 package=$2 out=$tmp/out-without-$1 copies=() path status
  while read -r path; do copies+=("$(realpath "$path")"); done < <(type -ap "$tool")
  # shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
  "${isolate[@]}" bash -c 'blank=$1 config=$2 out=$3
    shift 3
    for copy; do mount --bind "$blank" "$copy" || exit 99; done
    exec cpack -G DEB --config "$config" -B "$out"' _ \
    "$tmp/no-program" "$package_build/CPackConfig.cmake" "$out" "${copies[@]}" \
    >"$tmp/$tool.log" 2>&1 && status=0 || status=$?
  ((status != 99)) || { cat "$tmp/$tool.log" >&2; fail "could not hide $tool"; return; }
  assert_ne "cpack without $tool: its exit status" 0 "$status"
  # CMake wraps its messages, so the words are looked for across lines.
  assert_in -F "cpack without $tool, naming the package $package" \
    "$tool not found: install the Debian package $package " "$(tr -s ' \n' '  ' <"$tmp/$tool.log")"
  assert_eq "the packages cpack wrote without $tool" "" "$(find "$out" -name '*.deb' 2>/dev/null)"
}
row dpkg-shlibdeps dpkg-dev
row file file
finish
