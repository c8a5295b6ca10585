#!/usr/bin/env bash
# lintian finds no error in the binary and source packages, and no warning but those that
# only concern an upload to Debian's own archive.
source "$(dirname "$0")/harness.sh"

command -v lintian >/dev/null || unavailable "lintian is not installed"
package_deb
dscs=("$package_build"/out/*.dsc)
[[ -f ${dscs[0]} ]] || { fail "no source package (.dsc) in $package_build/out (made by packaging.package)"; finish; }

# The warnings that may stay, each with its reason.
declare -A allowed=(
  # A first upload to Debian closes the bug that announced it; this package is not uploaded
  # there, so there is no such bug.
  [initial-upload-closes-no-bugs]=1
)
# Pedantic tags are judged as warnings; information tags are shown but not judged. The one left,
# hardening-no-fortify-functions, is lintian's guess from a program built with
# _FORTIFY_SOURCE whose copies the compiler could not size, so that none became a checked one.
TMPDIR=$tmp lintian --display-level '>=pedantic' "$deb" "${dscs[0]}" >"$tmp/lintian.out" 2>"$tmp/lintian.err" ||
  [[ -s $tmp/lintian.out ]] || {
  cat "$tmp/lintian.err" >&2
  fail "lintian did not run"
  finish
}
cat "$tmp/lintian.out"
while read -r kind _ tag rest; do
  case $kind in
    E:) assert_eq "lintian's errors" "" "$tag $rest" ;;
    W: | P:) assert_ne "lintian warning $tag $rest: allowed here" "" "${allowed[$tag]:-}" ;;
  esac
done < <(sed 's/^\([A-Z]:\) \([^ ]*\) source: /\1 \2: /' "$tmp/lintian.out")
finish
