# shellcheck shell=bash
# The packaging tests' harness: the assertions (assertions.sh), a temporary folder, an undo
# stack, and the cleanup of what a run leaves (processes, containers, mounts, network
# namespaces, cgroups), also when a signal stops it or it was killed. Sourced, not run; the
# sourcing script's first argument is the build directory.
# shellcheck source=tests/packaging/assertions.sh # also when sourced from another folder
source "$(dirname "${BASH_SOURCE[0]}")/assertions.sh"

# alive PID: process PID runs (a zombie, dead but not yet waited for, does not).
alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  [[ ${stat##*) } != Z* ]]
}
# is_child PID: PID is a process this shell started and has not waited for, not one that got
# its number since.
is_child() {
  local stat ppid
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  read -r _ ppid _ <<<"${stat##*) }"
  [[ $ppid == "$$" ]]
}
# wait_gone PID SECONDS: waits for process PID to end, SECONDS at most; fails if it has not.
wait_gone() {
  local until=$((SECONDS + $2))
  while alive "$1"; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}
# stop_processes SECONDS PID...: asks each process to end (SIGTERM: a container's nspawn
# powers it off, `timeout` hands it on), gives them SECONDS together, then kills the rest.
stop_processes() {
  local until=$((SECONDS + $1)) pid
  shift
  kill -TERM "$@" 2>/dev/null || true
  for pid; do
    wait_gone "$pid" $((until > SECONDS ? until - SECONDS : 0)) || kill -KILL "$pid" 2>/dev/null || true
  done
}
# processes_using DIR: the processes but this shell whose command line names DIR or what is
# in it (the nspawn of a container booted from it or given its folders), one pid a line.
processes_using() {
  local proc args
  for proc in /proc/[0-9]*; do
    [[ ${proc#/proc/} != "$$" && ${proc#/proc/} != "$BASHPID" ]] || continue
    mapfile -d '' args 2>/dev/null <"$proc/cmdline" || continue
    [[ "${args[*]}" != *"$1"* ]] || echo "${proc#/proc/}"
  done
}
# containers_of DIR: the init of each container a run in DIR booted that still runs, one pid a
# line. Its nspawn gives it the run's folder (container_identity); the container outlives an
# nspawn that is killed.
containers_of() {
  local proc env var
  for proc in /proc/[0-9]*; do
    mapfile -d '' env 2>/dev/null <"$proc/environ" || continue
    for var in "${env[@]}"; do
      [[ $var == "IPV6SEQ_TEST_RUN=$1" || $var == "IPV6SEQ_TEST_RUN=$1/"* ]] || continue
      if alive "${proc#/proc/}"; then echo "${proc#/proc/}"; fi
      break
    done
  done
}
# mounts_below DIR: the mount points in DIR and DIR itself if it is one, in the order they were
# mounted (so that one mounted on another comes after it), one a line.
mounts_below() {
  local point
  # Field 5 of mountinfo, with blanks and backslashes written as octal escapes (\040).
  while read -r _ _ _ _ point _; do
    printf -v point '%b' "$point"
    [[ $point != "$1" && $point != "$1"/* ]] || printf '%s\n' "$point"
  done </proc/self/mountinfo
}
# remove_folder DIR: stops what runs from DIR, unmounts what is mounted there, innermost first,
# and removes it. The folder is removed only on its own file system, so that nothing reached
# through a mount that failed to go is ever deleted.
remove_folder() {
  local pids points i
  mapfile -t pids < <(processes_using "$1")
  ((${#pids[@]} == 0)) || stop_processes 30 "${pids[@]}"
  # A container whose nspawn was killed: its init goes, and with it all the container holds.
  mapfile -t pids < <(containers_of "$1")
  for i in "${pids[@]}"; do
    kill -KILL "$i" 2>/dev/null || true
    wait_gone "$i" 30 || echo "the container $i of $1 does not end" >&2
  done
  mapfile -t points < <(mounts_below "$1")
  for ((i = ${#points[@]} - 1; i >= 0; i--)); do
    umount "${points[i]}" 2>/dev/null || umount -l "${points[i]}" || true
  done
  rm -rf --one-file-system "$1" || true
}
# delete_netns NAME: the network namespace NAME gone, if it was there.
delete_netns() {
  [[ ! -e /run/netns/$1 ]] || ip netns delete "$1" || true
}

# cgroup_homes: this shell's own cgroup in each hierarchy systemd uses, one folder a line.
cgroup_homes() {
  local line base
  while IFS= read -r line; do
    case $line in
      *:name=systemd:*) base=/sys/fs/cgroup/systemd ;;
      0::*) base=/sys/fs/cgroup/unified; [[ -d $base ]] || base=/sys/fs/cgroup ;;
      *) continue ;;
    esac
    base=$base${line#*:*:}
    echo "${base%/}"
  done </proc/self/cgroup
}

# What a test makes outside its own shell carries the test's pid in its name: the temporary
# folder (ipv6-seq-packaging.PID.XXXXXX), network namespaces and cgroups (ipv6-seq-WHAT-PID-…).
# A run killed before it could clean up (ctest ends a test at its timeout with SIGKILL) leaves
# them behind; the next run to start removes each whose owner is gone, and never one whose
# owner still runs. Only cgroups below this shell's own are looked at: a run in a container
# (with pids of its own) makes them elsewhere, and cgroups are seen across containers.

# left_by_gone PATH: PATH is named so and its run is gone; says that PATH goes.
left_by_gone() {
  [[ ${1##*/} =~ ^ipv6-seq-[a-z]+[.-]([0-9]+)[.-] ]] || return 1
  local owner=${BASH_REMATCH[1]}
  [[ ! -e /proc/$owner ]] || return 1
  echo "removing $1, left by run $owner"
}
clear_leftovers() {
  local path
  for path in "${TMPDIR:-/tmp}"/ipv6-seq-packaging.*.*; do
    left_by_gone "$path" || continue
    remove_folder "$path"
  done
  for path in /run/netns/ipv6-seq-*; do
    left_by_gone "$path" || continue
    delete_netns "${path##*/}"
  done
  while IFS= read -r path; do
    for path in "$path"/ipv6-seq-*; do
      left_by_gone "$path" || continue
      find "$path" -depth -type d -exec rmdir {} + 2>/dev/null || true
    done
  done < <(cgroup_homes)
}

# Commands that undo what a test made (network namespaces, cgroups) or started, newest first
# once nothing the test started runs any more, each as its words quoted by on_cleanup.
undo=()
# on_cleanup COMMAND ARG...: runs COMMAND with these very words at cleanup.
on_cleanup() {
  local words
  printf -v words '%q ' "$@"
  undo+=("$words")
}
cleanup() {
  trap '' INT TERM HUP
  local i children=()
  # What the test left running, such as a booted container, goes first.
  read -r -a children </proc/$$/task/$$/children || true
  ((${#children[@]} == 0)) || stop_processes 30 "${children[@]}"
  for ((i = ${#undo[@]} - 1; i >= 0; i--)); do
    eval "${undo[i]}" || true
  done
  [[ -z ${tmp:-} ]] || remove_folder "$tmp"
}
# stopped_by SIGNAL: the cleanup, then the end that SIGNAL would have brought.
stopped_by() {
  echo "stopped by SIG$1" >&2
  trap - EXIT
  cleanup
  trap - "$1"
  kill -s "$1" $$
  exit $((128 + $(kill -l "$1")))
}
trap cleanup EXIT
for signal in INT TERM HUP; do
  # shellcheck disable=SC2064 # the signal's name, as it is now
  trap "stopped_by $signal" "$signal"
done
# awaited LOG COMMAND...: runs COMMAND with this standard input and its output in LOG, and waits
# for it. bash runs a signal's trap only once the command in the foreground has ended; one it
# waits for this way is stopped by the cleanup at once instead.
awaited() {
  local log=$1
  shift
  "$@" <&0 >"$log" 2>&1 &
  wait $!
}

# cpu_usec CGROUP...: the CPU time, in µs, that the processes in the cgroups (and below them)
# used, as the unified hierarchy's cpu.stat counts it, which has it whether or not the cpu
# controller is on; a cgroup without one (a cgroup v1 hierarchy's) counts nothing.
cpu_usec() {
  local dir key value used=0
  for dir; do
    [[ -r $dir/cpu.stat ]] || continue
    while read -r key value; do
      [[ $key != usage_usec ]] || used=$((used + value))
    done <"$dir/cpu.stat"
  done
  echo "$used"
}
# written PATH...: a line that changes when a file under the PATHs comes, goes or is written.
written() { find "$@" -printf '%p %s %T@\n' 2>/dev/null | cksum; }

# awaited_progress LIMIT LOG COMMAND...: as awaited, but a command that has made no progress
# for LIMIT s is stopped (SIGTERM, SIGKILL 30 s later) and the status is 124, as timeout's.
# Progress is half a second of CPU time used in the cgroups $progress_cgroups or a file under
# $progress_paths written (two arrays, that the caller sets). A loaded machine slows a run down but it
# still progresses, where a fixed limit would end it; what waits for ever uses no CPU time and
# writes nothing. Before the stop, the command $progress_said (an array; none if empty) says
# on standard error what it sees of the stalled one.
progress_cgroups=() progress_paths=() progress_said=()
awaited_progress() {
  local limit=$1 log=$2 pid used seen mark=$SECONDS mark_used mark_seen status tick
  shift 2
  "$@" <&0 >"$log" 2>&1 &
  pid=$!
  mark_used=$(cpu_usec "${progress_cgroups[@]}")
  mark_seen=$(written "$log" "${progress_paths[@]}")
  # The pause between two looks is a read that nothing answers, of a FIFO of the test's own:
  # a signal's trap still runs at once, and no process is left to outlive a killed test.
  [[ -p $tmp/tick ]] || mkfifo "$tmp/tick"
  exec {tick}<>"$tmp/tick"
  while alive "$pid"; do
    read -rt 5 -u "$tick" || true
    used=$(cpu_usec "${progress_cgroups[@]}")
    seen=$(written "$log" "${progress_paths[@]}")
    if ((used - mark_used >= 500000)) || [[ $seen != "$mark_seen" ]]; then
      mark=$SECONDS mark_used=$used mark_seen=$seen
    elif ((SECONDS - mark >= limit)) && alive "$pid"; then
      echo "no progress for $((SECONDS - mark)) s (CPU time $(((used - mark_used) / 1000)) ms, nothing written): stopping it" >&2
      ((${#progress_said[@]} == 0)) || "${progress_said[@]}" >&2 || true
      stop_processes 30 "$pid"
      wait "$pid" 2>/dev/null || true
      exec {tick}>&-
      return 124
    fi
  done
  exec {tick}>&-
  wait "$pid" && status=0 || status=$?
  return "$status"
}

clear_leftovers
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ipv6-seq-packaging.$$.XXXXXX")

# settled FILE: a snapshot of what `ip` showed of a host's addresses, links and routes, less
# what the kernel changes by itself while an address already added settles: the address's
# tentative (or optimistic) flag while duplicate address detection runs, and the local route
# (and anycast one) of the local table it adds when that ends. Two snapshots taken with only
# time between them settle the same, however far the kernel had got at either.
settled() {
  sed -E -e '/^(local|anycast) .* table local /d' -e 's/ (tentative|optimistic)\b//g' "$1"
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
# --- the Debian package ------------------------------------------------------
# packaging.package builds it with scripts/deb (dpkg-buildpackage) into $package_build/out; the tests
# that need it (ctest fixture "deb") find it there.
package_build=$build/package
# package_deb: sets $deb to that package, or fails the test.
package_deb() {
  local debs=("$package_build"/out/*.deb)
  if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
    echo "FAIL: expected one .deb in $package_build/out (made by packaging.package), found: ${debs[*]}" >&2
    exit 1
  fi
  # shellcheck disable=SC2034
  deb=${debs[0]}
}


# --- the Ansible collection --------------------------------------------------
# packaging.collection builds it with the `collection` target into $build/collection; the
# tests that need it (ctest fixture "collection") find it there.
# collection_tarball: sets $collection to that tarball, or fails the test.
collection_tarball() {
  local tarballs=("$build"/collection/ipv6seq-ipv6_seq-*.tar.gz)
  if ((${#tarballs[@]} != 1)) || [[ ! -f ${tarballs[0]} ]]; then
    echo "FAIL: expected one collection in $build/collection (made by packaging.collection), found: ${tarballs[*]}" >&2
    exit 1
  fi
  # shellcheck disable=SC2034
  collection=${tarballs[0]}
}
# collection_install DIR: installs that tarball into the collections path DIR as a user
# would, with ansible-galaxy; nothing is fetched and nothing is written under ~.
collection_install() {
  collection_tarball
  HOME=$tmp/galaxy-home ANSIBLE_HOME=$tmp/galaxy-home/.ansible ansible-galaxy collection install \
    --collections-path "$1" "$collection" >"$tmp/galaxy.log" 2>&1 ||
    { cat "$tmp/galaxy.log" >&2; echo "FAIL: ansible-galaxy collection install $collection" >&2; exit 1; }
}
