#!/usr/bin/env bash
# A run stays on its link: the .deb installed in a root with the network managers
# (links_root_test.sh builds it), booted with the one manager $IPV6SEQ_TEST_MANAGER
# (ifupdown, networkmanager or networkd) running, on veths the container makes before the
# manager starts. The manager takes the run's link down and up, configures it again, and
# brings it up after it was removed and made again: each time the run's addresses are gone
# and its unit says so (not active), and they are back with the run in the journal again
# once the hooks and the watcher have acted. The same where the link is taken down and up by hand, or has no manager at all
# (the package's watcher of the kernel's link notifications), and a run whose link goes
# while it starts ends stopped, not failed. A run on another link is left alone, and a run
# the kernel refuses does not stop the manager's bring-up.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

manager=${IPV6SEQ_TEST_MANAGER:?set IPV6SEQ_TEST_MANAGER to ifupdown, networkmanager or networkd}
[[ $os_root != / ]] || unavailable "set IPV6SEQ_TEST_OS_ROOT to a root with the network managers (links.root builds it)"
require_boot
for tool in ifup NetworkManager networkctl networkd-dispatcher; do
  [[ -n $(find "$os_root/usr/bin" "$os_root/usr/sbin" "$os_root/sbin" -maxdepth 1 -name "$tool" 2>/dev/null) ]] ||
    unavailable "$os_root has no $tool (links.root builds a root with all three managers)"
done
stage_program
units=$tmp/units out=$tmp/out
mkdir -p "$units/multi-user.target.wants" "$units/network-online.target.wants" "$out"

# One manager a boot: the others masked, the one enabled with its wait for the network.
for unit in networking NetworkManager NetworkManager-wait-online NetworkManager-dispatcher \
  systemd-networkd systemd-networkd-wait-online networkd-dispatcher; do
  ln -s /dev/null "$units/$unit.service"
done
# shellcheck disable=SC2154 # $root and $unit_dir are stage_program's
lib=$unit_dir
enable() {
  local target=$1 unit
  shift
  for unit in "$@"; do
    rm -f "$units/$unit"
    ln -s "$lib/$unit" "$units/$target.wants/$unit"
  done
}
case $manager in
  ifupdown)
    enable multi-user.target networking.service
    mkdir -p "$root/etc/network/interfaces.d"
    for link in v0:0 v1:1; do
      printf 'auto %s\niface %s inet6 static\n  address fd00:29:%s::1/64\n  dad-attempts 0\n\n' \
        "${link%:*}" "${link%:*}" "${link#*:}"
    done >"$root/etc/network/interfaces.d/links"
    ;;
  networkmanager)
    enable multi-user.target NetworkManager.service
    enable network-online.target NetworkManager-wait-online.service
    rm -f "$units/NetworkManager-dispatcher.service"
    mkdir -p "$root/etc/NetworkManager/system-connections" "$root/etc/NetworkManager/conf.d"
    for link in v0:0 v1:1 vn:9; do
      cat >"$root/etc/NetworkManager/system-connections/${link%:*}.nmconnection" <<KEYFILE
[connection]
id=${link%:*}
type=ethernet
interface-name=${link%:*}

[ipv4]
method=disabled

[ipv6]
method=manual
address1=fd00:29:${link#*:}::1/64
KEYFILE
      chmod 0600 "$root/etc/NetworkManager/system-connections/${link%:*}.nmconnection"
    done
    printf '[keyfile]\nunmanaged-devices=except:interface-name:v0;except:interface-name:v1;except:interface-name:vn\n' \
      >"$root/etc/NetworkManager/conf.d/links-test.conf"
    # The mark the probe waits on (nm_marks, dispatched): each action NetworkManager's
    # dispatcher has run the scripts of for v0 or vn (the probe's own link, which it
    # reapplies to know when the dispatcher is done with all before). The dispatcher runs
    # the scripts of one action in order of their names, and one action after another, so
    # once the mark is run for one, the hook has been run for all before.
    mkdir -p "$root/etc/NetworkManager/dispatcher.d"
    # shellcheck disable=SC2016 # the mark's own shell expands them
    printf '#!/bin/sh\ncase $1 in v0 | vn) echo "$1 $2" >>/run/links-test-nm-marks ;; esac\n' \
      >"$root/etc/NetworkManager/dispatcher.d/zz-links-test-mark"
    chmod 0755 "$root/etc/NetworkManager/dispatcher.d/zz-links-test-mark"
    ;;
  networkd)
    enable multi-user.target systemd-networkd.service networkd-dispatcher.service
    enable network-online.target systemd-networkd-wait-online.service
    # networkd reports a link configured once its addresses are no longer tentative, which
    # is the kernel's work (see usable in the probe): without duplicate address detection and
    # link-local addresses it does not wait for that.
    for link in v0:0 v1:1; do
      printf '[Match]\nName=%s\n\n[Network]\nLinkLocalAddressing=no\nIPv6AcceptRA=no\n\n[Address]\nAddress=fd00:29:%s::1/64\nDuplicateAddressDetection=none\n' \
        "${link%:*}" "${link#*:}" >"$root/etc/systemd/network/50-${link%:*}.network"
    done
    # v3 stays "configuring" for good: its .network waits for a router's advertisement.
    printf '[Match]\nName=v3\n\n[Address]\nAddress=fd00:29:3::1/64\nDuplicateAddressDetection=none\n' \
      >"$root/etc/systemd/network/50-v3.network"
    # wait-online waits for v0 and v1 only.
    mkdir -p "$units/systemd-networkd-wait-online.service.d"
    printf '[Service]\nExecStart=\nExecStart=%s -i v0 -i v1 --timeout=60\n' \
      "$(grep -h '^ExecStart=/' "$root$lib/systemd-networkd-wait-online.service" | sed 's/^ExecStart=//; s/ .*//')" \
      >"$units/systemd-networkd-wait-online.service.d/links-test.conf"
    # The mark the probe waits on (dispatched): what networkd-dispatcher has run for vm.
    # shellcheck disable=SC2016 # the mark's own shell expands them
    for state in off no-carrier; do
      mkdir -p "$root/etc/networkd-dispatcher/$state.d"
      printf '#!/bin/sh\n[ "$IFACE" != vm ] || echo "$STATE" >>/run/links-test-marks\n' \
        >"$root/etc/networkd-dispatcher/$state.d/zz-links-test-mark"
      chmod 0755 "$root/etc/networkd-dispatcher/$state.d/zz-links-test-mark"
    done
    ;;
  *) echo "FAIL: no manager $manager" >&2; exit 1 ;;
