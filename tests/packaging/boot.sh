# shellcheck shell=bash
# Booting one throwaway container. Sourced after harness.sh.
source "$(dirname "${BASH_SOURCE[0]}")/os_root.sh"

require_boot() {
  ((EUID == 0)) || unavailable "booting a container needs root"
  [[ -d $os_root/usr/lib/systemd ]] ||
    unavailable "no system with systemd at $os_root (IPV6SEQ_TEST_OS_ROOT; trixie.root builds the Debian 13 one)"
  command -v systemd-nspawn >/dev/null ||
    unavailable "systemd-nspawn is not installed (Debian package systemd-container)"
}

# writable_root [NAME]: sets $root to a throwaway copy of the system under test ($os_root)
# to boot and install into: an overlay of it whose changes all stay on a tmpfs under
# $tmp/NAME (default "layers"), unmounted at exit with the folder. It outlives a container's
# reboot.
# Of this machine's own root (/), the package state (/var/lib/dpkg and /var/lib/apt) is a copy
# taken while dpkg and apt are idle (idle_package_state).
writable_root() {
  # shellcheck disable=SC2154 # $tmp is the harness's
  local layers=$tmp/${1:-layers}
  mkdir -p "$layers"
  mount -t tmpfs -o mode=0755 ipv6-seq-test "$layers" || unavailable "cannot mount a tmpfs"
  mkdir "$layers/upper" "$layers/work" "$layers/root"
  [[ $os_root != / ]] || idle_package_state "$layers/upper"
  mount -t overlay -o "lowerdir=$os_root,upperdir=$layers/upper,workdir=$layers/work" ipv6-seq-test \
    "$layers/root" || unavailable "cannot mount an overlay of $os_root"
  # shellcheck disable=SC2034 # for the caller
  root=$layers/root
}

# idle_package_state UPPER: copies this machine's /var/lib/dpkg and /var/lib/apt into the
# overlay's upper folder UPPER, in place of the live ones below (opaque), once dpkg and apt are
# idle. An apt-get that runs on this machine meanwhile (the daily unattended upgrades, say)
# leaves dpkg's state half written ("dpkg was interrupted"), and a copy that saw that fails
# everything the test does with dpkg there; what they do later does not reach the copy. Idle
# means their locks (apt's lists, dpkg's frontend and own one, apt's archives, in apt's order)
# are held here for the copy, after waiting as long as another apt-get holds them. A dpkg
# that was killed and never finished is this machine's state, not a busy one.
idle_package_state() {
  local upper=$1 said
  mkdir -p "$upper/var/lib"
  coproc package_locks {
    python3 -c 'import fcntl, os, sys
held = []
for path in sys.argv[1:]:
    try:
        fd = os.open(path, os.O_RDWR)
    except FileNotFoundError:
        continue
    fcntl.lockf(fd, fcntl.LOCK_EX)
    held.append(fd)
print("held", flush=True)
sys.stdin.read()' /var/lib/apt/lists/lock /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock \
      /var/cache/apt/archives/lock
  }
  # shellcheck disable=SC2154 # bash sets the coprocess's PID
  local held='' pid=$package_locks_PID to_locks=${package_locks[1]}
  read -r held <&"${package_locks[0]}" || true
  if [[ $held == held ]]; then
    said=$(dpkg --audit 2>&1)
    if [[ -z $said ]] && compgen -G '/var/lib/dpkg/updates/[0-9]*' >/dev/null; then
      said="updates pending in /var/lib/dpkg/updates"
    fi
    [[ -n $said ]] || cp -a /var/lib/dpkg /var/lib/apt "$upper/var/lib/"
  fi
  # Its standard input closed, the holder ends, and the locks go with it.
  exec {to_locks}>&-
  wait "$pid" 2>/dev/null || true
  [[ $held == held ]] || { echo "FAIL: cannot take dpkg's and apt's locks" >&2; exit 1; }
  [[ -z $said ]] ||
    unavailable "dpkg did not finish on this machine: run dpkg --configure -a (dpkg --audit: $said)"
  python3 -c 'import os, sys
for path in sys.argv[1:]:
    os.setxattr(path, "trusted.overlay.opaque", b"y")' "$upper/var/lib/dpkg" "$upper/var/lib/apt"
}

