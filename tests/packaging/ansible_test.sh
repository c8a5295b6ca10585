#!/usr/bin/env bash
# The Ansible role from a `cmake --install` tree rather than the .deb (which
# ansible_fleet_test.sh plays over SSH): in a booted container with a whole writable,
# throwaway root, `ansible-playbook -c local` installs the tree with it and adds a run of
# addresses to lo, with the unit under /usr/local; a second play changes nothing; and a
# playbook that uses the role twice gets both uses' runs.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

command -v ansible-playbook >/dev/null || unavailable "ansible-playbook is not installed (Debian package ansible-core)"
require_boot
stage_install "$tmp/tree" /usr/local
writable_root

out=$tmp/out
mkdir -p "$out"
# play FILE SOURCE RUN...: a play that applies the role to this host, installing from
# SOURCE (a "variable: value" line), with the runs given as YAML flow mappings; added to
# the playbook FILE, which so may hold several plays.
play() {
  local file=$1 source=$2 run
  shift 2
  {
    printf '%s\n' '- name: Runs of addresses' '  hosts: all' '  gather_facts: false' \
      '  roles:' '    - role: ipv6_seq' '      vars:' "        $source" '        ipv6_seq_runs:'
    for run in "$@"; do printf '          - %s\n' "$run"; done
  } >>"$out/$file"
}
from_tree="ipv6_seq_install_tree: /srv/tree"
lo_c='{name: lo-c, start: "2001:db8:3::", count: 1, interface: lo}'
play tree.yml "$from_tree" "$lo_c"
# Two uses of the role in one playbook: the second must act on its own runs, not on what
# the first one noted about the host.
play twice.yml "$from_tree" "$lo_c"
play twice.yml "$from_tree" '{name: lo-d, start: "2001:db8:4::", count: 1, interface: lo}'

ansible_here >"$tmp/probe.sh"
cat >>"$tmp/probe.sh" <<'PROBE'
# playbook FILE NAME: runs /out/FILE.yml, its output in /out/NAME.log and status in NAME.status.
playbook() {
  ansible-playbook -c local -i localhost, "/out/$1.yml" >"/out/$2.log" 2>&1
  echo $? >"/out/$2.status"
}
# The tree's unit, under /usr/local, comes before the package's in systemd's search path.
playbook tree tree
playbook tree tree-again
ip -6 -o addr show dev lo >/out/lo.tree
systemctl show -p FragmentPath -p ActiveState ipv6-seq@lo-c >/out/tree.unit
playbook twice twice
ip -6 -o addr show dev lo >/out/lo.twice
ls /etc/ipv6-seq >/out/confs.twice
PROBE

boot 480 "$tmp/units" "$tmp/probe.sh" "" --directory="$root" \
  --bind-ro="$source_dir/contrib/ansible:/srv/ansible" --bind-ro="$tmp/tree:/srv/tree"

# recap NAME: the "changed=N" of the play's recap.
recap() { sed -n 's/^localhost *:.* changed=\([0-9]*\) .*/\1/p' "$out/$1.log"; }
for run in tree tree-again twice; do
  [[ $(cat "$out/$run.status") == 0 ]] || fail "the $run play failed:"$'\n'"$(cat "$out/$run.log")"
done
[[ $(recap tree-again) == 0 ]] || fail "the second play from the tree changed something:"$'\n'"$(cat "$out/tree-again.log")"

# From the install tree: the program and the unit under /usr/local, and its run's address.
grep -q '^changed: \[localhost\] => (item=lo-c)' "$out/tree.log" ||
  fail "the play from the install tree did not report run lo-c as changed"
grep -q ' 2001:db8:3::1/64 ' "$out/lo.tree" || fail "run lo-c added no 2001:db8:3::1/64"
[[ $(cat "$out/tree.unit") == $'ActiveState=active\nFragmentPath=/usr/local/lib/systemd/system/ipv6-seq@.service' ]] ||
  fail "ipv6-seq@lo-c after the play from the install tree:"$'\n'"$(cat "$out/tree.unit")"

# The second play of the two added its own run, and the first one's stayed.
grep -q ' 2001:db8:4::1/64 ' "$out/lo.twice" && grep -q ' 2001:db8:3::1/64 ' "$out/lo.twice" ||
  fail "after two uses of the role in one playbook, lo has:"$'\n'"$(cat "$out/lo.twice")"
[[ $(cat "$out/confs.twice") == $'lo-c.conf\nlo-d.conf' ]] ||
  fail "confs after two uses of the role in one playbook:"$'\n'"$(cat "$out/confs.twice")"
finish