esac

# The links, made before any manager starts: v0 and v1 the manager's, v0x and v2 nobody's, v3
# networkd's only; vm, left down with its peer, is the probe's mark (dispatched).
# Each is a veth whose peer is up, so that it has a carrier. Without duplicate address
# detection: the kernel does it in work that needs the lock all network namespaces of the
# machine share, so on a machine busy making and removing links (other tests) an address
# can stay tentative for a minute, and networkd and NetworkManager wait for that.
# links_unit NAME DESCRIPTION COMMAND: a unit that makes links before any manager starts.
links_unit() {
  printf '[Unit]\nDescription=%s\nDefaultDependencies=no\nBefore=network-pre.target\nWants=network-pre.target\n\n[Service]\nType=oneshot\nRemainAfterExit=yes\nExecStart=%s\n' \
    "$2" "$3" >"$units/$1.service"
  ln -s "../$1.service" "$units/multi-user.target.wants/"
}
links_unit links-test-veths "the test's links" \
  "/bin/sh -c 'echo 0 >/proc/sys/net/ipv6/conf/default/accept_dad; for l in v0 v0x v1 v2 v3 vs vn; do ip link add \$l type veth peer name \$l-p && ip link set \$l-p up && ip link set \$l up; done; ip link property add dev v0 altname v0-alt; ip link add vm type veth peer name vm-p'"

# Links named as no shell, awk or glob should read them, one name the escape of another's,
# and one reached by its altname, each with a run (names-ROW on LINK, its conf naming it as
# CONF, one address in 2001:db8:10N::/64): "ROW LINK [CONF]", tab-separated. Nobody's
# links, so one manager (ifupdown's test) is enough.
names=$'esc\tens\\063\ndash\t-x\nstar\ta*b\nsubst\t$(id)\nsemi\ta;b\nlong\tabcdefghijklmno\nhigh\t\xc3\xa9th0\nens3\tens3\nalt\tva\tuplink0'
if [[ $manager == ifupdown ]]; then
  printf '%s\n' "$names" >"$out/names"
  mkdir -p "$root/etc/ipv6-seq"
  n=0
  while IFS=$'\t' read -r row link value; do
    printf "IPV6=2001:db8:10%s::ff\nCOUNT=1\nINTERFACE='%s'\n" "$n" "${value:-$link}" >"$root/etc/ipv6-seq/names-$row.conf"
    ln -s "$unit_dir/ipv6-seq@.service" "$units/multi-user.target.wants/ipv6-seq@names-$row.service"
    n=$((n + 1))
  done <"$out/names"
  cat >"$root/etc/links-test-names" <<'SCRIPT'
n=0
while IFS=$'\t' read -r row link value; do
  ip link add "$link" type veth peer name "np$n" && ip link set "np$n" up && ip link set "$link" up
  [[ -z $value ]] || ip link property add dev "$link" altname "$value"
  n=$((n + 1))
done </out/names
SCRIPT
  links_unit links-test-names "the test's oddly named links" "/bin/bash /etc/links-test-names"
fi

