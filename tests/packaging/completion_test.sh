#!/usr/bin/env bash
# The bash completion, called the way bash calls it: COMP_WORDS split as bash splits them
# (at the characters of COMP_WORDBREAKS too), COMP_CWORD, COMP_LINE and COMP_POINT.
source "$(dirname "$0")/assertions.sh"

source "$source_dir/packaging/ipv6-seq.bash-completion"
assert_eq "the completion's registration" "complete -F _ipv6_seq ipv6-seq" "$(complete -p ipv6-seq 2>&1)"

default_breaks=$COMP_WORDBREAKS
all_options="-interface -ipv6 -v6_n -help --interface --ipv6 --v6_n --help"
# The interfaces whose names begin with $1, each prefixed with $2, as a completion lists them.
interfaces() {
  local d out=()
  for d in /sys/class/net/"$1"*; do
    [[ -e $d ]] && out+=("${2:-}${d##*/}")
  done
  echo "${out[*]}"
}
[[ -n $(interfaces "") ]] || skip "no interfaces under /sys/class/net to complete"

# row BREAKS EXPECTED LINE WORD...: the words are COMP_WORDS for LINE, the cursor at its end.
row() {
  local breaks=$1 want=$2 line=$3
  shift 3
  COMP_WORDBREAKS=$breaks
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=(stale)
  _ipv6_seq
  local got="${COMPREPLY[*]}"
  assert_eq "'$line'" "$want" "$got"
}

b=$default_breaks
# Option names, one and two dashes.
row "$b" "$all_options" "ipv6-seq " ipv6-seq ""
row "$b" "--interface --ipv6" "ipv6-seq --i" ipv6-seq --i
row "$b" "-v6_n" "ipv6-seq -v" ipv6-seq -v
row "$b" "" "ipv6-seq -x" ipv6-seq -x
# Interface names, after a blank or after "=" (split off by bash, or not).
row "$b" "$(interfaces "")" "ipv6-seq -interface " ipv6-seq -interface ""
row "$b" "$(interfaces l)" "ipv6-seq --interface l" ipv6-seq --interface l
row "$b" "$(interfaces "")" "ipv6-seq -interface=" ipv6-seq -interface =
row "$b" "$(interfaces l)" "ipv6-seq -v6_n 3 --interface=l" ipv6-seq -v6_n 3 --interface = l
row "${b//=/}" "$(interfaces l -interface=)" "ipv6-seq -interface=l" ipv6-seq -interface=l
# No candidates for the values of -ipv6 and -v6_n: not even file names.
row "$b" "" "ipv6-seq -ipv6 " ipv6-seq -ipv6 ""
row "$b" "" "ipv6-seq --v6_n=" ipv6-seq --v6_n =
row "$b" "" "ipv6-seq -interface eth0 -v6_n " ipv6-seq -interface eth0 -v6_n ""
# An address arrives in pieces (":" is a word break) and still counts as one value.
row "$b" "-interface -ipv6" "ipv6-seq -ipv6 2001:db8::ff -i" \
  ipv6-seq -ipv6 2001 : db8 :: ff -i
row "$b" "$(interfaces l)" "ipv6-seq -ipv6=fe80::1 -interface l" \
  ipv6-seq -ipv6 = fe80 :: 1 -interface l
# The word after -interface is its value even when it looks like an option.
row "$b" "$all_options" "ipv6-seq -interface -ipv6 " ipv6-seq -interface -ipv6 ""
row "$b" "$(interfaces -)" "ipv6-seq -interface -" ipv6-seq -interface -
# Where the program stops reading options, there is nothing left to complete.
row "$b" "" "ipv6-seq foo -" ipv6-seq foo -
row "$b" "" "ipv6-seq -- -" ipv6-seq -- -
row "$b" "" "ipv6-seq -h -" ipv6-seq -h -
finish
