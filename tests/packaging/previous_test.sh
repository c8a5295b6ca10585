#!/usr/bin/env bash
# The package of the last commit before debian/ (0.1.0-1, built with CPack as it was then),
# for the tests of an upgrade from it: built from that commit's tree (git archive) into
# BUILD/previous/out, once; the same commit always makes the same package.
source "$(dirname "$0")/harness.sh"

previous_commit=d17cd4f
out=$build/previous/out
if compgen -G "$out/ipv6-seq_0.1.0-1_*.deb" >/dev/null; then
  echo "kept $(ls "$out"/*.deb)"
  finish
  exit 0
fi
command -v git >/dev/null || unavailable "git is not installed (Debian package git)"
git -C "$source_dir" cat-file -e "$previous_commit^{commit}" 2>/dev/null ||
  unavailable "the clone lacks commit $previous_commit (a shallow clone?), whose package an upgrade starts from"
command -v cpack >/dev/null || unavailable "cpack is not installed (Debian package cmake)"
command -v dpkg-shlibdeps >/dev/null || unavailable "dpkg-shlibdeps is not installed (Debian package dpkg-dev)"
command -v file >/dev/null || unavailable "file is not installed (Debian package file)"

src=$tmp/src work=$build/previous/build
mkdir -p "$src"
log=$tmp/previous.log
# run STEP COMMAND...: one step, its output shown only when it fails.
run() {
  local step=$1
  shift
  "$@" >"$log" 2>&1 && return 0
  cat "$log" >&2
  fail "$step failed: $*"
  finish
}
# shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
run archive bash -c 'git -C "$1" archive "$2" | tar -x -C "$3"' _ "$source_dir" "$previous_commit" "$src"
rm -rf "$work" "$out"
# shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
run configure bash -c 'cd "$1" && cmake --preset package -B "$2"' _ "$src" "$work"
run build cmake --build "$work" -j 2
run cpack cpack -G DEB --config "$work/CPackConfig.cmake" -B "$out"
rm -rf "$out/_CPack_Packages"
debs=("$out"/*.deb)
assert_eq "the packages built of $previous_commit" 1 "${#debs[@]}" "${debs[*]}"
assert_eq "the version of $previous_commit's package" 0.1.0-1 "$(dpkg-deb -f "${debs[0]}" Version)"
echo "built ${debs[0]}"
finish