# ansible_here: the start of a probe that plays with Ansible as its own controller: nothing
# is fetched or kept (Ansible's own files under /tmp), and the collection built here, bound
# at /srv/ipv6seq-ipv6_seq.tar.gz, installed with ansible-galaxy as a user installs it.
ansible_here() {
  cat <<'ENV'
export HOME=/tmp/home ANSIBLE_HOME=/tmp/home/.ansible ANSIBLE_LOCAL_TEMP=/tmp/ansible-local \
  ANSIBLE_REMOTE_TEMP=/tmp/ansible-remote ANSIBLE_NOCOLOR=1 \
  ANSIBLE_RETRY_FILES_ENABLED=false ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
mkdir -p "$HOME"
ansible-galaxy collection install /srv/ipv6seq-ipv6_seq.tar.gz >/out/galaxy.log 2>&1 ||
  { echo "ansible-galaxy collection install failed:"; cat /out/galaxy.log; exit 1; }
# The planner as installed, for the checks that read it directly.
planner=$HOME/.ansible/collections/ansible_collections/ipv6seq/ipv6_seq/plugins/module_utils/planner
ENV
}

# container_identity: the systemd-nspawn arguments that keep a container from depending on
# this machine's identity, one a line. nspawn reads this machine's ID only to link the
# container's journal into this machine's, and without one (an empty /etc/machine-id, as in
# a freshly built root or image) refuses to start: "Failed to retrieve machine ID: No medium
# found". The container's own ID is its root's, or a random one where that is empty too.
# Its first process is given the test's folder (IPV6SEQ_TEST_RUN; a booted systemd passes its
# own environment on to no service), so that the cleanup finds a container whose nspawn was
# killed, which runs on without it.
container_identity() {
  # shellcheck disable=SC2154 # $tmp is the harness's
  printf '%s\n' --link-journal=no "--setenv=IPV6SEQ_TEST_RUN=$tmp"
}

# quiet_units UNITS: the folder UNITS (for boot) with the units masked that a booted copy of
# this machine would start to no end: waits for a network that never comes online, and this
# machine's own services.
quiet_units() {
  local unit
  mkdir -p "$1"
  for unit in systemd-networkd-wait-online.service NetworkManager-wait-online.service \
    postgresql.service ssh.service; do
    ln -s /dev/null "$1/$unit"
  done
}

# own_name DIR NAME: DIR/hostname and DIR/hosts for a container named NAME, a name that its
# hosts file resolves whatever this machine's own name and /etc/hosts are. sudo looks up the
# host's name, and where that fails it starts every answer with "sudo: unable to resolve host".
own_name() {
  echo "$2" >"$1/hostname"
  printf '127.0.0.1 localhost\n::1 localhost %s\n' "$2" >"$1/hosts"
}

# own_cgroups NAME: sets $cgroup_dirs to a cgroup named NAME in each hierarchy systemd uses,
# made under this shell's own and removed at exit. nspawn with --keep-unit runs the
# container in the cgroup it was started from, and containers that share one (tests side by
# side, here or in another clone) make their units' cgroups under the same names and fail
# each other's units ("Failed to attach to cgroup").
own_cgroups() {
  local dir
  cgroup_dirs=""
  while IFS= read -r dir; do
    mkdir "$dir/$1" || continue
    on_cleanup find "$dir/$1" -depth -type d -exec rmdir {} +
    cgroup_dirs+=" $dir/$1"
  done < <(cgroup_homes)
}
# in_cgroups COMMAND...: COMMAND in the cgroups of the last own_cgroups.
in_cgroups() {
  local dir
  for dir in $cgroup_dirs; do echo "$BASHPID" >"$dir/cgroup.procs"; done
  exec "$@"
}

