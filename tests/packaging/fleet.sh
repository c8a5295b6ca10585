# shellcheck shell=bash
# A fleet of booted containers, reached over SSH. Sourced after harness.sh and boot.sh.

# Hosts as an operator's controller reaches them: each boots its own writable root (kept
# across its reboots) with sshd, a user "fleet" who logs in with a key made for the test and
# may sudo anything without a password, a link ssh0 with the address fd00:16:N::2, and a
# link addr0 with nothing on it for a test to use. The other ends of the links are in a
# network namespace of the test's own ($netns), so nothing appears in this machine's own,
# and whatever talks to the hosts runs in there too (fleet_in).
fleet_init() {
  require_boot
  local tool
  for tool in sshd ssh ssh-keygen; do
    command -v "$tool" >/dev/null || unavailable "$tool is not installed (Debian packages openssh-server, openssh-client)"
  done
  # shellcheck disable=SC2154 # $tmp is the harness's
  fleet=$tmp/fleet
  mkdir -p "$fleet"
  netns=ipv6-seq-fleet-$$-${tmp##*.}
  ip netns add "$netns" || unavailable "cannot make a network namespace"
  on_cleanup delete_netns "$netns"
  ip -n "$netns" link set lo up
  ssh-keygen -q -t ed25519 -N '' -C ipv6-seq-fleet-test -f "$fleet/key"
  : >"$fleet/known_hosts"
  declare -gA fleet_root fleet_uuid fleet_pid fleet_cgroups
}
# fleet_in COMMAND...: runs the command in $netns, where the hosts' links end.
fleet_in() { nsenter --net="/run/netns/$netns" "$@"; }
fleet_address() { echo "fd00:16:$1::2"; }

# fleet_host N: makes host N's root, not booted yet.
fleet_host() {
  local n=$1 root units
  writable_root "host$n"
  fleet_root[$n]=$root
  # A fresh host has nothing in the role's cache, whatever this machine keeps there (the
  # overlay shows it). Deleting it in the overlay only marks it gone in the upper layer.
  rm -rf --one-file-system "$root/var/cache/ipv6-seq"
  # A machine id of its own, which the container's systemd takes from /etc/machine-id.
  fleet_uuid[$n]=$(cat /proc/sys/kernel/random/uuid)
  echo "${fleet_uuid[$n]//-/}" >"$root/etc/machine-id"
  own_name "$root/etc" "ipv6-seq-$$-$n"
  chroot "$root" useradd --create-home --shell /bin/bash fleet
  install -d -m 0700 "$root/home/fleet/.ssh"
  install -m 0600 "$fleet/key.pub" "$root/home/fleet/.ssh/authorized_keys"
  chroot "$root" chown -R fleet:fleet /home/fleet/.ssh
  echo 'fleet ALL=(ALL:ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/fleet"
  chmod 0440 "$root/etc/sudoers.d/fleet"
  # Its own host key, known to the controller beforehand: no first-use trust.
  rm -f "$root"/etc/ssh/ssh_host_*
  ssh-keygen -q -t ed25519 -N '' -f "$root/etc/ssh/ssh_host_ed25519_key"
  printf '%s\n' 'HostKey /etc/ssh/ssh_host_ed25519_key' 'PasswordAuthentication no' 'UseDNS no' \
    >"$root/etc/ssh/sshd_config.d/ipv6-seq-fleet.conf"
  echo "$(fleet_address "$n") $(cut -d' ' -f1,2 "$root/etc/ssh/ssh_host_ed25519_key.pub")" >>"$fleet/known_hosts"
  units=$root/etc/systemd/system
  mkdir -p "$units/multi-user.target.wants"
  ln -sf /lib/systemd/system/ssh.service "$units/multi-user.target.wants/ssh.service"
  cat >"$units/ipv6-seq-fleet-net.service" <<UNIT
[Unit]
Description=the test's links
Before=network.target ssh.service
Wants=network.target

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/usr/sbin/ip link set addr0 up
ExecStart=/usr/sbin/ip link set ssh0 up
ExecStart=/usr/sbin/ip -6 addr add $(fleet_address "$n")/64 dev ssh0 nodad

[Install]
WantedBy=multi-user.target
UNIT
  ln -sf ../ipv6-seq-fleet-net.service "$units/multi-user.target.wants/"
  # Nothing waits for a network that never comes online, and this machine's own services
  # stay off.
  local unit
  for unit in systemd-networkd-wait-online.service NetworkManager-wait-online.service postgresql.service; do
    ln -sf /dev/null "$units/$unit"
  done
}

# fleet_links N: a new network namespace for host N, with its ends of the links ssh0 and addr0,
# whose other ends s$n and a$n are in $netns. The test makes them rather than nspawn, which
# would derive their MAC addresses from this machine's ID and so cannot where that is empty
# ("Failed to generate predictable MAC address … No medium found"). Made again at every boot,
# so that a host comes up with no address left from before, as after a real power-off.
fleet_links() {
  local n=$1 ns=$netns-h$1
  if [[ -e /run/netns/$ns ]]; then
    # A link goes with its peer at once; a namespace's own links only some time after it.
    ip -n "$ns" link delete ssh0 2>/dev/null || true
    ip -n "$ns" link delete addr0 2>/dev/null || true
    ip netns delete "$ns"
  fi
  ip netns add "$ns"
  ip -n "$ns" link add ssh0 type veth peer name "s$n" netns "$netns"
  ip -n "$ns" link add addr0 type veth peer name "a$n" netns "$netns"
  ip -n "$netns" -6 addr add "fd00:16:$n::1/64" dev "s$n" nodad
  ip -n "$netns" link set "s$n" up
  ip -n "$netns" link set "a$n" up
}

# fleet_boot N: boots host N (again, after a power-off, on the same root) and waits up to
# 60 s for its sshd to let the test in. The container lives 30 minutes at most.
fleet_boot() {
  local n=$1 i identity
  if [[ -z ${fleet_cgroups[$n]:-} ]]; then
    fleet_cgroup "$n"
    on_cleanup delete_netns "$netns-h$n"
  fi
  fleet_links "$n"
  mapfile -t identity < <(container_identity)
  # $! is timeout itself (the subshell execs it), which hands a SIGTERM on to nspawn. nspawn
  # leaves the container CAP_NET_ADMIN only in a network it made itself; this one is the
  # test's own as well.
  (
    for dir in ${fleet_cgroups[$n]}; do echo "$BASHPID" >"$dir/cgroup.procs"; done
    exec timeout --kill-after=10 1800 systemd-nspawn --register=no \
      --keep-unit "${identity[@]}" --boot --console=pipe --directory="${fleet_root[$n]}" --machine="ipv6-seq-$$-$n" \
      --uuid="${fleet_uuid[$n]}" --network-namespace-path="/run/netns/$netns-h$n" --capability=CAP_NET_ADMIN \
      </dev/null >>"$fleet/console$n.log" 2>&1
  ) &
  fleet_pid[$n]=$!
  on_cleanup fleet_stop "$n" "${fleet_pid[$n]}"
  for ((i = 0; i < 60; i++)); do
    fleet_ssh "$n" true </dev/null 2>/dev/null && return 0
    kill -0 "${fleet_pid[$n]}" 2>/dev/null || break
    sleep 1
  done
  tail -n 30 "$fleet/console$n.log" >&2
  fail "host $n did not let the test in over SSH within 60 s of its boot"
  finish
}

# fleet_cgroup N: a cgroup of host N's own (see own_cgroups).
fleet_cgroup() {
  own_cgroups "ipv6-seq-fleet-$$-$1"
  # shellcheck disable=SC2154 # own_cgroups sets it
  fleet_cgroups[$1]=$cgroup_dirs
}

# fleet_ssh N COMMAND: runs the shell command on host N as the user fleet, 60 s at most.
fleet_ssh() {
  local n=$1
  shift
  fleet_in timeout 60 ssh -q -i "$fleet/key" -o UserKnownHostsFile="$fleet/known_hosts" \
    -o StrictHostKeyChecking=yes -o BatchMode=yes -o ConnectTimeout=5 \
    "fleet@$(fleet_address "$n")" "$@"
}

# fleet_reboot N: powers host N off from inside, waits up to 60 s for it to go, boots it again.
fleet_reboot() {
  local n=$1
  fleet_ssh "$n" sudo systemctl poweroff </dev/null || true
  wait_gone "${fleet_pid[$n]}" 60 || { fail "host $n did not power off within 60 s"; finish; }
  wait "${fleet_pid[$n]}" || true
  fleet_boot "$n"
}

# fleet_stop N PID: an orderly power-off (nspawn passes SIGTERM on to the container's init
# as a request to power off), killed after 30 s; nothing once it is gone (a host booted
# again has another).
fleet_stop() {
  local pid=$2
  is_child "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait_gone "$pid" 30 || kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# fleet_ansible N...: hosts N... (not booted yet) for the role, and this machine as their
# controller: the collection installed, the inventory, and a playbook folder $play with the
# package in its files/, for the test to add its playbook and group and host variables to.
fleet_ansible() {
  command -v ansible-playbook >/dev/null || unavailable "ansible-playbook is not installed (Debian package ansible-core)"
  package_deb
  fleet_init
  local n
  for n; do fleet_host "$n"; done
  play=$fleet/play
  mkdir -p "$play/files"
  fleet_controller
  # shellcheck disable=SC2154 # $deb is the harness's
  cp "$deb" "$play/files/ipv6-seq.deb"
  fleet_inventory "$@"
}

# fleet_controller: this machine as the fleet's controller: Ansible's own files under
# $fleet/home, and the collection built here installed there with ansible-galaxy, as an
# operator installs it.
fleet_controller() {
  collection_tarball
  mkdir -p "$fleet/home"
  # shellcheck disable=SC2154 # $collection is the harness's
  HOME=$fleet/home ANSIBLE_HOME=$fleet/home/.ansible ansible-galaxy collection install "$collection" \
    </dev/null >"$fleet/galaxy.log" 2>&1 ||
    { cat "$fleet/galaxy.log" >&2; fail "ansible-galaxy collection install $collection"; finish; }
}

# fleet_playbook LIMIT LOG PLAYBOOK ARGS...: the playbook against $fleet/inventory, as the
# operator runs it, but with Ansible's own files under $fleet/home; stopped (status 124) once
# it has made no progress for LIMIT s (awaited_progress: neither Ansible, in a cgroup of its
# own, nor any host used CPU time, and its log did not grow), however long a loaded machine
# takes for it.
# Its standard input is a /dev/null of its own: ssh makes the one it is given non-blocking
# while it runs, and Ansible refuses to start on one ("Ansible requires blocking IO"); the
# test's own is shared with every ssh the test runs (as is ansible-galaxy's above).
fleet_playbook() {
  local limit=$1 log=$2 playbook=$3 n
  shift 3
  plays=$((${plays:-0} + 1))
  own_cgroups "ipv6-seq-play-$$-${tmp##*.}-$plays"
  # What runs there, Ansible and its ssh's among it, says where it stalled.
  # shellcheck disable=SC2034,SC2054,SC2206 # for awaited_progress; ps's list; one folder a word
  progress_cgroups=($cgroup_dirs) progress_paths=() progress_said=(ps --forest -o pid,etime,time,args -g "$(ps -o pgid= $$)")
  # shellcheck disable=SC2206 # one folder a word
  for n in "${!fleet_cgroups[@]}"; do progress_cgroups+=(${fleet_cgroups[$n]}); done
  awaited_progress "$limit" "$log" in_cgroups nsenter --net="/run/netns/$netns" \
    env HOME="$fleet/home" ANSIBLE_HOME="$fleet/home/.ansible" ANSIBLE_LOCAL_TEMP="$fleet/home/tmp" \
    ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=false \
    ANSIBLE_PIPELINING=true ANSIBLE_SSH_ARGS="-o ControlMaster=auto -o ControlPersist=60s" \
    ANSIBLE_SSH_CONTROL_PATH_DIR="$fleet/cp" ANSIBLE_FORKS=10 \
    ansible-playbook -i "$fleet/inventory" "$playbook" "$@" </dev/null
}

# fleet_inventory N...: $fleet/inventory/hosts with hosts hN, reached over SSH as the user
# fleet with the test's key, become through sudo.
fleet_inventory() {
  local n
  mkdir -p "$fleet/inventory/group_vars" "$fleet/inventory/host_vars"
  {
    echo '[fleet]'
    for n in "$@"; do echo "h$n ansible_host=$(fleet_address "$n")"; done
    echo '[fleet:vars]'
    echo 'ansible_user=fleet'
    echo "ansible_ssh_private_key_file=$fleet/key"
    echo "ansible_ssh_common_args=-o UserKnownHostsFile=$fleet/known_hosts -o StrictHostKeyChecking=yes"
    echo 'ansible_python_interpreter=/usr/bin/python3'
  } >"$fleet/inventory/hosts"
}
