#!/usr/bin/env bash
# The role, from the collection installed with ansible-galaxy, installs the .deb on fresh hosts: booted throwaway copies of the system under
# test without python3-apt, one with its package lists and one without any, each its own
# controller (`-c local`). On each, --check says it would install and changes nothing, the
# play installs the package and adds the run, and a second play and --check change nothing.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
[[ -x $os_root/usr/bin/ansible-playbook ]] ||
  unavailable "ansible-playbook is not installed in $os_root (Debian package ansible-core)"
package_deb
collection_tarball

cat >"$tmp/play.yml" <<'PLAY'
- name: A run of addresses from the package
  hosts: all
  gather_facts: false
  roles:
    - role: ipv6seq.ipv6_seq.ipv6_seq
      vars:
        ipv6_seq_deb: /srv/ipv6-seq.deb
        ipv6_seq_runs:
          - {name: lo-f, start: "2001:db8:5::", count: 2, interface: lo}
PLAY
ansible_here >"$tmp/probe.sh"
cat >>"$tmp/probe.sh" <<'PROBE'
# playbook NAME ARG...: the play, its output in /out/NAME.log, then what the host has.
playbook() {
  local name=$1
  shift
  ansible-playbook -c local -i localhost, /srv/play.yml "$@" >"/out/$name.log" 2>&1
  echo $? >"/out/$name.status"
  { dpkg-query -W -f='${db:Status-Status}\n' ipv6-seq 2>/dev/null || echo absent
    ip -6 -o addr show dev lo | grep -o '2001:db8:[0-9a-f:]*/[0-9]*' | sort | paste -sd ' '
    /usr/bin/python3 -c 'import apt' 2>/dev/null && echo python3-apt || echo no python3-apt
  } >"/out/$name.host"
}
playbook check --check
playbook play
playbook again
playbook check-again --check
PROBE

# The host after each play, and whether its recap shows a change.
declare -A want_host=([check]=$'absent\n\nno python3-apt' [play]=$'installed\n2001:db8:5::1/64 2001:db8:5::2/64\nno python3-apt')
want_host[again]=${want_host[play]} want_host[check-again]=${want_host[play]}
declare -A want_changed=([check]=yes [play]=yes [again]=no [check-again]=no)

for host in lists no-lists; do
  writable_root "$host"
  # python3-apt goes, with what needs it (on a developer's machine, say).
  if dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Status}' python3-apt 2>/dev/null |
    grep -qx installed; then
    said=$(in_root "$root" apt-get purge --yes python3-apt 2>&1) ||
      { fail "$host: cannot remove python3-apt from the copy of $os_root: $said"; continue; }
  fi
  [[ $host == lists ]] || rm -rf "$root"/var/lib/apt/lists/*
  [[ $host == no-lists ]] || compgen -G "$root/var/lib/apt/lists/*_Packages*" >/dev/null ||
    fail "$host: $os_root has no package lists to keep"
  rm -rf "$tmp/out"
  boot 600 "$tmp/units-$host" "$tmp/probe.sh" "" --directory="$root" \
    --bind-ro="$collection:/srv/ipv6seq-ipv6_seq.tar.gz" --bind-ro="$deb:/srv/ipv6-seq.deb" \
    --bind-ro="$tmp/play.yml:/srv/play.yml"
  for play in check play again check-again; do
    log=$tmp/out/$play.log
    failed=$failures
    assert_status "$host: the $play play" 0 "$tmp/out/$play.status" "$log"
    ((failures == failed)) || continue
    changed=$(sed -n 's/^localhost *:.* changed=\([0-9]*\) .*/\1/p' "$log")
    assert_eq "$host: whether the $play play reported a change (changed=$changed)" "${want_changed[$play]}" \
      "$( ((changed > 0)) && echo yes || echo no)" "$(cat "$log")"
    assert_eq "$host: the host after the $play play" "${want_host[$play]}" "$(cat "$tmp/out/$play.host")"
  done
done
finish
