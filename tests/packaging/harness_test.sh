#!/usr/bin/env bash
# What the harness promises a booted test, run with a TMPDIR that holds a blank: stopped by
# SIGTERM, SIGINT or SIGHUP once its container is up, a test cleans up and ends as the signal
# would have; what one killed outright (as ctest does at a timeout) left behind, the next test
# to start removes; and the booted tests run there and leave nothing. "Nothing" is no folder
# of the run's, no mount below its TMPDIR, no network namespace or cgroup with its pid in the
# name, and no process that ran below it (its container among them) or that its folder tags.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
scripts=$source_dir/tests/packaging
scratch="$tmp/with blank"
mkdir "$scratch"

# start_time PID: when process PID started, in clock ticks since boot: with the pid, one
# process and no other that gets its number later.
start_time() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  # shellcheck disable=SC2086 # the fields after the command's name
  set -- ${stat##*) }
  echo "${20}"
}
# descendants PID: "PID START-TIME" of every process below PID.
descendants() {
  local pid kids task
  for task in /proc/"$1"/task/*; do
    kids=()
    read -r -a kids 2>/dev/null <"$task/children" || true
    for pid in "${kids[@]}"; do
      echo "$pid $(start_time "$pid")"
      descendants "$pid"
    done
  done
}
# left OWNER PROCESSES: what is left of the run whose shell was OWNER, one "KIND WHAT" a line;
# PROCESSES are the lines of descendants taken while it ran.
left() {
  local path pid started
  for path in "$scratch"/*; do [[ ! -e $path ]] || echo "folder ${path##*/}"; done
  mounts_below "$scratch" | sed 's/^/mount /'
  for path in /run/netns/ipv6-seq-*-"$1"-*; do [[ ! -e $path ]] || echo "netns ${path##*/}"; done
  cgroup_homes | while IFS= read -r path; do
    find "$path" -mindepth 1 -maxdepth 1 -type d -name "ipv6-seq-*-$1-*" -printf 'cgroup %p\n'
  done
  while read -r pid started; do
    [[ -z $pid || $(start_time "$pid") != "$started" ]] || ! alive "$pid" || echo "process $pid"
  done <<<"$2"
  processes_using "$scratch" | sed 's/^/process /'
  containers_of "$scratch" | sed 's/^/container /'
}

# row NAME SCRIPT SIGNAL STATUS [VAR=VALUE...]: the test SCRIPT runs with TMPDIR=$scratch and
# the variables and gets SIGNAL ("-" for none) once its container is up; it ends with exit
# status STATUS and leaves nothing.
# A SIGKILL leaves everything, which the next test to start removes; with KILL+nspawn its
# nspawn is killed too, which leaves the container running on its own.
row() {
  local name=$1 script=$2 signal=${3%+*} status=0 pid processes=() got held start=$SECONDS line
  # A background job would start with SIGINT ignored, which it could then not trap.
  TMPDIR=$scratch env --default-signal=INT "${@:5}" bash "$scripts/$script" "$build" >"$tmp/$name.log" 2>&1 &
  pid=$!
  if [[ $signal != - ]]; then
    # Its boot takes seconds; what has not booted in minutes never will.
    until compgen -G "$scratch/ipv6-seq-packaging.$pid.*/out/started" >/dev/null; do
      if ! alive "$pid" || ((SECONDS - start >= 300)); then break; fi
      sleep 0.2
    done
    if ! alive "$pid"; then
      fail "$name: $script ended before its container was up"
    elif ! compgen -G "$scratch/ipv6-seq-packaging.$pid.*/out/started" >/dev/null; then
      fail "$name: the container of $script was not up within 300 s"
      kill -TERM "$pid"
    else
      mapfile -t processes < <(descendants "$pid")
      # What a killed run leaves is what it held when it was killed, seen while it still runs:
      # once it is gone, any test that starts meanwhile (ctest runs them side by side, and
      # other runs may share the machine) may remove part of it before it could be seen here.
      [[ $signal != KILL ]] || held=$(left "$pid" "$(printf '%s\n' "${processes[@]}")")
      kill -s "$signal" "$pid"
      if [[ $3 == *+nspawn ]]; then
        for line in "${processes[@]}"; do
          [[ $(cat "/proc/${line% *}/comm" 2>/dev/null) != systemd-nspawn ]] || kill -KILL "${line% *}"
        done
      fi
      # A cleanup takes seconds; one that waits for the container's own end would take 30 minutes.
      wait_gone "$pid" 120 || { fail "$name: $script still ran 120 s after SIG$signal"; kill -KILL "$pid"; }
    fi
  fi
  wait "$pid" 2>/dev/null || status=$?
  assert_eq "$name: $script's exit status" "$4" "$status" "$(tail -n 30 "$tmp/$name.log")"
  [[ $signal == @(-|KILL) ]] || assert_in "$name: what $script said" "^stopped by SIG$signal\$" "$(cat "$tmp/$name.log")"
  got=$(left "$pid" "$(printf '%s\n' "${processes[@]}")")
  if [[ $signal == KILL ]]; then
    for kind in folder mount netns cgroup process container; do
      assert_in "$name: what it held when it was killed" "^$kind " "$held"
    done
    # None of it went with the run. Its folder, mounts and processes are below a TMPDIR that
    # no other test shares, so they are still there for the next start to remove; a network
    # namespace or cgroup another test's start may have removed already.
    for kind in folder mount process container; do
      assert_in "$name: what is left after the kill" "^$kind " "$got"
    done
    # Any test at its start; the harness's start is all it takes.
    # shellcheck disable=SC2016 # expanded by the inner shell
    TMPDIR=$scratch bash -c 'source "$1" "$2"' _ "$scripts/harness.sh" "$build" >>"$tmp/$name.log" 2>&1 ||
      fail "$name: the next test's start failed:"$'\n'"$(cat "$tmp/$name.log")"
    got=$(left "$pid" "$(printf '%s\n' "${processes[@]}")")
    name+=", then the next test's start"
  fi
  assert_eq "$name: what is left" "" "$got" "$(tail -n 30 "$tmp/$1.log")"
  echo "$1: $((SECONDS - start)) s"
}
row term held_boot.sh TERM 143
row int held_boot.sh INT 130
row hup held_boot.sh HUP 129
row kill held_boot.sh KILL 137
row kill-nspawn held_boot.sh KILL+nspawn 137
# A container that does nothing is stopped once it has made no progress for the limit, and
# says what its systemd was doing; one that works three times as long as the limit, slowly, is
# let end (as a loaded machine's are).
row stalled held_boot.sh - 1 IPV6SEQ_TEST_HELD_LIMIT=15
for said in '^FAIL: the container made no progress for 15 s and did not power off by itself$' \
  "^no progress for (1[5-9]|[2-9][0-9]|[0-9]{3,}) s \\(CPU time [0-9]+ ms, nothing written\\): stopping it$" \
  "^the container's systemd \\(pid [0-9]+ here\\):$" '^starting$' 'ipv6-seq-probe\.service +start +running'; do
  assert_in "stalled: what held_boot.sh said" "$said" "$(cat "$tmp/stalled.log")"
done
row slow held_boot.sh - 0 IPV6SEQ_TEST_HELD_LIMIT=15 IPV6SEQ_TEST_HELD_FOR=45
row boot boot_test.sh - 0
row sudoers sudoers_test.sh - 0
finish
