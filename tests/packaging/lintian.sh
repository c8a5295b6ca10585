# shellcheck shell=bash
# lintian_clean WHAT FILE...: lintian finds no error in the packages (binary .deb or source
# .dsc), and no warning but those that only concern an upload to Debian's own archive. Sourced
# after harness.sh.

# The warnings that may stay, each with its reason.
declare -A lintian_allowed=(
  # A first upload to Debian closes the bug that announced it; this package is not uploaded
  # there, so there is no such bug.
  [initial-upload-closes-no-bugs]=1
)
# shellcheck disable=SC2154 # $tmp is the harness's
lintian_clean() {
  local what=$1 kind tag rest
  shift
  # Pedantic tags are judged as warnings; information tags are shown but not judged. The one
  # left, hardening-no-fortify-functions, is lintian's guess from a program built with
  # _FORTIFY_SOURCE whose copies the compiler could not size, so that none became a checked one.
  TMPDIR=$tmp lintian --display-level '>=pedantic' "$@" >"$tmp/lintian.out" 2>"$tmp/lintian.err" ||
    [[ -s $tmp/lintian.out ]] || {
    cat "$tmp/lintian.err" >&2
    fail "lintian did not run on $what"
    return
  }
  cat "$tmp/lintian.out"
  while read -r kind _ tag rest; do
    case $kind in
      E:) assert_eq "lintian's errors on $what" "" "$tag $rest" ;;
      W: | P:) assert_ne "lintian warning $tag $rest on $what: allowed here" "" "${lintian_allowed[$tag]:-}" ;;
    esac
  done < <(sed 's/^\([A-Z]:\) \([^ ]*\) source: /\1 \2: /' "$tmp/lintian.out")
}
