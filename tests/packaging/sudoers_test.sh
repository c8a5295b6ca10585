#!/usr/bin/env bash
# The shipped sudoers examples with the real sudo and ip, in a booted container that has a
# throwaway group and users of its own: a member runs the program, and through sudo nothing
# but `ip -6 addr add ADDRESS/64 dev NAME` (under the pinned example, only for an address of
# 2001:db8:99::/64 on ens3); anyone else is refused, without a hang.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
command -v visudo >/dev/null || unavailable "visudo is not installed (Debian package sudo)"
stage_program
examples=$docs/examples
units=$tmp/units out=$tmp/out
mkdir -p "$units" "$out"

# Each rule as shipped, and the same rule without a password for the rows that run without
# a terminal to type one on; the README shows each rule as it is shipped.
for example in ipv6-seq ipv6-seq-pinned; do
  shipped=$examples/$example.sudoers rule=${example#ipv6-seq}
  cp "$shipped" "$out/shipped$rule"
  sed 's/^%\(.*\)(root) /%\1(root) NOPASSWD: /' "$shipped" >"$out/nopasswd$rule"
  assert_in "the rule of $example.sudoers, with a '(root) ' to put NOPASSWD: after" '^%.*\(root\) ' "$(cat "$shipped")"
  for rule in "shipped$rule" "nopasswd$rule"; do
    said=$(visudo -c -f "$out/$rule" 2>&1) && status=0 || status=$?
    assert_eq "visudo -c -f on the $rule rule: its exit status" 0 "$status" "$said"
  done
  # (a line that is the rule starts as it does)
  assert_in -x -F "the rules README.md shows, among them that of $example.sudoers" "$(grep '^%' "$shipped")" \
    "$(grep '^%' "$source_dir/README.md")"
done

# row NAME RULE USER STATUS ADDED COMMAND LINE...: as USER (member, in the group, or outsider),
# with RULE in /etc/sudoers.d, the shell COMMAND exits with STATUS, prints lines matching each
# LINE (extended regexps) and adds ADDED ("DEV ADDRESS...", each /64); "-" for ADDED: changes
# nothing.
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
row added nopasswd member 0 "lo 2001:db8::100 2001:db8::101 2001:db8::102" "$run" \
  "$(printf '^Added IPv6 address 2001:db8::%s to interface lo$\n' 100 101 102)"
row again nopasswd member 0 - "$run" \
  "$(printf '^Address 2001:db8::%s already exists, skipping...$\n' 100 101 102)"
# By hand, the one command the rule allows, and the rest refused. sudo matches the words
# joined by spaces, so it cannot tell two words from one holding a space: such a word gets
# through to ip, which refuses it.
row by-hand nopasswd member 0 "lo 2001:db8::1" 'sudo -n ip -6 addr add 2001:db8::1/64 dev lo'
row joined nopasswd member 255 - 'sudo -n ip -6 addr add 2001:db8::2/64 "dev lo"' \
  '^Error: either "local" is duplicate, or "dev lo" is (a )?garbage\.$'
row del nopasswd member 1 - 'sudo -n ip -6 addr del 2001:db8::100/64 dev lo' "$refused"
row down nopasswd member 1 - 'sudo -n ip link set lo down' "$refused"
row prefix-128 nopasswd member 1 - 'sudo -n ip -6 addr add 2001:db8::3/128 dev lo' "$refused"
row label nopasswd member 1 - 'sudo -n ip -6 addr add 2001:db8::3/64 dev lo label x' "$refused"
row route nopasswd member 1 - 'sudo -n ip -6 route add 2001:db8:1::/64 dev lo' "$refused"
# Outside the group, sudo wants a password it cannot get here: a refusal at once, no hang.
row outsider nopasswd outsider 1 - "$run" "${unasked[@]}"
# The pinned rule: a run whose texts change form (::ffff:ffff:ffff is followed by 0:1::
# and 0:1::1), then each neighbour of the one allowed command refused.
row pinned-run nopasswd-pinned member 0 \
  "ens3 2001:db8:99::ffff:ffff:ffff 2001:db8:99:0:1:: 2001:db8:99:0:1::1" \
  'ipv6-seq -ipv6 2001:db8:99::ffff:ffff:fffe -v6_n 3 -interface ens3' \
  "$(printf '^Added IPv6 address 2001:db8:99:%s to interface ens3$\n' :ffff:ffff:ffff 0:1:: 0:1::1)"
pinned() { row "$1" nopasswd-pinned member 1 - "sudo -n ip -6 addr add $2" "$refused"; }
pinned pinned-anycast '2001:db8:99::/64 dev ens3'
pinned pinned-990 '2001:db8:990::1/64 dev ens3'
pinned pinned-99-1 '2001:db8:99:1::5/64 dev ens3'
pinned pinned-elsewhere '2001:db8:77::53/64 dev ens3'
pinned pinned-lo '2001:db8:99::6/64 dev lo'
pinned pinned-128 '2001:db8:99::6/128 dev ens3'
# What an edit of the rule that the README's copy follows would let through: another
# interface sharing the name's start, a word after it, del, the subnet-router anycast
# address in the other texts it has, a member who needs no password, a user in another group.
pinned pinned-ens30 '2001:db8:99::6/64 dev ens30'
pinned pinned-label '2001:db8:99::6/64 dev ens3 label x'
row pinned-del nopasswd-pinned member 1 - 'sudo -n ip -6 addr del 2001:db8:99::6/64 dev ens3' "$refused"
pinned pinned-anycast-0 '2001:db8:99::0/64 dev ens3'
pinned pinned-anycast-0-0 '2001:db8:99:0:0::/64 dev ens3'
row pinned-asks shipped-pinned member 1 - \
  'ipv6-seq -ipv6 2001:db8:99::ff -v6_n 1 -interface ens3' "${unasked[@]/::100:/:99::100:}"
row pinned-outsider nopasswd-pinned outsider 1 - 'sudo -n ip -6 addr add 2001:db8:99::6/64 dev ens3' \
  '^sudo: a password is required$'
echo "${names[*]}" >"$out/names"

cat >"$tmp/probe.sh" <<'PROBE'
set -u
groupadd ipv6-seq
useradd -M -N -g users -G ipv6-seq member
useradd -M -N -g users outsider
# The interface of the pinned rule, kept down: no duplicate address detection runs on it, so
# the addresses it gets stay as they were added.
ip link add ens3 type veth peer name ens3-peer
# What a row may change: the addresses, the links and the routes.
state() { ip -6 -o addr show; ip link show; ip -6 route show table all; }
for name in $(cat /out/names); do
  # Installed the way the README says, so that visudo checks it.
  EDITOR="cp /out/$(cat "/out/$name.rule")" visudo -f /etc/sudoers.d/ipv6-seq >/dev/null ||
    { echo "$name: visudo refused the rule"; exit 1; }
  chmod 0440 /etc/sudoers.d/ipv6-seq
  visudo -c >"/out/$name.visudo" 2>&1 || echo "visudo -c failed" >>"/out/$name.visudo"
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

# "DEV ADDRESS/LENGTH" for every documentation address in a state.
addresses() { awk '$3 == "inet6" && $4 ~ /^2001:db8:/ { print $2, $4 }' "$1" | sort; }
for name in "${names[@]}"; do
  said=$(cat "$out/$name.out")
  # A file installed as the README says passes visudo's own check without a word.
  assert_eq "$name: what visudo -c said after the install but its 'parsed OK' lines" "" \
    "$(grep -v ': parsed OK$' "$out/$name.visudo")"
  assert_status "$name" "${want_status[$name]}" "$out/$name.status" "$out/$name.out"
  expect_lines "$name" "$said" "${want_lines[$name]}"
  if [[ ${want_added[$name]} == - ]]; then
    assert_same "$name: the addresses, links and routes afterwards" <(settled "$out/$name.before") \
      <(settled "$out/$name.after")
  else
    read -ra added <<<"${want_added[$name]}"
    want=$( (addresses "$out/$name.before"; printf "${added[0]} %s/64\n" "${added[@]:1}") | sort)
    assert_eq "$name: addresses afterwards" "$want" "$(addresses "$out/$name.after")"
  fi
done
finish
