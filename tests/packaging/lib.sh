# Shared by the packaging tests. Sourced, not run; the sourcing script's first argument is
# the build directory.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ipv6-seq-packaging.XXXXXX")
# Mounts a test made under $tmp, innermost last. They go before the folder does, and the
# folder is removed only on its own file system, so that nothing reached through a mount
# that failed to go is ever deleted.
mounts=()
# Commands that undo what a test started (containers, namespaces), run first, newest first.
undo=()
cleanup() {
  local i
  for ((i = ${#undo[@]} - 1; i >= 0; i--)); do
    eval "${undo[i]}" || true
  done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
  done
  rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# ctest reads exit status 77 as "skipped" (SKIP_RETURN_CODE).
skip() {
  echo "SKIP: $*"
  exit 77
}
# What a test needs but this machine lacks: CI must have it, so there it is a failure.
unavailable() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $* (required under CI=true)" >&2
    exit 1
  fi
  skip "$*"
}
finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# stage_install DESTDIR PREFIX: what `cmake --install` puts on a machine, under DESTDIR.
stage_install() {
  local log=$tmp/install.log
  if ! DESTDIR=$1 cmake --install "$build" --prefix "$2" >"$log" 2>&1; then
    cat "$log" >&2
    echo "FAIL: cmake --install $build --prefix $2 (DESTDIR=$1)" >&2
    exit 1
  fi
}

# exposure: the overall score in what systemd-analyze security printed to standard input.
exposure() { sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p'; }

# --- booted containers -------------------------------------------------------
require_boot() {
  ((EUID == 0)) || unavailable "booting a container needs root"
  command -v systemd-nspawn >/dev/null ||
    unavailable "systemd-nspawn is not installed (Debian package systemd-container)"
}

# writable_root [NAME]: sets $root to a throwaway copy of this machine's root to boot and
# install into: an overlay of / whose changes all stay on a tmpfs under $tmp/NAME (default
# "layers"), gone at exit. It outlives a container's reboot.
writable_root() {
  local layers=$tmp/${1:-layers}
  mkdir -p "$layers"
  mount -t tmpfs -o mode=0755 ipv6-seq-test "$layers" || unavailable "cannot mount a tmpfs"
  mounts+=("$layers")
  mkdir "$layers/upper" "$layers/work" "$layers/root"
  mount -t overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" ipv6-seq-test \
    "$layers/root" || unavailable "cannot mount an overlay of /"
  mounts+=("$layers/root")
  root=$layers/root
}

# container_identity: the systemd-nspawn arguments that keep a container from depending on
# this machine's identity, one a line. nspawn reads this machine's ID only to link the
# container's journal into this machine's, and without one (an empty /etc/machine-id, as in
# a freshly built root or image) refuses to start: "Failed to retrieve machine ID: No medium
# found". The container's own ID is its root's, or a random one where that is empty too.
container_identity() {
  echo --link-journal=no
}

# boot SECONDS UNITS PROBE AFTER NSPAWN-ARG...: boots a container with the units in UNITS
# (and their *.wants/ links) in /run/systemd/system and $tmp/out as /out. A unit started at
# boot after the units named in AFTER runs the bash script PROBE, which writes what it sees
# under /out (its own output goes to $tmp/out/probe.log); then the container powers off. A boot
# that does not end within SECONDS is killed and fails the test; one that never got as far as
# the probe means containers cannot boot here.
boot() {
  local limit=$1 units=$2 out=$tmp/out status identity
  mkdir -p "$out" "$units/multi-user.target.wants"
  cp "$3" "$out/probe.sh"
  cat >"$units/ipv6-seq-probe.service" <<UNIT
[Unit]
Description=what the test looks at
After=$4

[Service]
Type=oneshot
ExecStart=/bin/bash -c 'touch /out/started; bash /out/probe.sh >/out/probe.log 2>&1; echo \$\$? >/out/done; systemctl poweroff --no-block'
UNIT
  ln -sf ../ipv6-seq-probe.service "$units/multi-user.target.wants/"
  shift 4
  mapfile -t identity < <(container_identity)
  timeout --kill-after=10 "$limit" systemd-nspawn --register=no --keep-unit --private-network \
    "${identity[@]}" --boot --console=pipe --bind-ro="$units:/run/systemd/system" \
    --bind="$out:/out" "$@" </dev/null >"$tmp/console.log" 2>&1 && status=0 || status=$?
  if [[ ! -e $out/started ]]; then
    tail -n 30 "$tmp/console.log" >&2
    ((status == 124 || status == 137)) && { fail "the container did not boot within $limit s"; finish; }
    # nspawn stops at its first error and says why, e.g. a machine ID it could not read.
    local why
    why=$(grep -m 1 -E '^Failed|[Ee]rror' "$tmp/console.log" || tail -n 1 "$tmp/console.log")
    unavailable "systemd-nspawn could not boot a container (exit status $status): $why"
  fi
  if [[ ! -e $out/done ]] || ((status != 0)); then
    tail -n 30 "$tmp/console.log" "$out/probe.log" >&2
    fail "the container did not power off by itself within $limit s (exit status $status)"
    finish
  fi
  [[ $(cat "$out/done") == 0 ]] || { cat "$out/probe.log" >&2; fail "the probe script failed"; }
}

# --- the Debian package ------------------------------------------------------
# packaging.package builds it with the `package` preset under $package_build; the tests
# that need it (ctest fixture "deb") find it there.
package_build=$build/package
# package_deb: sets $deb to that package, or fails the test.
package_deb() {
  local debs=("$package_build"/out/*.deb)
  if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
    echo "FAIL: expected one .deb in $package_build/out (made by packaging.package), found: ${debs[*]}" >&2
    exit 1
  fi
  deb=${debs[0]}
}

# --- a fleet of booted containers, reached over SSH -----------------------------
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
  fleet=$tmp/fleet
  mkdir -p "$fleet"
  netns=ipv6-seq-fleet-$$-${tmp##*.}
  ip netns add "$netns" || unavailable "cannot make a network namespace"
  undo+=("ip netns delete $netns")
  ip -n "$netns" link set lo up
  ssh-keygen -q -t ed25519 -N '' -C ipv6-seq-fleet-test -f "$fleet/key"
  : >"$fleet/known_hosts"
  declare -gA fleet_root fleet_uuid fleet_pid fleet_cgroups
}
# nsenter rather than `ip netns exec`, which mounts a /sys of its own without the cgroup tree
# that nspawn needs.
fleet_in() { nsenter --net="/run/netns/$netns" "$@"; }
fleet_address() { echo "fd00:16:$1::2"; }

# fleet_host N: makes host N's root, not booted yet.
fleet_host() {
  local n=$1 root units
  writable_root "host$n"
  fleet_root[$n]=$root
  # A machine id of its own, which the container's systemd takes from /etc/machine-id.
  fleet_uuid[$n]=$(cat /proc/sys/kernel/random/uuid)
  echo "${fleet_uuid[$n]//-/}" >"$root/etc/machine-id"
  # sudo looks up the host's own name, which no name server here knows.
  echo "::1 ipv6-seq-$$-$n" >>"$root/etc/hosts"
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

# fleet_boot N: boots host N (again, after a power-off, on the same root) and waits up to
# 60 s for its sshd to let the test in. The container lives 30 minutes at most.
fleet_boot() {
  local n=$1 i identity
  [[ -n ${fleet_cgroups[$n]:-} ]] || fleet_cgroup "$n"
  mapfile -t identity < <(container_identity)
  # $! is timeout itself (the subshell execs it), which hands a SIGTERM on to nspawn.
  (
    for dir in ${fleet_cgroups[$n]}; do echo "$BASHPID" >"$dir/cgroup.procs"; done
    exec nsenter --net="/run/netns/$netns" timeout --kill-after=10 1800 systemd-nspawn --register=no \
      --keep-unit "${identity[@]}" --boot --console=pipe --directory="${fleet_root[$n]}" --machine="ipv6-seq-$$-$n" \
      --uuid="${fleet_uuid[$n]}" --network-veth-extra="s$n:ssh0" --network-veth-extra="a$n:addr0" \
      </dev/null >>"$fleet/console$n.log" 2>&1
  ) &
  fleet_pid[$n]=$!
  undo+=("fleet_stop $n ${fleet_pid[$n]}")
  for ((i = 0; i < 300; i++)); do
    ip -n "$netns" link show "s$n" >/dev/null 2>&1 && break
    sleep 0.2
  done
  ip -n "$netns" -6 addr add "fd00:16:$n::1/64" dev "s$n" nodad 2>/dev/null || true
  ip -n "$netns" link set "s$n" up 2>/dev/null || true
  ip -n "$netns" link set "a$n" up 2>/dev/null || true
  for ((i = 0; i < 60; i++)); do
    fleet_ssh "$n" true 2>/dev/null && return 0
    kill -0 "${fleet_pid[$n]}" 2>/dev/null || break
    sleep 1
  done
  tail -n 30 "$fleet/console$n.log" >&2
  fail "host $n did not let the test in over SSH within 60 s of its boot"
  finish
}

# fleet_cgroup N: a cgroup of host N's own in each hierarchy systemd uses. nspawn with
# --keep-unit runs the container in the cgroup it was started from; containers that share
# one would make their units' cgroups under the same names and fail each other's units.
fleet_cgroup() {
  local n=$1 line base dir
  fleet_cgroups[$n]=""
  while IFS= read -r line; do
    case $line in
      *:name=systemd:*) base=/sys/fs/cgroup/systemd ;;
      0::*) base=/sys/fs/cgroup/unified; [[ -d $base ]] || base=/sys/fs/cgroup ;;
      *) continue ;;
    esac
    dir=$base${line#*:*:}
    dir=${dir%/}/ipv6-seq-fleet-$$-$n
    mkdir "$dir" || continue
    undo+=("find $dir -depth -type d -exec rmdir {} +")
    fleet_cgroups[$n]+=" $dir"
  done </proc/self/cgroup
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
  local n=$1 i
  fleet_ssh "$n" sudo systemctl poweroff || true
  for ((i = 0; i < 300; i++)); do
    kill -0 "${fleet_pid[$n]}" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "${fleet_pid[$n]}" 2>/dev/null && { fail "host $n did not power off within 60 s"; finish; }
  wait "${fleet_pid[$n]}" || true
  fleet_boot "$n"
}

# fleet_stop N PID: an orderly power-off (nspawn passes SIGTERM on to the container's init
# as a request to power off), killed after 30 s.
fleet_stop() {
  local pid=$2 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 150; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
