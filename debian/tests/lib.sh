# shellcheck shell=bash
# What the package's tests share: the check that records a failure and goes on, and for the
# unit's and the hook's tests a run of the unit on a veth pair of the test's own, undone at
# exit so that the testbed is left as it was found. Sourced, from the source tree's root
# (where autopkgtest runs the tests).
set -euo pipefail

failed=0
# check WHAT WANT GOT: GOT is WANT; says both where it is not.
check() {
  if [[ $2 == "$3" ]]; then
    echo "ok: $1"
  else
    printf 'FAIL: %s\n--- wanted:\n%s\n--- got:\n%s\n' "$1" "$2" "$3" >&2
    failed=1
  fi
}
# finish: the test's end, failed if a check was.
finish() {
  ((failed == 0)) || exit 1
  echo "all checks passed"
}
# global_addresses NETNS-ARG... LINK: the global IPv6 addresses on LINK, "addr/len" a line,
# sorted; the arguments before LINK go to ip (-n NETNS).
global_addresses() {
  ip "${@:1:$#-1}" -6 -o addr show dev "${!#}" scope global | awk '{ print $4 }' | sort
}

# --- a run of the unit on a link of the test's own ---------------------------
link=ipv6seq-at0 peer=ipv6seq-at1
name=autopkgtest
unit=ipv6-seq@$name.service
conf=/etc/ipv6-seq/$name.conf
made_dir='' made_link='' made_conf='' stopped_watcher=''
undo_run() {
  systemctl disable --now --quiet "$unit" 2>/dev/null || true
  systemctl reset-failed "$unit" 2>/dev/null || true
  # What the unit leaves of the run for the hooks to find it by.
  rm -f "/run/ipv6-seq/runs/$name"
  [[ -z $made_conf ]] || rm -f "$conf"
  [[ -z $made_dir ]] || rmdir /etc/ipv6-seq
  [[ -z $made_link ]] || ip link delete "$link"
  [[ -z $stopped_watcher ]] || systemctl start ipv6-seq-links.service
}
# new_run START COUNT: a veth pair, up, and the conf of a run of COUNT after START on it;
# nothing is started. A conf or a link of these names already there is the testbed's, not
# this test's to take.
new_run() {
  [[ ! -e $conf ]] || { echo "$conf is there already" >&2; exit 1; }
  ! ip link show dev "$link" >/dev/null 2>&1 || { echo "the testbed has a link $link already" >&2; exit 1; }
  trap undo_run EXIT
  ip link add "$link" type veth peer name "$peer"
  made_link=1
  ip link set "$peer" up
  ip link set "$link" up
  if [[ ! -d /etc/ipv6-seq ]]; then
    mkdir /etc/ipv6-seq
    made_dir=1
  fi
  write_conf "IPV6=$1" "COUNT=$2" "INTERFACE=$link"
}
# write_conf LINE...: the run's conf, these lines.
write_conf() {
  made_conf=1
  printf '%s\n' "$@" >"$conf"
}
# unit_state: the unit's active state and result.
unit_state() { systemctl show -P ActiveState "$unit" && systemctl show -P Result "$unit"; }
# settled: once systemd has done every job it has for the unit (a hook asks without waiting).
settled() {
  while [[ -n $(systemctl list-jobs --no-legend "$unit") ]]; do sleep 0.2; done
}
