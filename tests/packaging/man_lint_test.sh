#!/usr/bin/env bash
# The installed man page formats without a single warning, and documents every option that
# the program's own usage screen lists, with its default.
source "$(dirname "$0")/harness.sh"

command -v groff >/dev/null || skip "groff is not installed (Debian package groff-base)"
stage_install "$tmp/root" /usr
page=$tmp/root/usr/share/man/man1/ipv6-seq.1

# -ww turns on every warning; -z formats without output, so anything printed is a warning.
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on the man page"
assert_eq "groff's warnings about the man page" "" "$warnings"

# mandoc's lint at its own level, its style findings too (such as a line over 80 bytes).
if command -v mandoc >/dev/null; then
  warnings=$(mandoc -Tlint "$page" 2>&1) && status=0 || status=$?
  assert_eq "mandoc -Tlint's findings about the man page" "" "$warnings"
  assert_eq "mandoc -Tlint's exit status" 0 "$status"
else
  echo "note: mandoc is not installed; only groff checked the page"
fi

# The page as a reader sees it, without bold or underline.
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT OUTPUT "EXIT STATUS" EXAMPLES \
  "SEE ALSO"; do
  assert_in -xF "the man page's sections" "$section" "$text"
done

# Each entry of the usage screen is "  -NAME KIND", then its usage text with the default.
usage=$("$build/ipv6-seq" -h 2>&1 >/dev/null) && help_status=0 || help_status=$?
assert_eq "ipv6-seq -h, its exit status" 0 "$help_status"
options=0
while IFS= read -r line; do
  if [[ $line =~ ^\ \ -([a-z0-9_]+)\  ]]; then
    name=${BASH_REMATCH[1]}
    options=$((options + 1))
    assert_in "the man page, describing -$name under OPTIONS" "^ +-$name " "$text"
  elif [[ -n ${name:-} && $line =~ \(default\ \"?([^\"]*)\"?\)$ ]]; then
    default=${BASH_REMATCH[1]}
    # The description runs until the next option entry.
    described=$(sed -n "/^ *-$name /,/^ *-[a-z]/p" <<<"$text")
    assert_in -G "the description of -$name, giving its default ($default)" "Default: $default\." "$described"
  fi
done <<<"$usage"
assert_eq "options in the usage screen" 3 "$options"
finish
