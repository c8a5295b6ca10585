#!/usr/bin/env bash
# The harness's assertions themselves: each passes where its condition holds, and otherwise
# records one failure whose message says what was expected and what came. An assertion that
# cannot fail would let every check written with it pass, so these are checked by hand here,
# not with the assertions under test.
source "$(dirname "$0")/harness.sh"

printf '0\n' >"$tmp/zero"
printf '1\n' >"$tmp/one"
printf 'a\n' >"$tmp/a"
printf 'a\n\n' >"$tmp/a-blank"
printf 'log line\n' >"$tmp/log"

# row NAME FAILURES MESSAGE ASSERTION ARG...: the assertion records FAILURES failures (0 or 1)
# and, if one, says something matching MESSAGE (an extended regexp over its whole text).
row() {
  local name=$1 want=$2 message=$3 said got
  shift 3
  # In a subshell: its failures are not this test's.
  said=$( (failures=0; "$@" 2>&1; echo "failures=$failures") ) || said+=$'\n'"(exit status $?)"
  got=${said##*failures=}
  said=${said%failures=*}
  said=${said%$'\n'}
  if [[ $got != "$want" ]]; then
    fail "$name: $got failures recorded, want $want; it said:"$'\n'"$said"
  elif [[ $want == 1 && ! $said =~ $message ]]; then
    fail "$name: said"$'\n'"$said"$'\n'"which does not match '$message'"
  fi
}
row eq-same 0 - assert_eq what a a
row eq-differs 1 "^FAIL: what: expected 'a', got 'b'" assert_eq what a b
row eq-empty 1 "expected '', got 'b'" assert_eq what "" b
row eq-detail 1 $'got \'b\'\nthe detail' assert_eq what a b "the detail"
row eq-lines 1 $'what:\nexpected:\na\nb\ngot:\na\nc' assert_eq what $'a\nb' $'a\nc'
row eq-pattern 1 "expected 'a\\*', got 'ab'" assert_eq what 'a*' ab
row ne-differs 0 - assert_ne what 0 1
row ne-same 1 "expected anything but '0', got it" assert_ne what 0 0
row ne-empty 1 "anything but ''" assert_ne what "" ""
row in-line 0 - assert_in what '^b$' $'a\nb'
row in-none 1 "what: no line matching '\\^c\\$':"$'\na\nb' assert_in what '^c$' $'a\nb'
row in-extended 0 - assert_in what 'a+b' aab
row in-fixed 1 "\\(grep -F\\)" assert_in -F what 'a.' ab
row in-whole-line 1 "grep -x" assert_in -x what a ab
row in-whole-text 1 "grep -z -x" assert_in -z -x what a $'a\na'
row in-either 0 - assert_in -F -e x what y $'a\nx'
row not-in-none 0 - assert_not_in what '^c' $'a\nb'
row not-in-found 1 $'lines matching \'b\':\nab\ncb$' assert_not_in what b $'ab\nc\ncb'
row not-in-fixed 0 - assert_not_in -F what 'a.' ab
row not-in-either 1 $'\ny$' assert_not_in -F -e y what x $'a\ny'
row match-whole 0 - assert_match what '[0-9]+/0' 12/0
row match-part 1 "expected a match of '\\[0-9\\]/0', got '12/0'" assert_match what '[0-9]/0' 12/0
row match-either 0 - assert_match what 'a|b' b
row match-empty 1 "got ''" assert_match what '[1-9][0-9]*' ""
row range-least 0 - assert_range what 5 "" 5
row range-below 1 "expected at least 5, got '4'" assert_range what 5 "" 4
row range-most 0 - assert_range what "" 5 5
row range-above 1 "expected at most 5, got '6'" assert_range what "" 5 6
row range-between 1 "expected from 3 to 4, got '5'" assert_range what 3 4 5
row range-negative 0 - assert_range what -3 "" -2
row range-empty 1 "got ''" assert_range what 0 "" ""
row range-word 1 "got 'x'" assert_range what "" 9 x
row same-same 0 - assert_same what "$tmp/a" "$tmp/a"
row same-newline 1 $'^FAIL: what: not as expected.*\n a\n\\+$' assert_same what "$tmp/a" "$tmp/a-blank"
row same-missing 1 "cannot read" assert_same what "$tmp/none" "$tmp/none"
row same-substituted 1 $'\n-a\n\\+b' assert_same what <(echo a) <(echo b)
row status-same 0 - assert_status what 0 "$tmp/zero"
row status-differs 1 $'exit status 1, want 0:\nlog line' assert_status what 0 "$tmp/one" "$tmp/log"
row status-missing 1 "exit status none \\(no none\\), want 0" assert_status what 0 "$tmp/none"
row path-file 0 - assert_path what -f "$tmp/a"
row path-missing 1 "^FAIL: what: expected -f $tmp/none, got nothing$" assert_path what -f "$tmp/none"
row path-not 1 "expected ! -e $tmp/a, got -rw" assert_path what ! -e "$tmp/a"
row path-not-missing 0 - assert_path what ! -e "$tmp/none"
row path-executable 1 "expected -x $tmp/a, got -rw" assert_path what -x "$tmp/a"
# assertions.sh alone, as the tests that make nothing source it: the assertions, and no
# temporary folder, no trap and no cleanup that could reach what another run holds.
mkdir "$tmp/alone"
alone=$(TMPDIR=$tmp/alone bash -c 'source "$1" "$2"; declare -F assert_eq assert_same finish
  declare -F cleanup remove_folder || true; trap -p; echo "tmp=${tmp-unset}"' _ "$(dirname "$0")/assertions.sh" "$build" 2>&1) || true
assert_eq "what assertions.sh alone defines and sets" $'assert_eq\nassert_same\nfinish\ntmp=unset' "$alone"
assert_eq "what assertions.sh alone leaves in TMPDIR" "" "$(ls -A "$tmp/alone")"
finish
