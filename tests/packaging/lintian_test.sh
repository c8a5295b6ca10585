#!/usr/bin/env bash
# lintian finds no error in the package, and no warning but those that only concern an
# upload to Debian's own archive.
source "$(dirname "$0")/lib.sh"

command -v lintian >/dev/null || unavailable "lintian is not installed"
package_deb

# The warnings that may stay, each with its reason.
declare -A allowed=(
  # A first upload to Debian closes the bug that announced it; this package is not uploaded
  # there, so there is no such bug.
  [initial-upload-closes-no-bugs]=1
)
# The hints a Debian upload would still look at, shown but not judged: hardening-no-fortify-
# functions is lintian's guess for a program whose copies glibc cannot size at compile time.
lintian --display-level '>=pedantic' "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err" ||
  [[ -s $tmp/lintian.out ]] || {
  cat "$tmp/lintian.err" >&2
  fail "lintian did not run"
  finish
}
cat "$tmp/lintian.out"
while read -r kind package tag rest; do
  case $kind in
    E:) fail "lintian error: $tag $rest" ;;
    W:) [[ -n ${allowed[$tag]:-} ]] || fail "lintian warning: $tag $rest" ;;
  esac
done <"$tmp/lintian.out"
finish
