#!/usr/bin/env bash
# The role at the count the README calls many, as a fleet operator plays it: one fresh
# booted host over SSH, become through sudo, the .deb and the collection as built here. A
# run of 10,000 addresses converges at the first play (nothing after the adds waits for a
# new sudo on a host busy with them); a play again and --check change nothing; and beside a
# hand-written conf with a COUNT of a billion, which no play may ask the program about, the
# play still ends, and changes nothing. The times are printed, not judged: the role's
# README has its figures from them.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"
source "$(dirname "$0")/fleet.sh"

fleet_ansible 1
printf '%s\n' '- name: Many addresses' '  hosts: all' '  gather_facts: false' '  become: true' '  roles:' \
  '    - role: ipv6seq.ipv6_seq.ipv6_seq' '      vars:' '        ipv6_seq_deb: files/ipv6-seq.deb' \
  '        ipv6_seq_runs:' '          - {name: many, start: "2001:db8:10::", count: 10000, interface: addr0}' \
  >"$play/site.yml"
fleet_boot 1

# What the host has: how many of the run's addresses are on addr0, and its unit.
probe() {
  # shellcheck disable=SC2016 # expanded on the host
  fleet_ssh 1 'echo "addresses: $(ip -6 -o addr show dev addr0 | grep -c " 2001:db8:10:")"
    echo "unit: $(systemctl is-enabled ipv6-seq@many.service) $(systemctl is-active ipv6-seq@many.service)"'
}
want=$'addresses: 10000\nunit: enabled active'
# settled_host: waits until the host's kernel is done with the addresses a play added. Their
# duplicate address detection ends for each some time after it is added, and a kernel ending
# it for thousands holds up every other look at the host's addresses meanwhile, a new sudo's
# among them (sudo lists them as it starts): on a loaded machine long enough for the next
# play's become to time out ("Timeout (12s) waiting for privilege escalation prompt").
settled_host() {
  local i
  for ((i = 0; i < 300; i++)); do
    [[ $(fleet_ssh 1 'ip -6 -o addr show dev addr0 tentative | wc -l' </dev/null) == 0 ]] && return 0
    sleep 1
  done
  fail "host 1 still has tentative addresses on addr0 after 300 looks"
}
# row NAME CHANGED ARGS...: a play with the ARGS, which must pass with changed=CHANGED ("+"
# for at least one) and leave the host with the run's addresses and unit. 15 minutes at
# most: adding 10,000 addresses takes the kernel minutes on a loaded machine.
row() {
  local name=$1 changed=$2 log=$tmp/$1.log start=$SECONDS got
  shift 2
  fleet_playbook 900 "$log" "$play/site.yml" "$@" && :
  echo "$name: $((SECONDS - start)) s"
  got=$(sed -n 's/^h1 *: .* changed=\([0-9]*\) .* failed=\([0-9]*\) .*/\1\/\2/p' "$log")
  assert_match "$name: h1 changed/failed, want $changed/0" "${changed/+/[1-9][0-9]*}/0" "$got" "$(tail -n 40 "$log")"
  settled_host
  assert_eq "$name: what the host has" "$want" "$(probe)"
}
row converge +
row again 0
row check 0 --check
fleet_ssh 1 sudo tee /etc/ipv6-seq/hand.conf >/dev/null <<<$'IPV6=2001:db8:20::\nCOUNT=1000000000\nINTERFACE=addr0'
row beside-a-billion 0
row check-beside-a-billion 0 --check
finish