# The runs: main (3 addresses on v0), other (on v0x, whose name starts like v0's), off (on
# v0, not enabled), bad (on v1, the kernel refuses its multicast address), kernel (on v2),
# waiting (on v3) and slow (on vs, nobody's, not enabled), whose start waits for good before
# the run, so that its link can go while it starts.
mkdir -p "$root/etc/ipv6-seq"
conf() { printf 'IPV6=%s\nCOUNT=%s\nINTERFACE=%s\n' "$2" "$3" "$4" >"$root/etc/ipv6-seq/$1.conf"; }
conf main 2001:db8::ff 3 v0
conf other 2001:db8:1::ff 1 v0x
conf off 2001:db8:2::ff 1 v0
conf bad ff02::1 1 v1
conf kernel 2001:db8:3::ff 3 v2
conf waiting 2001:db8:4::ff 2 v3
conf slow 2001:db8:5::ff 1 vs
# What no hook may open: a FIFO, which blocks an open for good, a folder, and a 3 MB conf
# (of v2's, which the unit would refuse), among the confs. Neither is a run that starts.
mkfifo "$root/etc/ipv6-seq/fifo.conf"
mkdir "$root/etc/ipv6-seq/folder.conf"
head -c 3M <(yes 'INTERFACE=v2') >"$root/etc/ipv6-seq/huge.conf"
mkdir -p "$units/ipv6-seq@slow.service.d"
printf '[Service]\nExecStartPre=/bin/sleep infinity\n' >"$units/ipv6-seq@slow.service.d/wait.conf"
# Runs on v0 whose confs systemd reads in its own way: CR LF line ends, INTERFACE split by
# a continuation line, and v0 named by its altname. Each comes back with main.
printf 'IPV6=2001:db8:6::ff\r\nCOUNT=1\r\nINTERFACE=v0\r\n' >"$root/etc/ipv6-seq/crlf.conf"
printf 'IPV6=2001:db8:7::ff\nCOUNT=1\nINTERFACE=v\\\n0\n' >"$root/etc/ipv6-seq/continued.conf"
conf altname 2001:db8:8::ff 1 v0-alt
for run in main other bad kernel waiting crlf continued altname; do
  ln -s "$unit_dir/ipv6-seq@.service" "$units/multi-user.target.wants/ipv6-seq@$run.service"
done
echo "$manager" >"$out/manager"

