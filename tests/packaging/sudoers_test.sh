#!/usr/bin/env bash
# The shipped sudoers example with the real sudo and ip, in a booted container that has a
# throwaway group and users of its own: a member runs the program, and through sudo nothing
# but `ip -6 addr add ADDRESS/64 dev NAME`; anyone else is refused, without a hang.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
command -v visudo >/dev/null || unavailable "visudo is not installed (Debian package sudo)"
stage_program
shipped=$docs/examples/ipv6-seq.sudoers
units=$tmp/units out=$tmp/out
mkdir -p "$units" "$out"

# The rule as shipped, and the same rule without a password for the rows that run without
# a terminal to type one on.
cp "$shipped" "$out/shipped"
sed 's/(root) /(root) NOPASSWD: /' "$shipped" >"$out/nopasswd"
cmp -s "$shipped" "$out/nopasswd" && fail "no '(root) ' in the shipped rule to put NOPASSWD: after"
for rule in shipped nopasswd; do
  said=$(visudo -c -f "$out/$rule" 2>&1) || fail "visudo -c -f on the $rule rule: $said"
done
# The README shows the rule as it is shipped.
grep -qxF -- "$(grep '^%' "$shipped")" "$source_dir/README.md" ||
  fail "README.md does not show the shipped rule: $(grep '^%' "$shipped")"

# row NAME RULE USER STATUS ADDED COMMAND LINE...: as USER (member, in the group, or outsider),
# with RULE in /etc/sudoers.d, the shell COMMAND exits with STATUS, prints lines matching each
# LINE (extended regexps) and adds 2001:db8::ADDED... to lo; "-" for ADDED: changes nothing.
names=()
declare -A want_status want_added want_lines
row() {
  local name=$1
  names+=("$name")
  printf '%s\n' "$2" >"$out/$name.rule"
  printf '%s\n' "$3" >"$out/$name.user"
  want_status[$name]=$4 want_added[$name]=$5
  printf '%s\n' "$6" >"$out/$name.cmd"
  shift 6
  want_lines[$name]=$(printf '%s\n' "$@")
}
run='ipv6-seq -ipv6 2001:db8::ff -v6_n 3 -interface lo'
# sudo asks for a password before it says no, so as not to tell what is allowed; under the
# rule without one, that request is the refusal.
refused='^sudo: a password is required$'
# The first address fails with sudo's answer when it wants a password and has no terminal.
unasked=('^Error running command for address 2001:db8::100: exit status 1$'
  '^Output: sudo: a terminal is required to read the password;' '^sudo: a password is required$')
# As shipped, the rule wants the member's own password.
row asks shipped member 1 - "$run" "${unasked[@]}"
row added nopasswd member 0 "100 101 102" "$run" \
  "$(printf '^Added IPv6 address 2001:db8::%s to interface lo$\n' 100 101 102)"
row again nopasswd member 0 - "$run" \
  "$(printf '^Address 2001:db8::%s already exists, skipping...$\n' 100 101 102)"
# By hand, the one command the rule allows, and the rest refused. sudo matches the words
# joined by spaces, so it cannot tell two words from one holding a space: such a word gets
# through to ip, which refuses it.
row by-hand nopasswd member 0 1 'sudo -n ip -6 addr add 2001:db8::1/64 dev lo'
row joined nopasswd member 255 - 'sudo -n ip -6 addr add 2001:db8::2/64 "dev lo"' \
  '^Error: either "local" is duplicate, or "dev lo" is (a )?garbage\.$'
row del nopasswd member 1 - 'sudo -n ip -6 addr del 2001:db8::100/64 dev lo' "$refused"
row down nopasswd member 1 - 'sudo -n ip link set lo down' "$refused"
row prefix-128 nopasswd member 1 - 'sudo -n ip -6 addr add 2001:db8::3/128 dev lo' "$refused"
row label nopasswd member 1 - 'sudo -n ip -6 addr add 2001:db8::3/64 dev lo label x' "$refused"
row route nopasswd member 1 - 'sudo -n ip -6 route add 2001:db8:1::/64 dev lo' "$refused"
# Outside the group, sudo wants a password it cannot get here: a refusal at once, no hang.
row outsider nopasswd outsider 1 - "$run" "${unasked[@]}"
echo "${names[*]}" >"$out/names"

cat >"$tmp/probe.sh" <<'PROBE'
set -u
groupadd ipv6-seq
useradd -M -N -g users -G ipv6-seq member
useradd -M -N -g users outsider
# What a row may change: lo's addresses, its link and the routes.
state() { ip -6 addr show dev lo; ip link show dev lo; ip -6 route show table all; }
for name in $(cat /out/names); do
  # Installed the way the README says, so that visudo checks it.
  EDITOR="cp /out/$(cat "/out/$name.rule")" visudo -f /etc/sudoers.d/ipv6-seq >/dev/null ||
    { echo "$name: visudo refused the rule"; exit 1; }
  state >"/out/$name.before"
  # Without a terminal, as from a service: a prompt for a password must fail, not wait.
  timeout 20 setpriv --reuid="$(cat "/out/$name.user")" --regid=users --init-groups \
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/ LANG=C bash -c "$(cat "/out/$name.cmd")" \
    </dev/null >"/out/$name.out" 2>&1
  echo $? >"/out/$name.status"
  state >"/out/$name.after"
done
PROBE

boot 60 "$units" "$tmp/probe.sh" basic.target "${program_root[@]}"

addresses() { grep -o 'inet6 2001:db8::[0-9a-f:]*/[0-9]*' "$1" | sort || true; }
for name in "${names[@]}"; do
  said=$(cat "$out/$name.out")
  [[ $(cat "$out/$name.status") == "${want_status[$name]}" ]] ||
    fail "$name: exited with $(cat "$out/$name.status"), want ${want_status[$name]}:"$'\n'"$said"
  while IFS= read -r line; do
    [[ -z $line ]] || grep -Eq -- "$line" <<<"$said" ||
      fail "$name: no line matching '$line':"$'\n'"$said"
  done <<<"${want_lines[$name]}"
  if [[ ${want_added[$name]} == - ]]; then
    cmp -s "$out/$name.before" "$out/$name.after" ||
      fail "$name: changed lo:"$'\n'"$(diff "$out/$name.before" "$out/$name.after")"
  else
    want=$( (addresses "$out/$name.before"; printf 'inet6 2001:db8::%s/64\n' ${want_added[$name]}) | sort)
    [[ $(addresses "$out/$name.after") == "$want" ]] ||
      fail "$name: addresses on lo afterwards:"$'\n'"$(addresses "$out/$name.after")"
  fi
done
finish
