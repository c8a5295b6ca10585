#!/usr/bin/env bash
# The Ansible role as a fleet operator uses it: the collection installed on this machine
# with ansible-galaxy, the role by its full name, three booted containers
# that stay up, ansible-playbook on this machine reaching them over SSH with become through
# sudo, the .deb as the source. A table of plays, each with the PLAY RECAP it must give and
# what each host must then have: addresses, confs, units, package. It keeps to what only a
# fleet shows (a converge, plays that change nothing, one host failing alone, a reboot,
# removal, a rebuilt package); the role's decisions have their tables in the collection's tests/unit.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"
source "$(dirname "$0")/fleet.sh"

hosts=(1 2 3)
fleet_ansible "${hosts[@]}"
cat >"$play/site.yml" <<'EOF'
- name: Runs of addresses
  hosts: all
  gather_facts: false
  become: true
  roles:
    - role: ipv6seq.ipv6_seq.ipv6_seq
EOF

# runs WEB-COUNT API-START API-STATE: the group's runs, both on addr0.
runs() {
  cat >"$fleet/inventory/group_vars/all.yml" <<EOF
ipv6_seq_deb: files/ipv6-seq.deb
ipv6_seq_runs:
  - {name: web, start: "2001:db8:1::ff", count: $1, interface: addr0}
  - {name: api, start: "$2", count: 2, interface: addr0, state: $3}
EOF
}
runs 3 2001:db8:2:: present

# A rebuild of the package at the same version: one more file, and its md5sums line.
rebuilt=$tmp/rebuilt
dpkg-deb -R "$deb" "$rebuilt"
echo "rebuilt by the test" >"$rebuilt/usr/share/doc/ipv6-seq/rebuilt"
echo "$(md5sum <"$rebuilt/usr/share/doc/ipv6-seq/rebuilt" | cut -d' ' -f1)  usr/share/doc/ipv6-seq/rebuilt" \
  >>"$rebuilt/DEBIAN/md5sums"
dpkg-deb -b --root-owner-group "$rebuilt" "$play/files/ipv6-seq-rebuilt.deb" >/dev/null

for n in "${hosts[@]}"; do fleet_boot "$n"; done

# playbook LOG ARGS...: the playbook against the fleet, 5 minutes at most.
playbook() { fleet_playbook 300 "$1" "$play/site.yml" "${@:2}"; }

# What a host has, as the checks below name it.
probe() {
  fleet_ssh "$1" bash -s <<'PROBE'
echo "addresses:" $(ip -6 -o addr show dev addr0 | grep -o '2001:db8:[0-9a-f:]*/[0-9]*' | sort)
echo "confs:" $(cd /etc/ipv6-seq 2>/dev/null && grep -h -E '^(IPV6|COUNT|INTERFACE)=' *.conf | tr '\n' ' ')
for run in web api; do
  # A unit that is not there is neither enabled nor disabled: systemd 252 prints nothing
  # for it, 257 "not-found"; both are nothing here.
  enabled=$(systemctl is-enabled ipv6-seq@$run.service 2>/dev/null)
  [[ $enabled == not-found ]] && enabled=
  echo "$run:" $enabled $(systemctl is-active ipv6-seq@$run.service)
done
echo "package:" $(dpkg-query -W -f '${db:Status-Status}' ipv6-seq 2>/dev/null) \
  $(ls /var/cache/ipv6-seq 2>/dev/null) $(ls /usr/share/doc/ipv6-seq/rebuilt 2>/dev/null)
PROBE
}
# state ADDRESSES CONFS WEB API PACKAGE: a probe's lines, as they must be (each joined
# with single spaces, as the probe's echo joins them).
# shellcheck disable=SC2086
state() { echo "addresses:" $1; echo "confs:" $2; echo "web:" $3; echo "api:" $4; echo "package:" $5; }
web3="2001:db8:1::100/64 2001:db8:1::101/64 2001:db8:1::102/64"
api2="2001:db8:2::1/64 2001:db8:2::2/64"
web_conf="IPV6=2001:db8:1::ff COUNT=3 INTERFACE=addr0"
api_conf="IPV6=2001:db8:2:: COUNT=2 INTERFACE=addr0"
up="enabled active"
installed="installed ipv6-seq.deb"
declare -A want
want[fresh]=$(state "" "" inactive inactive "")
want[converged]=$(state "$web3 $api2" "$api_conf $web_conf " "$up" "$up" "$installed")
want[removed]=$(state "$web3" "$web_conf " "$up" "disabled inactive" "$installed")
want[rebuilt]=$(state "$web3" "$web_conf " "$up" "disabled inactive" \
  "installed ipv6-seq.deb /usr/share/doc/ipv6-seq/rebuilt")

