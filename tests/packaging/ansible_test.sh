#!/usr/bin/env bash
# The Ansible role in contrib/ansible, for real: in a booted container with a whole writable,
# throwaway root, `ansible-playbook -c local` installs the package with it and adds two runs
# of addresses to lo; a second play changes nothing; a play with a run on a missing interface
# fails and says why; and a play installs from a `cmake --install` tree instead.
source "$(dirname "$0")/lib.sh"

command -v ansible-playbook >/dev/null || unavailable "ansible-playbook is not installed (Debian package ansible-core)"
require_boot
package_deb
stage_install "$tmp/tree" /usr/local
writable_root

out=$tmp/out
mkdir -p "$out"
# play FILE SOURCE RUN...: a playbook that applies the role to this host, installing from
# SOURCE (a "variable: value" line), with the runs given as YAML flow mappings.
play() {
  local file=$1 source=$2 run
  shift 2
  {
    printf '%s\n' '- name: Runs of addresses' '  hosts: all' '  gather_facts: false' \
      '  roles:' '    - role: ipv6_seq' '      vars:' "        $source" '        ipv6_seq_runs:'
    for run in "$@"; do printf '          - %s\n' "$run"; done
  } >"$out/$file"
}
from_deb="ipv6_seq_deb: /srv/deb/${deb##*/}"
good_a='{name: lo-a, start: "2001:db8::ff", count: 3, interface: lo}'
good_b='{name: lo-b, start: "2001:db8:1::", count: 2, interface: lo}'
play converge.yml "$from_deb" "$good_a" "$good_b"
play broken.yml "$from_deb" "$good_a" '{name: gone, start: "2001:db8:2::", count: 2, interface: nosuch}'
play tree.yml "ipv6_seq_install_tree: /srv/tree" '{name: lo-c, start: "2001:db8:3::", count: 1, interface: lo}'

cat >"$tmp/probe.sh" <<'PROBE'
# Nothing is fetched or kept: no galaxy, and Ansible's own files go to /tmp.
export HOME=/tmp/home ANSIBLE_HOME=/tmp/home/.ansible ANSIBLE_LOCAL_TEMP=/tmp/ansible-local \
  ANSIBLE_REMOTE_TEMP=/tmp/ansible-remote ANSIBLE_ROLES_PATH=/srv/ansible ANSIBLE_NOCOLOR=1 \
  ANSIBLE_RETRY_FILES_ENABLED=false ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
mkdir -p "$HOME"
# playbook FILE NAME: runs /out/FILE.yml, its output in /out/NAME.log and status in NAME.status.
playbook() {
  ansible-playbook -c local -i localhost, "/out/$1.yml" >"/out/$2.log" 2>&1
  echo $? >"/out/$2.status"
}
playbook converge first
playbook converge second
ip -6 -o addr show dev lo >/out/lo
for unit in ipv6-seq@lo-a ipv6-seq@lo-b; do
  echo "$unit $(systemctl is-enabled $unit) $(systemctl is-active $unit)"
done >/out/units
playbook broken broken
# The tree's unit, under /usr/local, comes before the package's in systemd's search path.
playbook tree tree
ip -6 -o addr show dev lo >/out/lo.tree
systemctl show -p FragmentPath -p ActiveState ipv6-seq@lo-c >/out/tree.unit
PROBE

boot 240 "$tmp/units" "$tmp/probe.sh" "" --directory="$root" \
  --bind-ro="$source_dir/contrib/ansible:/srv/ansible" --bind-ro="${deb%/*}:/srv/deb" \
  --bind-ro="$tmp/tree:/srv/tree"

# recap NAME: the "changed=N" of the play's recap.
recap() { sed -n 's/^localhost *:.* changed=\([0-9]*\) .*/\1/p' "$out/$1.log"; }
for run in first second tree; do
  [[ $(cat "$out/$run.status") == 0 ]] || fail "the $run play failed:"$'\n'"$(cat "$out/$run.log")"
done
changed=$(recap first)
((${changed:-0} > 0)) || fail "the first play changed nothing:"$'\n'"$(cat "$out/first.log")"
[[ $(recap second) == 0 ]] || fail "the second play changed something:"$'\n'"$(cat "$out/second.log")"
# Within the first play, it was the runs that added the addresses.
grep -q '^changed: \[localhost\] => (item=lo-a)' "$out/first.log" ||
  fail "the first play did not report run lo-a as changed"

got=$(grep -o '2001:db8:[0-9a-f:]*/[0-9]*' "$out/lo" | sort | tr '\n' ' ')
[[ $got == "2001:db8:1::1/64 2001:db8:1::2/64 2001:db8::100/64 2001:db8::101/64 2001:db8::102/64 " ]] ||
  fail "addresses on lo after the plays: $got"
[[ $(cat "$out/units") == $'ipv6-seq@lo-a enabled active\nipv6-seq@lo-b enabled active' ]] ||
  fail "units after the plays:"$'\n'"$(cat "$out/units")"

# The broken run fails the play, and the failure carries the program's lines.
[[ $(cat "$out/broken.status") != 0 ]] || fail "the play with a run on a missing interface passed"
grep -q 'ipv6-seq@gone exited with status 1: Error running command for address 2001:db8:2::1: exit status 1 | Output: .*nosuch' \
  "$out/broken.log" || fail "the failed play does not show the run's lines:"$'\n'"$(cat "$out/broken.log")"

# From the install tree: the program and the unit under /usr/local, and its run's address.
grep -q '^changed: \[localhost\] => (item=lo-c)' "$out/tree.log" ||
  fail "the play from the install tree did not report run lo-c as changed"
grep -q ' 2001:db8:3::1/64 ' "$out/lo.tree" || fail "run lo-c added no 2001:db8:3::1/64"
[[ $(cat "$out/tree.unit") == $'ActiveState=active\nFragmentPath=/usr/local/lib/systemd/system/ipv6-seq@.service' ]] ||
  fail "ipv6-seq@lo-c after the play from the install tree:"$'\n'"$(cat "$out/tree.unit")"
finish
