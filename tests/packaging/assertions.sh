# shellcheck shell=bash
# The shell tests' assertions: each records a failure that says what was expected and what
# came, and the test goes on; skip, unavailable and finish end a test. This file makes nothing
# and leaves nothing: a test that makes folders, namespaces or containers sources harness.sh,
# which adds their cleanup to this. Sourced, not run; the sourcing script's first argument is
# the build directory.
set -euo pipefail

# shellcheck disable=SC2034 # build and source_dir are for the tests that source this file
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
# shellcheck disable=SC2034
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

failures=0
# fail WHAT: a step the test could not run, recorded as a failure; a check that does not hold
# goes through one of the assertions below, which say what was expected and what came.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# In each assertion WHAT names what is checked.
# assert_eq WHAT WANT GOT [DETAIL]: GOT is WANT; DETAIL (such as a log) is shown if not.
assert_eq() {
  [[ $3 == "$2" ]] && return 0
  if [[ $2$3 == *$'\n'* ]]; then
    fail "$1:"$'\n'"expected:"$'\n'"$2"$'\n'"got:"$'\n'"$3${4:+$'\n'$4}"
  else
    fail "$1: expected '$2', got '$3'${4:+$'\n'$4}"
  fi
}
# assert_ne WHAT UNWANTED GOT [DETAIL]: GOT is anything but UNWANTED (such as a failure's
# status, or a value found at all).
assert_ne() {
  [[ $3 != "$2" ]] && return 0
  fail "$1: expected anything but '$2', got it${4:+$'\n'$4}"
}
# assert_match WHAT REGEXP GOT [DETAIL]: GOT as a whole matches the extended REGEXP.
assert_match() {
  [[ $3 =~ ^($2)$ ]] && return 0
  fail "$1: expected a match of '$2', got '$3'${4:+$'\n'$4}"
}
# assert_range WHAT LEAST MOST GOT [DETAIL]: GOT is an integer from LEAST to MOST; an empty
# LEAST or MOST is no bound on that side.
assert_range() {
  local want
  if [[ -n $2 && -n $3 ]]; then want="from $2 to $3"; elif [[ -n $2 ]]; then want="at least $2"; else want="at most $3"; fi
  [[ $4 =~ ^-?[0-9]+$ ]] && { [[ -z $2 ]] || (($4 >= $2)); } && { [[ -z $3 ]] || (($4 <= $3)); } && return 0
  fail "$1: expected $want, got '$4'${5:+$'\n'$5}"
}
# assert_same WHAT WANT-FILE GOT-FILE: the two files hold the same bytes; the difference is
# shown if not. Either may be a process substitution: each is read once.
assert_same() {
  local want got
  want=$(cat "$2" && echo .) || true
  got=$(cat "$3" && echo .) || true
  [[ $want == *. && $got == *. ]] || { fail "$1: cannot read what to compare"; return 0; }
  [[ $got == "$want" ]] && return 0
  fail "$1: not as expected (-expected +got):"$'\n'"$(diff -u --label expected --label got \
    <(printf '%s' "${want%.}") <(printf '%s' "${got%.}") | head -n 100)"
}
# assert_in [GREP-OPTION...] WHAT PATTERN TEXT: a line of TEXT matches PATTERN, an extended
# regexp unless the options say otherwise (-F, -x, -z as grep takes them).
assert_in() {
  local grep_args=("${@:1:$#-3}") what=${*: -3:1} pattern=${*: -2:1} text=${!#} matcher=(-E)
  [[ " ${grep_args[*]}" =~ \ -[A-Za-z]*[EFGP] ]] && matcher=()
  # As printed, with no newline added: under -z the whole text is one line.
  grep -q "${matcher[@]}" "${grep_args[@]}" -e "$pattern" < <(printf '%s' "$text") ||
    fail "$what: no line matching '$pattern'${grep_args[*]:+ (grep ${grep_args[*]})}:"$'\n'"$text"
}
# assert_not_in [GREP-OPTION...] WHAT PATTERN TEXT: no line of TEXT matches PATTERN (taken
# as by assert_in); the lines that do are shown.
assert_not_in() {
  local grep_args=("${@:1:$#-3}") what=${*: -3:1} pattern=${*: -2:1} text=${!#} matcher=(-E) found
  [[ " ${grep_args[*]}" =~ \ -[A-Za-z]*[EFGP] ]] && matcher=()
  found=$(grep "${matcher[@]}" "${grep_args[@]}" -e "$pattern" < <(printf '%s' "$text")) || return 0
  fail "$what: lines matching '$pattern'${grep_args[*]:+ (grep ${grep_args[*]})}:"$'\n'"$found"
}
# assert_status WHAT WANT FILE [LOG]: FILE (where a probe wrote `echo $?`) holds the exit
# status WANT; the end of LOG, the command's output, is shown if not.
assert_status() {
  local got
  got=$(cat "$3" 2>/dev/null) || got="none (no $(basename "$3"))"
  [[ $got == "$2" ]] && return 0
  fail "$1: exit status $got, want $2${4:+:$'\n'$(tail -n 60 "$4" 2>/dev/null)}"
}
# assert_path WHAT [!] TEST PATH: test(1)'s file TEST (-e, -f, -x, -L …) holds for PATH, or
# with ! does not; what is at PATH is shown if not.
assert_path() {
  local what=$1 path=${!#} there
  test "${@:2:$#-2}" "$path" && return 0
  there=$(ls -ld -- "$path" 2>/dev/null) || there="nothing"
  fail "$what: expected ${*:2:$#-2} $path, got $there"
}
# ctest reads exit status 77 as "skipped" (SKIP_RETURN_CODE).
skip() {
  echo "SKIP: $*"
  exit 77
}
# What a test needs but this machine lacks: CI must have it, so there it is a failure.
unavailable() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $* (required under CI=true)" >&2
    exit 1
  fi
  skip "$*"
}
# expect_lines WHAT TEXT PATTERNS: assert_in for each line of PATTERNS (blank lines are left
# out); WHAT says whose text it is.
expect_lines() {
  local line
  while IFS= read -r line; do
    [[ -z $line ]] || assert_in "$1" "$line" "$2"
  done <<<"$3"
}
# finish: ends the test, failed if any check or step failed.
finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
