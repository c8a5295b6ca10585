#!/usr/bin/env bash
# The Ansible role, from the collection installed with ansible-galaxy, with a `cmake
# --install` tree rather than the .deb (which ansible_fleet_test.sh plays over SSH): in a
# booted container with a whole writable, throwaway root, `ansible-playbook -c local` first
# refuses hostile inputs, in the inventory and as JSON extra vars, before it changes
# anything, then installs the tree and adds a run of addresses to lo, with the unit under
# /usr/local; a second play changes nothing, even next to a file no unit can read and
# hand-written confs of a huge COUNT and IPV6; --check --diff shows what a new count would
# do and does nothing; a playbook that uses the role twice gets both uses' runs. And the
# role's conf reader and the unit's check-conf read its table of cases as this systemd does.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

command -v ansible-playbook >/dev/null || unavailable "ansible-playbook is not installed (Debian package ansible-core)"
require_boot
collection_tarball
stage_install "$tmp/tree" /usr/local
writable_root layers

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
      '  roles:' '    - role: ipv6seq.ipv6_seq.ipv6_seq' '      vars:' "        $source" '        ipv6_seq_runs:'
    for run in "$@"; do printf '          - %s\n' "$run"; done
  } >>"$out/$file"
}
from_tree="ipv6_seq_install_tree: /srv/tree"
lo_c='{name: lo-c, start: "2001:db8:3::", count: 1, interface: lo}'
# What was seen to run a program of the inventory's choosing at boot, and to wedge a host.
play bad.yml "$from_tree" '{name: "nl\n", start: "2001:db8:3::", count: 1, interface: lo}' \
  '{name: a, start: "2001:db8:3::", count: 1, interface: "x ipv6: address already assigned\nPATH=/some/dir"}' \
  '{name: b, start: "fe80::1%x\nLD_PRELOAD=/x.so", count: 0, interface: lo}'
# What was seen to crash or hang a play, given as JSON extra vars: a start of 200 KB, a count
# of a billion; and alone, as Ansible 2.19 refuses it itself, a lone surrogate.
/usr/bin/python3 -c 'import json, sys
runs = [{"name": "l", "start": "1" * 200000, "count": 1, "interface": "lo"},
        {"name": "c", "start": "2001:db8:3::", "count": 1000000000, "interface": "lo"}]
json.dump({"ipv6_seq_runs": runs}, sys.stdout)' >"$out/bad-extra.json"
echo '{"ipv6_seq_runs": [{"name": "s", "start": "2001:db8::\ud800", "count": 1, "interface": "lo"}]}' \
  >"$out/bad-surrogate.json"
play tree.yml "$from_tree" "$lo_c"
play check.yml "$from_tree" '{name: lo-c, start: "2001:db8:3::", count: 2, interface: lo}'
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
# What the bad play may not touch.
# Addresses as link and address/prefix: their flags (tentative, ...) change by themselves.
state() { ls -d /usr/local/bin/ipv6-seq /etc/ipv6-seq 2>&1; ip -6 -o addr show | awk '{print $2, $4}'; }
on_lo() { ip -6 -o addr show dev lo | awk '{print $4}'; }
state >/out/bad.before
playbook bad bad
state >/out/bad.after
for extra in bad-extra bad-surrogate; do
  ansible-playbook -c local -i localhost, /out/tree.yml -e "@/out/$extra.json" >"/out/$extra.log" 2>&1
  echo $? >"/out/$extra.status"
  state >"/out/$extra.after"