# look NAME HOST=STATE...: each host named has what want[STATE] says.
look() {
  local name=$1 pair got
  shift
  for pair in "$@"; do
    got=$(probe "${pair%%=*}")
    assert_eq "$name: host ${pair%%=*}, which must be ${pair#*=}" "${want[${pair#*=}]}" "$got"
  done
}
# row NAME RECAP MESSAGE HOST=STATE... -- ARGS...: a play with the ARGS; RECAP gives
# "changed/failed" for h1 h2 h3 ("+" for at least one, "-" for a host left out); MESSAGE
# is an extended regexp its output must have ("-" for none).
row() {
  local name=$1 recap message=$3 log=$tmp/$1.log looks=() i got expect
  read -ra recap <<<"$2"
  shift 3
  while [[ $1 != -- ]]; do looks+=("$1"); shift; done
  shift
  local start=$SECONDS
  playbook "$log" "$@" && :
  echo "$name: $((SECONDS - start)) s"
  for i in "${!hosts[@]}"; do
    expect=${recap[i]}
    got=$(sed -n "s/^h${hosts[i]} *: .* changed=\([0-9]*\) .* failed=\([0-9]*\) .*/\1\/\2/p" "$log")
    if [[ $expect == - ]]; then
      assert_eq "$name: h${hosts[i]} in the play, which it was not to be in (changed/failed)" "" "$got"
    else
      assert_match "$name: h${hosts[i]} changed/failed, want $expect" "${expect/+/[1-9][0-9]*}" "$got" "$(cat "$log")"
    fi
  done
  [[ $message == - ]] || expect_lines "$name" "$(cat "$log")" "$message"
  look "$name" "${looks[@]}"
}
row check-fresh "+/0 +/0 +/0" - 1=fresh 2=fresh 3=fresh -- --check
row converge "+/0 +/0 +/0" - 1=converged 2=converged 3=converged --
# The role adds the netlink way, which leaves nothing in a host's journal to count; that a
# converged host gets no add at all is the module's own test (the collection's tests/unit).
row again "0/0 0/0 0/0" - 1=converged 2=converged 3=converged --
row check-again "0/0 0/0 0/0" - 1=converged 2=converged 3=converged -- --check

# A run on a missing interface on h3: the play fails there, the last good conf stays, and
# the next boot brings its addresses back.
echo 'ipv6_seq_runs: [{name: web, start: "2001:db8:1::ff", count: 3, interface: nosuch}, {name: api, start: "2001:db8:2::", count: 2, interface: addr0}]' \
  >"$fleet/inventory/host_vars/h3.yml"
row wrong-interface "0/0 0/0 0/1" 'Run web \(start 2001:db8:1::ff, count 3, interface nosuch\) failed.*ipv6-seq said: Error: no interface named \\?"nosuch\\?"' \
  3=converged --
assert_not_in -F -e stdout_lines "the failure of h3, which may neither name the unit nor carry the whole result" \
  ipv6-seq@web "$(grep -E '^fatal: \[h3\]' "$tmp/wrong-interface.log")"
fleet_reboot 3
look reboot-after-failure 3=converged
rm "$fleet/inventory/host_vars/h3.yml"

runs 3 2001:db8:2:: absent
row absent "+/0 +/0 +/0" - 1=removed 2=removed 3=removed --
row absent-again "0/0 0/0 0/0" - 1=removed 2=removed 3=removed --

row rebuilt "+/0 +/0 +/0" - 1=rebuilt 2=rebuilt 3=rebuilt -- -e ipv6_seq_deb=files/ipv6-seq-rebuilt.deb
row rebuilt-again "0/0 0/0 0/0" - 1=rebuilt -- -e ipv6_seq_deb=files/ipv6-seq-rebuilt.deb

finish
