#!/usr/bin/env bash
# The installed man page formats without a single warning, and documents every option that
# the program's own usage screen lists, with its default.
source "$(dirname "$0")/harness.sh"

command -v groff >/dev/null || skip "groff is not installed (Debian package groff-base)"
stage_install "$tmp/root" /usr
page=$tmp/root/usr/share/man/man1/ipv6-seq.1

# -ww turns on every warning; -z formats without output, so anything printed is a warning.
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on the man page"
[[ -z $warnings ]] || fail "groff warns about the man page:"$'\n'"$warnings"

if command -v mandoc >/dev/null; then
  warnings=$(mandoc -Tlint -W warning "$page" 2>&1) || fail "mandoc -Tlint:"$'\n'"$warnings"
else
  echo "note: mandoc is not installed; only groff checked the page"
fi

# The page as a reader sees it, without bold or underline.
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT OUTPUT "EXIT STATUS" EXAMPLES \
  "SEE ALSO"; do
  grep -qx "$section" <<<"$text" || fail "no $section section"
done

# Each entry of the usage screen is "  -NAME KIND", then its usage text with the default.
usage=$("$build/ipv6-seq" -h 2>&1 >/dev/null) && help_status=0 || help_status=$?
((help_status == 0)) || fail "ipv6-seq -h exited with $help_status"
options=0
while IFS= read -r line; do
  if [[ $line =~ ^\ \ -([a-z0-9_]+)\  ]]; then
    name=${BASH_REMATCH[1]}
    options=$((options + 1))
    grep -Eq "^ +-$name " <<<"$text" || fail "option -$name is not described under OPTIONS"
  elif [[ -n ${name:-} && $line =~ \(default\ \"?([^\"]*)\"?\)$ ]]; then
    default=${BASH_REMATCH[1]}
    # The description runs until the next option entry.
    described=$(sed -n "/^ *-$name /,/^ *-[a-z]/p" <<<"$text")
    grep -q "Default: $default\." <<<"$described" ||
      fail "the default of -$name ($default) is not given in its description"
  fi
done <<<"$usage"
((options == 3)) || fail "expected 3 options in the usage screen, found $options"
finish