done
# The tree's unit, under /usr/local, comes before the package's in systemd's search path.
playbook tree tree
# A file that names no unit a host may have, as the role once wrote them, and a hand-written
# conf that no play may ask the program about: a COUNT of a billion, an IPV6 of 200 KB.
touch "/etc/ipv6-seq/nl"$'\n'".conf"
printf 'IPV6=2001:db8:7::\nCOUNT=1000000000\nINTERFACE=lo\n' >/etc/ipv6-seq/huge.conf
{ printf 'IPV6='; head -c 200000 /dev/zero | tr '\0' 1; printf '\nINTERFACE=lo\n'; } >/etc/ipv6-seq/long.conf
playbook tree tree-again
rm /etc/ipv6-seq/huge.conf /etc/ipv6-seq/long.conf
on_lo >/out/lo.tree
ansible-playbook -c local -i localhost, /out/check.yml --check --diff >/out/check.log 2>&1
echo $? >/out/check.status
on_lo >/out/lo.check
grep -h '^COUNT=' /etc/ipv6-seq/*.conf >/out/confs.check
rm "/etc/ipv6-seq/nl"$'\n'".conf"
systemctl show -p FragmentPath -p ActiveState ipv6-seq@lo-c >/out/tree.unit
playbook twice twice
on_lo >/out/lo.twice
ls /etc/ipv6-seq >/out/confs.twice
/usr/bin/python3 /srv/tests/systemd_env_file.py /srv/tests/env_file_cases.json "$planner" \
  /srv/tree/usr/local/libexec/ipv6-seq/check-conf >/out/env_file.log 2>&1
echo $? >/out/env_file.status
PROBE

boot 480 "$tmp/units" "$tmp/probe.sh" "" --directory="$root" \
  --bind-ro="$collection:/srv/ipv6seq-ipv6_seq.tar.gz" --bind-ro="$tmp/tree:/srv/tree" \
  --bind-ro="$source_dir/contrib/ansible/ansible_collections/ipv6seq/ipv6_seq/tests/unit/plugins:/srv/tests"

# recap NAME: the "changed=N" of the play's recap.
recap() { sed -n 's/^localhost *:.* changed=\([0-9]*\) .*/\1/p' "$out/$1.log"; }
# The bad inputs: each named, all in one message, and nothing installed or changed.
assert_ne "the exit status of the play with bad inputs" 0 "$(cat "$out/bad.status")" "$(cat "$out/bad.log")"
# (as the failure's JSON writes them: with \" and \\)
for problem in 'Run 1 (\"nl\\n\"): a name is' \
  'Run 2 (\"a\"): the interface \"x ipv6: address already assigned\\nPATH=/some/dir\" holds' \
  'Run 3 (\"b\"): the start \"fe80::1%x\\nLD_PRELOAD=/x.so\" holds'; do
  assert_in -F "what the bad play said" "$problem" "$(cat "$out/bad.log")"
done
assert_same "the host after the bad play" "$out/bad.before" "$out/bad.after"
# The extra vars: each named, the values quoted and cut short, no traceback, nothing changed.
for extra in bad-extra bad-surrogate; do
  assert_ne "the exit status of the $extra play" 0 "$(cat "$out/$extra.status")" "$(head -c 3000 "$out/$extra.log")"
  assert_not_in "what the $extra play said" Traceback "$(cat "$out/$extra.log")"
  assert_same "the host after the $extra play" "$out/bad.before" "$out/$extra.after"
done
for problem in 'Run 1 (\"l\"): the start \"1111111111' '... (200000 long) has 200000 characters, more than 100' \
  'Run 2 (\"c\"): the count 1000000000 is beyond what the role supports, 0 to 10000.'; do
  assert_in -F "what the bad-extra play said" "$problem" "$(cat "$out/bad-extra.log")"
done
# Ansible 2.14 hands the surrogate on, and the role names it; 2.19 refuses the file itself.
assert_in -F -e 'Run 1 (\"s\"): the start \"2001:db8::\\ud800\" holds' "what the bad-surrogate play said" \
  '[ERROR]: YAML parsing failed' "$(cat "$out/bad-surrogate.log")"

for run in tree tree-again twice; do
  assert_status "the $run play" 0 "$out/$run.status" "$out/$run.log"
done
assert_eq "what the second play from the tree changed" 0 "$(recap tree-again)" "$(cat "$out/tree-again.log")"

# From the install tree: the program and the unit under /usr/local, and its run's address.
assert_range "what the play from the install tree changed" 1 "" "$(recap tree)" "$(cat "$out/tree.log")"
assert_in -x "lo's addresses after run lo-c" '2001:db8:3::1/64' "$(cat "$out/lo.tree")"
assert_eq "ipv6-seq@lo-c after the play from the install tree" \
  $'ActiveState=active\nFragmentPath=/usr/local/lib/systemd/system/ipv6-seq@.service' "$(cat "$out/tree.unit")"

# --check --diff: the address a count of 2 would add, and nothing done.
assert_status "the play with --check --diff" 0 "$out/check.status" "$out/check.log"
assert_in -x -F "what --check --diff showed, the address to add among it" '+2001:db8:3::2/64' "$(cat "$out/check.log")"
assert_same "lo's addresses after --check" <(settled "$out/lo.tree") <(settled "$out/lo.check")
assert_eq "the conf after --check" COUNT=1 "$(cat "$out/confs.check")"
# Warnings come wrapped into lines.
assert_in "the warnings of the second play, one about the file no unit can read among them" \
  'no unit can have that name' "$(tr -s ' \n' '  ' <"$out/tree-again.log")"

assert_status "the conf reader against systemd" 0 "$out/env_file.status" "$out/env_file.log"

# The second play of the two added its own run, and the first one's stayed.
for address in 2001:db8:4::1/64 2001:db8:3::1/64; do
  assert_in -x "lo's addresses after two uses of the role in one playbook" "$address" "$(cat "$out/lo.twice")"
done
assert_eq "confs after two uses of the role in one playbook" $'lo-c.conf\nlo-d.conf' "$(cat "$out/confs.twice")"
finish