# boot SECONDS UNITS PROBE AFTER NSPAWN-ARG...: boots a container named ipv6-seq-test (see
# own_name) with the units in UNITS (and their *.wants/ links) in /run/systemd/system and
# $tmp/out as /out. A unit started at
# boot after the units named in AFTER runs the bash script PROBE, which writes what it sees
# under /out (its own output goes to $tmp/out/probe.log); then the container powers off. A boot
# that makes no progress for SECONDS (awaited_progress: its processes use no CPU time, nothing
# is written to its console or /out) is stopped and fails the test, with what its systemd
# said it waited for; one that never got as far as the probe means containers cannot boot
# here. However slowly a loaded machine runs it, a container that progresses is let end. A
# signal's cleanup powers the container off.
# The container has a network of its own unless $boot_network (an array of nspawn arguments)
# says otherwise.
boot_network=(--private-network)
# container_said: what the stalled container's systemd says it is doing (for
# awaited_progress): its state, its jobs and its failed units, read inside it.
container_said() {
  local init
  init=$(containers_of "$tmp" | head -n 1)
  [[ -n $init ]] || { echo "no container runs"; return; }
  echo "the container's systemd (pid $init here):"
  in_container "$init" systemctl is-system-running || true
  in_container "$init" systemctl list-jobs --no-pager || true
  in_container "$init" systemctl --failed --no-pager || true
}
# in_container PID COMMAND...: COMMAND in the namespaces and root of process PID. One that
# hangs in a hung container is given up after 20 s: it only says why the container stalled.
in_container() {
  timeout 20 nsenter --target="$1" --mount --uts --ipc --net --pid --root --wd -- "${@:2}"
}
boot() {
  local limit=$1 units=$2 out=$tmp/out name=$tmp/name status identity
  mkdir -p "$out" "$units/multi-user.target.wants" "$name"
  own_name "$name" ipv6-seq-test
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
  boots=$((${boots:-0} + 1))
  own_cgroups "ipv6-seq-boot-$$-${tmp##*.}-$boots"
  # shellcheck disable=SC2034,SC2206 # for awaited_progress; one folder a word
  progress_cgroups=($cgroup_dirs) progress_paths=("$out") progress_said=(container_said)
  # A name of its own (a caller's --machine= after it wins): nspawn names a container after its
  # folder, and systemd 257 refuses a second container of one name while the first one's
  # folder under /run/systemd/nspawn/unix-export/ is still there.
  awaited_progress "$limit" "$tmp/console.log" in_cgroups systemd-nspawn --register=no --keep-unit \
    --machine="ipv6-seq-boot-$$-${tmp##*.}-$boots" \
    "${boot_network[@]}" "${identity[@]}" --boot --console=pipe --bind-ro="$units:/run/systemd/system" \
    --bind="$out:/out" --bind-ro="$name/hostname:/etc/hostname" --bind-ro="$name/hosts:/etc/hosts" \
    "$@" </dev/null && status=0 || status=$?
  if [[ ! -e $out/started ]]; then
    tail -n 30 "$tmp/console.log" >&2
    ((status == 124)) && { fail "the container made no progress for $limit s before its probe"; finish; }
    # nspawn stops at its first error and says why, e.g. a machine ID it could not read.
    local why
    why=$(grep -m 1 -E '^Failed|[Ee]rror' "$tmp/console.log" || tail -n 1 "$tmp/console.log")
    unavailable "systemd-nspawn could not boot a container (exit status $status): $why"
  fi
  if [[ ! -e $out/done ]] || ((status != 0)); then
    tail -n 30 "$tmp/console.log" "$out/probe.log" >&2
    if ((status == 124)); then
      fail "the container made no progress for $limit s and did not power off by itself"
    else
      fail "the container did not power off by itself (exit status $status)"
    fi
    finish
  fi
  assert_status "the probe script" 0 "$out/done" "$out/probe.log"
}