cat >"$tmp/probe.sh" <<'PROBE'
set -u
manager=$(cat /out/manager)
# What the probe sees, one "ROW KEY=VALUE" a line, for the checker.
fact() { echo "$1 $2" >>/out/facts; }
# Of run NAME's addresses on its link, how many are there.
count() { ip -6 -o addr show dev "$1" 2>/dev/null | grep -c " $2" || true; }
show() { systemctl show -P "$2" "ipv6-seq@$1.service"; }
# networkd_setup LINK: networkd's setup state of LINK (configuring, configured, …), from the
# state file it keeps of each link.
networkd_setup() {
  sed -n 's/^ADMIN_STATE=//p' "/run/systemd/netif/links/$(cat "/sys/class/net/$1/ifindex" 2>/dev/null)" 2>/dev/null
}
# usable LINK ADDRESS: the manager's own ADDRESS is on LINK and no longer tentative, which is
# when the manager counts it as there; networkd is done with the link only once it has set
# it up all through ("configured", which is when its hook brings the runs back; but v3,
# which can wait for a router for good). How long that takes is the kernel's (its address and
# route work waits on a lock every network namespace of the machine shares, so a busy
# machine can make it many seconds); the run's addresses follow it.
usable() {
  ip -6 -o addr show dev "$1" -tentative 2>/dev/null | grep -q " $2 " || return 1
  [[ $manager != networkd || $1 == v3 || $(networkd_setup "$1") == configured ]]
}
now() { date +%s%N; }
# until_true SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds, at most SECONDS.
until_true() {
  local end=$(($(now) + $1 * 1000000000))
  shift
  until "$@"; do
    (($(now) < end)) || return 1
    sleep 0.1
  done
}
main_gone() { [[ $(count v0 2001:db8::10) == 0 ]]; }
main_back() {
  [[ $(count v0 2001:db8::10) == 3 && $(show main ActiveState) == active &&
    $(show main ExecMainStartTimestampMonotonic) != "$before" ]]
}
main_stopped() { [[ $(show main ActiveState) != active ]]; }
# dispatched: every hook the manager was to run for what it has done so far has run, and the
# watcher has acted on every change of a link so far, so what both asked of systemd is
# queued. ifupdown runs its hooks before its command returns. NetworkManager's dispatcher runs
# the scripts of each action one after another, in the order NetworkManager sent them (and
# on a busy machine well after the command): once it has run the mark's script for a reapply
# of vn asked for now, it has run the hook for every action before. networkd-dispatcher runs several for one
# change of a link (one for each new setup and operational state): it reads networkd's D-Bus
# signals one at a time, in the order networkd sent them, and runs each hook to its end
# before it reads the next. So once it has run the mark's hook for a change of vm made now,
# it has run every hook for what networkd had sent before.
# The package's watcher of the kernel's link notifications acts on them in order, and once
# it is done with a batch of them it writes each link's state as it last saw it: when it
# says vm is as it was set now, it has acted on every change before.
vm=down
# progress: how many actions for the test's links NetworkManager's dispatcher has run the
# hooks of, which grows while it works through what it was told (after 20 flaps, minutes of
# hooks on a busy machine). The probe's own reapplies of vn are not progress.
progress() { grep -c -v '^vn ' /run/links-test-nm-marks 2>/dev/null || true; }
# until_done SECONDS COMMAND...: as until_true, but SECONDS without progress.
until_done() {
  local limit=$1 last end
  shift
  last=$(progress) end=$(($(now) + limit * 1000000000))
  until "$@"; do
    if [[ $(progress) != "$last" ]]; then
      last=$(progress) end=$(($(now) + limit * 1000000000))
    fi
    (($(now) < end)) || return 1
    sleep 0.1
  done
}
# nm_marks ACTION...: how many of ACTIONs ("LINK ACTION") NetworkManager's dispatcher has run
# the scripts of so far.
nm_marks() {
  local n
  n=$(grep -c -x -F "${@/#/-e}" /run/links-test-nm-marks 2>/dev/null)
  echo "${n:-0}"
}
dispatched() {
  local had want index
  [[ $manager != networkd ]] || systemctl --quiet is-active networkd-dispatcher.service || return 1
  had=$(cat /run/links-test-marks 2>/dev/null | wc -l)
  if [[ $vm == down ]]; then vm=up want=no-carrier; else vm=down want=off; fi
  ip link set vm "$vm"
  index=$(cat /sys/class/net/vm/ifindex)
  watched() { [[ $(cat "/run/ipv6-seq/links/$index" 2>/dev/null) == "$vm" ]]; }
  until_true 120 watched || return 1
  if [[ $manager == networkmanager ]]; then
    had=$(nm_marks 'vn reapply')
    nmcli device reapply vn >/dev/null 2>&1 || return 1
    reapplied() { (($(nm_marks 'vn reapply') > had)); }
    until_done 120 reapplied
    return
  fi
  [[ $manager == networkd ]] || return 0
  marked() { (($(cat /run/links-test-marks 2>/dev/null | wc -l) > had)) && [[ $(tail -n 1 /run/links-test-marks) == "$want" ]]; }
  until_true 120 marked
}
# networkd_busy: networkd is still setting a link up (but v3, see usable).
networkd_busy() {
  [[ $manager == networkd ]] || return 1
  local link
  for link in /sys/class/net/*; do
    [[ ${link##*/} == v3 ]] && continue
    case $(networkd_setup "${link##*/}") in pending | initialized | configuring) return 0 ;; esac
  done
  return 1
}
# What networkd-dispatcher acts on: networkd's setup and operational state of each link but
# the mark.
networkd_states() {
  [[ $manager == networkd ]] || return 0
  local mark
  mark=$(cat /sys/class/net/vm/ifindex)
  grep -H -E '^(ADMIN|OPER)_STATE=' /run/systemd/netif/links/* | grep -v "^/run/systemd/netif/links/$mark:"
}
# quiet: no hook is still to run or act, and no run is queued or under way: the runs' states
# are what they will stay. Under networkd, it is done setting up its links, and their states
# are the same before and after every hook for them has run, so it had nothing more to tell.
quiet() {
  local was
  ! networkd_busy || return 1
  was=$(networkd_states)
  dispatched && ! networkd_busy && [[ $(networkd_states) == "$was" && -z $(systemctl list-jobs --no-legend 'ipv6-seq@*') &&
    -z $(systemctl list-units --no-legend --all --state=activating,deactivating 'ipv6-seq@*') ]]
}
# come_back CHECK...: waits until CHECK holds, or until nothing more is coming (quiet) and it
# does not. How long that takes is the machine's load; whether it holds is the test. CHECK is
# polled often, and quiet, which waits for the managers' dispatchers, asked every 2 s of it.
come_back() {
  local polls=0 end=$(($(now) + 600 * 1000000000))
  until "$@"; do
    (($(now) < end)) || return 1
    if ((++polls % 20 == 0)) && quiet; then
      "$@"
      return
    fi
    sleep 0.1
  done
}
# quieted ROW: waits for quiet (at most 2 minutes without progress, see until_done) and says
# whether it came.
quieted() { if until_done 120 quiet; then fact "$1" quiet=yes; else fact "$1" quiet=no; fi; }
# journal ROW NAME: run NAME's journal lines since the last call for ROW, in /out/ROW.journal.
journal() {
  journalctl --sync
  journalctl -q -o cat -u "ipv6-seq@$2.service" --cursor-file="/out/$1.cursor" >"/out/$1.journal"
}
# follow ROW FACT LINK OWN CHECK: waits until the manager's OWN address on LINK is usable (at
# most 3 minutes: that is the kernel's time, see usable; "-" for none), then for CHECK (see
# come_back), and says how long each took, from $start and from the manager's address.
follow() {
  if [[ $4 != - ]] && ! until_true 180 usable "$3" "$4"; then
    fact "$1" "$2-ms=never own=never after-own-ms=never"
    return
  fi
  local own
  own=$(now)
  if come_back "$5"; then
    fact "$1" "$2-ms=$((($(now) - start) / 1000000)) after-own-ms=$((($(now) - own) / 1000000))"
  else
    fact "$1" "$2-ms=never after-own-ms=never"
  fi
}
# down_up ROW DOWN UP [SEEN [OWN]]: v0 taken down (DOWN) and brought up by the manager (UP), each a
# command line ("-" for none); what the run's unit says between (polled for when the manager
# sees DOWN, SEEN "no" where it does not), and how long the addresses take to be back (after
# the manager's own address OWN, "-" where the manager puts none back).
down_up() {
  local row=$1 start own=${5:-fd00:29::1/64}
  before=$(show main ExecMainStartTimestampMonotonic)
  journal "$row" main
  if [[ $2 != - ]]; then
    bash -c "$2" >"/out/$row.down" 2>&1
    fact "$row" "down-status=$?"
    if come_back main_gone; then fact "$row" gone=yes; else fact "$row" gone=no; fi
    [[ ${4:-yes} == no ]] || come_back main_stopped
    fact "$row" "between=$(show main ActiveState)"
  fi
  start=$(now)
  bash -c "$3" >"/out/$row.up" 2>&1
  fact "$row" "up-status=$?"
  follow "$row" back v0 "$own" main_back
  # The manager's later word (networkd's next states) may start the run again, which then
  # skips what is there: one look once that is done.
  quieted "$row"
  fact "$row" "main=$(show main ActiveState)"
  journal "$row" main
}

# Boot: the manager has brought v0 up, the run added its 3, and the other runs are done.
before=0
# One look at all of them, for both the wait and the facts, once nothing more is coming.
settled() {
  local name
  quiet || return 1
  seen=""
  for name in main other bad off kernel waiting; do seen+=" $name=$(show "$name" ActiveState)"; done
  addresses=$(count v0 2001:db8::10)
  [[ $addresses == 3 && $seen == " main=active other=active bad=failed off=inactive kernel=active waiting=active" ]]
}
until_true 180 settled || true
fact boot "addresses=$addresses$seen"
other_started=$(show other ExecMainStartTimestampMonotonic)

# What the kernel does by itself: v2, a link no manager has, taken down and up by hand. The
# kernel takes the run's addresses off, and the watcher stops the run and starts it again.
ip link set v2 down
fact kernel "after-down=$(count v2 2001:db8:3::10)"
kernel_stopped() { [[ $(show kernel ActiveState) != active ]]; }
come_back kernel_stopped
fact kernel "between=$(show kernel ActiveState)"
ip link set v2 up
kernel_back() { [[ $(count v2 2001:db8:3::10) == 3 && $(show kernel ActiveState) == active ]]; }
if come_back kernel_back; then fact kernel back=yes; else fact kernel back=no; fi
fact kernel "watcher=$(systemctl show -P ActiveState ipv6-seq-links.service)"
# The hook by hand, as an administrator runs it: `link-event down v2` stops the run on v2,
# which stays up, and `link-event up v2` brings it back. (timeout's 124: a hook that blocked.)
for event in down up; do
  hook_start=$(now)
  timeout 60 /usr/libexec/ipv6-seq/link-event "$event" v2 >"/out/by-hand.$event" 2>&1
  fact by-hand "$event-status=$? $event-ms=$((($(now) - hook_start) / 1000000))"
  if [[ $event == down ]]; then
    come_back kernel_stopped
    fact by-hand "between=$(show kernel ActiveState) link=$(cat /sys/class/net/v2/operstate)"
  fi
done
if come_back kernel_back; then fact by-hand back=yes; else fact by-hand back=no; fi
# A word of NetworkManager's that the hook does not act on moves no run.
before=$(show kernel ExecMainStartTimestampMonotonic)
NM_DISPATCHER_ACTION=dhcp4-change /usr/libexec/ipv6-seq/link-event v2 dhcp4-change
quieted unhandled
fact unhandled "restarted=$([[ $(show kernel ExecMainStartTimestampMonotonic) == "$before" ]] && echo no || echo yes)"

# A storm: v2 taken down and up 200 times by hand. Once all of it has been acted on (the
# watcher's and the manager's word both, see dispatched), the run is started again a few
# times at most, and it ends as it should. Not yet under networkd: networkd-dispatcher runs
# a hook for each of the storm's state changes, one after another, and was still at it
# 5 minutes later (26 more starts of the run by then).
if [[ $manager != networkd ]]; then
  for ((i = 0; i < 200; i++)); do ip link set v2 down; ip link set v2 up; done
  if until_true 300 dispatched; then fact storm dispatched=yes; else fact storm dispatched=no; fi
  journal storm kernel
  quieted storm
  journal storm kernel
  fact storm "starts-after=$(grep -c '^Starting ipv6-seq@kernel' /out/storm.journal) state=$(show kernel ActiveState) addresses=$(count v2 2001:db8:3::10)"
  fact storm "failed=$(journalctl -q -o cat -u ipv6-seq@kernel.service | grep -c 'Failed with result')"
fi

# Each oddly named link taken down and up by hand: its run comes back on it, and no other
# run is started again or loses its address.
names_look() {
  local n=0 row link value
  while IFS=$'\t' read -r row link value; do
    printf '%s %s %s\n' "$row" "$(show "names-$row" ExecMainStartTimestampMonotonic)" "$(count "$link" "2001:db8:10$n::100")"
    n=$((n + 1))
  done </out/names
}
if [[ -f /out/names ]]; then
  n=0
  while IFS=$'\t' read -r row link value <&3; do
    was=$(names_look)
    fact "names-$row" "at-first=$(count "$link" "2001:db8:10$n::100")"
    ip link set "$link" down
    ip link set "$link" up
    row_back() { [[ $(names_look | grep "^$row ") != "$(grep "^$row " <<<"$was")" && $(count "$link" "2001:db8:10$n::100") == 1 && $(show "names-$row" ActiveState) == active ]]; }
    if come_back row_back; then fact "names-$row" back=yes; else fact "names-$row" back=no; fi
    quieted "names-$row"
    others=$(diff <(grep -v "^$row " <<<"$was") <(names_look | grep -v "^$row ") >/dev/null && echo same || echo moved)
    fact "names-$row" "others=$others"
    n=$((n + 1))
  done 3</out/names
fi

# A run whose link goes while it starts is stopped midway, and ends inactive, not failed.
systemctl start --no-block ipv6-seq@slow.service
slow_starting() { [[ $(show slow ActiveState) == activating && -f /run/ipv6-seq/runs/slow ]]; }
if until_true 60 slow_starting; then fact slow starting=yes; else fact slow starting=no; fi
ip link set vs down
slow_ended() { [[ $(show slow ActiveState) != activating && -z $(systemctl list-jobs --no-legend ipv6-seq@slow.service) ]]; }
until_true 60 slow_ended
fact slow "state=$(show slow ActiveState) result=$(show slow Result)"

# v0 removed and made again, with its altname (see the runs on v0).
recreate='ip link del v0 && ip link add v0 type veth peer name v0-p && ip link set v0-p up && ip link property add dev v0 altname v0-alt'
case $manager in
  ifupdown)
    down_up down-up 'ifdown v0' 'ifup v0'
    down_up again - 'systemctl restart networking'
    down_up recreated "$recreate" 'ifup --force v0' no
    bad_down='ifdown v1' bad_up='ifup v1'
    own_down='ifdown v0' own_up='ifup v0'
    bad_state() { ifquery --state v1 | grep -qx 'v1=v1'; }
    ;;
  networkmanager)
    down_up down-up 'nmcli device disconnect v0' 'nmcli device connect v0'
    down_up again - 'nmcli device reapply v0'
    down_up recreated "$recreate" 'true'
    bad_down='nmcli device disconnect v1' bad_up='nmcli device connect v1'
    own_down='nmcli device disconnect v0' own_up='nmcli device connect v0'
    bad_state() { [[ $(nmcli -g GENERAL.STATE device show v1) == '100 (connected)' ]]; }
    ;;
  networkd)
    down_up down-up 'networkctl down v0' 'networkctl up v0'
    down_up again - 'networkctl reconfigure v0'
    down_up recreated "$recreate" 'true'
    bad_down='networkctl down v1' bad_up='networkctl up v1'
    own_down='networkctl down v0' own_up='networkctl up v0'
    # networkd's word of its bring-up is its setup state, from the file networkctl reads it
    # from too. (Its operational state follows the kernel's addresses: Debian 13's networkd
    # was seen to keep v1 "carrier" for more than 10 s with its address there, on a busy
    # machine; and `networkctl status` itself waits on the kernel's lock.)
    bad_state() { [[ $(networkd_setup v1) == configured ]]; }
    # A link networkd never reports "configured": configured again, the run comes back too.
    before=$(show waiting ExecMainStartTimestampMonotonic)
    start=$(now)
    networkctl reconfigure v3 >/out/waiting.up 2>&1
    fact waiting "up-status=$?"
    waiting_back() {
      [[ $(count v3 2001:db8:4::10) == 2 && $(show waiting ActiveState) == active &&
        $(show waiting ExecMainStartTimestampMonotonic) != "$before" ]]
    }
    follow waiting back v3 fd00:29:3::1/64 waiting_back
    fact waiting "setup=$(networkctl status v3 | sed -n 's/^ *State: [a-z-]* (\(.*\))$/\1/p')"
    # networkd-dispatcher's word can come seconds late. A "configuring" told once networkd is
    # done with v0 again (the hook run by hand as the dispatcher runs it) stops nothing.
    quieted late
    fact late "before=$(show main ActiveState) setup=$(networkctl status v0 | sed -n 's/^ *State: [a-z-]* (\(.*\))$/\1/p')"
    IFACE=v0 STATE=configuring AdministrativeState=configuring OperationalState=routable \
      /usr/libexec/ipv6-seq/link-event
    fact late "hook-status=$?"
    # The hook has queued what it asks for when it returns: once that is done, one look.
    quieted late-after
    fact late "after=$(show main ActiveState) addresses=$(count v0 2001:db8::10)"
    ;;
esac
# The runs whose confs systemd reads in its own way came back with main after each of the
# manager's rows (the last of them removed v0 and made it again, with its altname).
fact confs "$(for run in crlf:6 continued:7 altname:8; do printf '%s=%s/%s ' "${run%:*}" "$(show "${run%:*}" ActiveState)" "$(count v0 "2001:db8:${run#*:}::100")"; done)"
# Taken down and up by hand, which no manager's hook sees: the watcher brings the run back.
# ifupdown puts nothing of its own back, NetworkManager and networkd their own address.
# NetworkManager sets a link it manages up again by itself as soon as it is down, so the
# unit's state between is not waited for there (its journal says it was stopped).
hand_own=fd00:29::1/64 hand_seen=yes
[[ $manager != ifupdown ]] || hand_own=-
[[ $manager != networkmanager ]] || hand_seen=no
down_up hand 'ip link set v0 down' 'ip link set v0 up' "$hand_seen" "$hand_own"

# Whatever the manager took down last ends the run inactive (dead), whether it was stopped
# midway or had added its addresses, and never failed: so no flap makes the system degraded
# (bad, failed at boot, is reset first and fails again further on): the manager's own down,
# up, `sleep 2`, down. One look once all that was asked is done. Under NetworkManager the
# run that the up started can still be adding when the down comes; NetworkManager then makes
# an external connection of the link for the run's addresses, and its up, which the hook
# leaves alone, must not bring the run back.
systemctl reset-failed ipv6-seq@bad.service
# ends_down ROW COMMANDS: v0's run after COMMANDS (a command line that leaves v0 down), once
# every hook and the watcher have acted on all of it (quieted).
ends_down() {
  journal "$1" main
  bash -c "$2" >"/out/$1.flaps" 2>&1
  fact "$1" "status=$?"
  quieted "$1"
  fact "$1" "state=$(show main ActiveState)/$(show main SubState) result=$(show main Result) addresses=$(count v0 2001:db8::10)"
  journal "$1" main
  fact "$1" "failed-lines=$(grep -c 'Failed with result' "/out/$1.journal")"
  fact "$1" "failed-units=$(systemctl list-units --failed --plain --no-legend | awk '{ print $1 }' | paste -sd , -)"
}
ends_down own-late "$own_down; $own_up; sleep 2; $own_down"
# Then 20 quick ups and downs, each up a start of the run: more than systemd lets a unit
# start in 10 s by default. Not under networkd, as the storm: networkd-dispatcher runs a hook
# for each state change of the 20, one after another, for minutes on a busy machine. v0
# stays down from here on.
[[ $manager == networkd ]] || ends_down own-flaps "for i in \$(seq 20); do $own_up; $own_down; done"
networkctl >/out/networkctl 2>&1

# The kernel refuses bad's address: the manager's bring-up of v1 still succeeds.
before=$(show bad ExecMainStartTimestampMonotonic)
journal bad bad
bash -c "$bad_down" >/out/bad.down 2>&1
start=$(now)
bash -c "$bad_up" >/out/bad.up 2>&1
fact bad "up-status=$?"
bad_ran() { [[ $(show bad ExecMainStartTimestampMonotonic) != "$before" && $(show bad ActiveState) == failed ]]; }
follow bad ran v1 fd00:29:1::1/64 bad_ran
if come_back bad_state; then fact bad managed=yes; else fact bad managed=no; fi
{ networkctl status v1; ip -6 addr show dev v1; } >/out/bad.diag 2>&1
# Once nothing more is coming, one look at its state.
quieted bad
fact bad "$(systemctl show -p ActiveState -p Result -p ExecMainStatus ipv6-seq@bad.service |
  sed 's/^ActiveState=/state=/; s/^Result=/result=/; s/^ExecMainStatus=/status=/' | sort -r | tr '\n' ' ')"
journal bad bad

# Left alone: other was not started again, off never started, kernel's addresses stay gone.
fact other "restarted=$([[ $(show other ExecMainStartTimestampMonotonic) == "$other_started" ]] && echo no || echo yes) state=$(show other ActiveState) addresses=$(count v0x 2001:db8:1::10)"
fact off "state=$(show off ActiveState) started=$(show off ExecMainStartTimestampMonotonic)"
quieted kernel
fact kernel "at-end=$(count v2 2001:db8:3::10) state=$(show kernel ActiveState)"
systemctl status --no-pager ipv6-seq@main.service >/out/main.status 2>&1
journalctl -b --no-pager >/out/journal 2>&1
PROBE

start=$SECONDS
boot 1200 "$units" "$tmp/probe.sh" "ipv6-seq@main.service network-online.target" "${program_root[@]}"
echo "booted and probed in $((SECONDS - start)) s"
facts=$(cat "$out/facts" 2>/dev/null || true)
echo "$facts"

# row ROW WANT...: the facts the probe found for ROW include each WANT (KEY=VALUE, VALUE an
# extended regexp).
row() {
  local name=$1 want
  shift
  for want in "$@"; do
    assert_in "$name" "^$name (.* )?${want%%=*}=(${want#*=})( |$)" "$(grep "^$name " <<<"$facts")"
  done
}
# The number is there when CHECK held (see follow).
held='[0-9]+'
row boot main=active addresses=3 other=active bad=failed off=inactive kernel=active waiting=active
# The kernel takes them off a link that goes down; whatever the manager, the watcher stops
# the run while they are gone and brings it back with the link.
row kernel quiet=yes state=active after-down=0 between=inactive back=yes at-end=3 watcher=active
row by-hand down-status=0 between=inactive link=up up-status=0 back=yes
row unhandled quiet=yes restarted=no
row slow starting=yes state=inactive result=success
[[ $manager == networkd ]] || row storm dispatched=yes quiet=yes 'starts-after=[0-3]' state=active addresses=3 failed=0
if [[ -f $out/names ]]; then
  while IFS=$'\t' read -r name _; do
    row "names-$name" at-first=1 back=yes quiet=yes others=same
  done <"$out/names"
fi
# After the manager's own address, the run's are back.
row down-up down-status=0 gone=yes up-status=0 "after-own-ms=$held" quiet=yes main=active
row again up-status=0 "after-own-ms=$held" quiet=yes main=active
row recreated down-status=0 gone=yes up-status=0 "after-own-ms=$held" quiet=yes main=active
row hand down-status=0 gone=yes up-status=0 "after-own-ms=$held" quiet=yes main=active
[[ $manager == networkmanager ]] || row hand between=inactive
# (What addresses of the run's are left on the link is said, not held: a run that started
# as the link came back and was still adding when it went again leaves those it added after
# the kernel took the others off, while its unit says inactive.)
for name in own-late own-flaps; do
  [[ $name != own-flaps || $manager != networkd ]] || continue
  row "$name" status=0 quiet=yes state=inactive/dead result=success failed-lines=0 failed-units=
done
row confs crlf=active/1 continued=active/1 altname=active/1
for name in down-up again recreated hand; do
  [[ -f $out/$name.journal ]] || continue
  expect_lines "$name, the run's journal" "$(cat "$out/$name.journal")" \
    "$(printf '^Added IPv6 address 2001:db8::%s to interface v0$\n' 100 101 102)"
done
# Between the addresses going and coming back, the unit said it was stopped (polled, where
# the manager does not bring the link back at once by itself, and in the journal, where a
# "Stopped" line comes before the run's lines); the watcher sees a link removed, which
# nobody tells ifupdown of.
stopped_first() {
  awk '/^Stopped ipv6-seq@main.service/ { stopped = 1 } /^Added / { exit !stopped } END { exit !stopped }' \
    "$out/$1.journal" 2>/dev/null
}
for name in down-up recreated hand; do
  assert_eq "$name: a Stopped line before the run's lines" yes \
    "$(stopped_first "$name" && echo yes || echo no)" "$(cat "$out/$name.journal" 2>/dev/null)"
done
row down-up between='inactive|failed'

row bad up-status=0 managed=yes "after-own-ms=$held" quiet=yes state=failed result=exit-code status=1
expect_lines "bad, the run's journal" "$(cat "$out/bad.journal" 2>/dev/null)" \
  '^Error adding address ff02::2 to interface v1: '
# The hook itself never fails: no manager says so of it (NetworkManager and networkd-dispatcher
# in the journal, ifupdown's run-parts on the command's own output).
hook='(dispatcher\.d/90-ipv6-seq|if-(up|down)\.d/ipv6-seq|networkd-dispatcher/[a-z-]+\.d/ipv6-seq)'
assert_eq "what the managers say of the hook failing" "" \
  "$(grep -hE "$hook.*(fail|[Ee]xit|status|return code)|(fail|[Ee]xit|status|return code).*$hook" \
    "$out/journal" "$out"/*.up "$out"/*.down)"
# (networkd 252 keeps v3 "configuring"; 257 reports it configured all the same.)
[[ $manager != networkd ]] || row waiting up-status=0 "after-own-ms=$held"
[[ $manager != networkd ]] || row late quiet=yes before=active setup=configured hook-status=0 after=active addresses=3
[[ $manager != networkd ]] || row late-after quiet=yes
row other restarted=no state=active addresses=1
row off state=inactive started=0
# What the runs and the managers did, for a failure to be read.
if ((failures > 0)); then
  cat "$out/bad.diag" >&2 || true
  grep -E 'ipv6-seq@|ipv6-seq\[|v0|v1|ifup|ifdown' "$out/journal" | tail -n 150 >&2 || true
fi
finish
