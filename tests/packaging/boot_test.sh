#!/usr/bin/env bash
# The unit in a really booted systemd: the project installed with `cmake --install` under
# /usr/local (where systemd finds units of its own accord), runs enabled for one good and
# several broken /etc/ipv6-seq/NAME.conf files, all in one boot of a container that has only
# its own lo and nothing that waits for the network to come online. The runs add the netlink
# way as a user of their own, so the journal has the program's lines and systemd's, no others.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
stage_program
units=$tmp/units conf=$tmp/conf out=$tmp/out
mkdir -p "$units/multi-user.target.wants" "$conf" "$out"

# Nothing may provide network-online.target's wait, even where this host enables one.
for wait in systemd-networkd-wait-online.service NetworkManager-wait-online.service; do
  ln -s /dev/null "$units/$wait"
done

# row NAME CONF ACTIVE RESULT STATUS JOURNAL-LINE...: the conf file of run NAME ("-" for
# none), the unit's state after boot, and lines its journal must have (extended regexps).
names=()
declare -A want_state want_lines
row() {
  local name=$1
  names+=("$name")
  [[ $2 == - ]] || printf '%s\n' "$2" >"$conf/$name.conf"
  want_state[$name]="ActiveState=$3 Result=$4 ExecMainStatus=$5"
  shift 5
  want_lines[$name]=$(printf '%s\n' "$@")
  ln -s "$unit_dir/ipv6-seq@.service" \
    "$units/multi-user.target.wants/ipv6-seq@$name.service"
}
added() { printf 'Added IPv6 address 2001:db8::%s to interface lo\n' "$@"; }
row good $'IPV6=2001:db8::ff\nCOUNT=3\nINTERFACE=lo' active success 0 "$(added 100 101 102)"
# A conf's other lines reach nothing the unit runs: not its PATH= (to a sudo of its own), its
# LD_PRELOAD= (a library) or an IPV6SEQ_VIA= that would bring sudo back; a sudo or library of
# the conf's, run, leaves a mark in the journal and fails the run.
row extras $'IPV6=2001:db8::1ff\nCOUNT=2\nINTERFACE=lo\nPATH=/etc/ipv6-seq/evil\nLD_PRELOAD=/etc/ipv6-seq/evil/mark.so\nIPV6SEQ_VIA=sudo' \
  active success 0 "$(added 200 201)"
row noipv6 $'COUNT=1\nINTERFACE=lo' failed exit-code 1 \
  '^Error: IPV6 environment variable not set and no IPv6 flag provided$'
row nosuch $'IPV6=2001:db8::ff\nCOUNT=3\nINTERFACE=nosuch' failed exit-code 1 \
  '^Error: no interface named "nosuch"$'
row badstart $'IPV6=zz\nCOUNT=3\nINTERFACE=lo' failed exit-code 1 \
  '^Error parsing IPv6 address from environment variable: .*zz'
row badcount $'IPV6=2001:db8::ff\nCOUNT=x\nINTERFACE=lo' failed exit-code 2 \
  '^invalid value "x" for flag -v6_n' '^Usage of '
# systemd itself refuses to start a run whose conf is missing; the program never runs.
row noconf - failed resources 0 \
  '^ipv6-seq@noconf.service: Failed to load environment files: No such file or directory$'
echo "${names[*]}" >"$out/names"

mkdir "$conf/evil"
printf '#!/bin/sh\necho "the conf'"'"'s sudo left a mark"\nexit 1\n' >"$conf/evil/sudo"
chmod +x "$conf/evil/sudo"
command -v cc >/dev/null || unavailable "no C compiler (cc) to build the LD_PRELOAD library"
cat >"$tmp/mark.c" <<'C'
#include <unistd.h>
__attribute__((constructor)) static void mark(void) {
  static const char text[] = "the conf's LD_PRELOAD library left a mark\n";
  (void)!write(2, text, sizeof text - 1);
  _exit(3);
}
C
cc -shared -fPIC -o "$conf/evil/mark.so" "$tmp/mark.c"

cat >"$tmp/probe.sh" <<'PROBE'
set -u
# snapshot NAME TAG: the unit's state and its journal since the last snapshot.
snapshot() {
  local unit=ipv6-seq@$1.service
  journalctl --sync
  systemctl show -p ActiveState -p Result -p ExecMainStatus -p ExecMainStartTimestampMonotonic \
    "$unit" >"/out/$1.$2.show"
  journalctl -q -o cat -u "$unit" --cursor-file="/out/$1.cursor" >"/out/$1.$2.journal"
  # Who wrote each line of the unit's so far: "IDENTIFIER UID", one line each.
  journalctl -q -o export --output-fields=SYSLOG_IDENTIFIER,_UID -u "$unit" |
    awk -F= '/^SYSLOG_IDENTIFIER=/ { id = $2 } /^_UID=/ { uid = $2 }
             /^$/ { print id, uid; id = uid = "" }' >"/out/$1.$2.who"
  systemctl status --no-pager "$unit" >"/out/$1.$2.status"
}
for name in $(cat /out/names); do snapshot "$name" boot; done
# Both marks show where they are let in, so their absence from the unit's journal means something.
PATH=/etc/ipv6-seq/evil:$PATH sudo true >/out/control.sudo 2>&1
LD_PRELOAD=/etc/ipv6-seq/evil/mark.so /usr/bin/env true >/out/control.preload 2>&1
systemctl show -p ActiveState -p ActiveEnterTimestampMonotonic network-online.target \
  >/out/network-online.show
systemctl list-units --all --plain --no-legend '*wait-online*' >/out/wait-online.units
ip -6 -o addr show dev lo >/out/lo.boot
systemd-analyze security --threshold=12 ipv6-seq@good.service >/out/security 2>&1
echo $? >/out/security.status
systemctl restart ipv6-seq@good.service
echo $? >/out/restart.status
snapshot good restart
ip -6 -o addr show dev lo >/out/lo.restart
PROBE

# The sudo rule's group, made as its README section says, must not stand in the units' way.
cp "${os_root%/}/etc/group" "$tmp/group"
if ! grep -q '^ipv6-seq:' "$tmp/group"; then
  gid=999
  while cut -d: -f3 "$tmp/group" | grep -qx "$gid"; do gid=$((gid - 1)); done
  echo "ipv6-seq:x:$gid:" >>"$tmp/group"
fi

units_after=$(printf 'ipv6-seq@%s.service ' "${names[@]}")
boot 60 "$units" "$tmp/probe.sh" "$units_after" "${program_root[@]}" --bind-ro="$conf:/etc/ipv6-seq" \
  --bind-ro="$tmp/group:/etc/group"

# check NAME TAG STATE LINES: the snapshot TAG of run NAME.
check() {
  local file=$out/$1.$2
  local state
  state=$(grep -E '^(ActiveState|Result|ExecMainStatus)=' "$file.show" | sort | tr '\n' ' ')
  [[ $state == "$(tr ' ' '\n' <<<"$3" | sort | tr '\n' ' ')" ]] ||
    fail "$1 ($2): $state, want $3"$'\n'"$(cat "$file.status")"
  expect_lines "$1 ($2), its journal" "$(cat "$file.journal")" "$4"
}
for name in "${names[@]}"; do
  check "$name" boot "${want_state[$name]}" "${want_lines[$name]}"
done
# The program's lines carry its own name (systemctl status shows "HOST ipv6-seq[PID]: ...").
program_line=' ipv6-seq\[[0-9]+\]: '
grep -Eq "${program_line}Added" "$out/good.boot.status" ||
  fail "good: no line of the program's own name in its status:"$'\n'"$(cat "$out/good.boot.status")"
grep -Eq "$program_line" "$out/noconf.boot.status" && fail "noconf: the program ran without a conf"

# Only the program and systemd write to a run's journal (no sudo any more); the program's
# lines are written as a user that is not root, one line for each address of the good run.
for name in "${names[@]}"; do
  others=$(grep -Ev '^(ipv6-seq [1-9][0-9]*|systemd 0)$' "$out/$name.boot.who" || true)
  [[ -z $others ]] || fail "$name: journal lines by someone else or as root (identifier uid):"$'\n'"$others"
done
lines=$(grep -c '^ipv6-seq ' "$out/good.boot.who" || true)
((lines == 3)) || fail "good: $lines lines of the program in the journal, want one for each of 3 addresses"

for control in sudo preload; do
  grep -q 'left a mark$' "$out/control.$control" ||
    fail "the $control mark does not show even where it is let in: $(cat "$out/control.$control")"
done
if grep 'left a mark' "$out/extras.boot.journal"; then
  fail "a conf's PATH= or LD_PRELOAD= reached what the unit runs"
fi

# Exactly the good runs' addresses, each with prefix length 64.
got=$(grep -o '2001:db8::[0-9a-f:]*/[0-9]*' "$out/lo.boot" | sort | tr '\n' ' ' || true)
[[ $got == "2001:db8::100/64 2001:db8::101/64 2001:db8::102/64 2001:db8::200/64 2001:db8::201/64 " ]] ||
  fail "addresses on lo after boot: $got"

# The sandbox as the booted systemd sees it rates 1.2 or better (the threshold is in tenths).
score=$(exposure <"$out/security")
echo "exposure in the booted container: ${score:-none}"
[[ -n $score && $(cat "$out/security.status") == 0 ]] ||
  fail "systemd-analyze security --threshold=12 on the loaded unit:"$'\n'"$(cat "$out/security")"

# A restart in the same boot runs again, finds everything there and stays active.
[[ $(cat "$out/restart.status") == 0 ]] || fail "systemctl restart ipv6-seq@good failed"
check good restart "ActiveState=active Result=success ExecMainStatus=0" \
  "$(printf '^Address 2001:db8::%s already exists, skipping...$\n' 100 101 102)"
grep -q '^Added' "$out/good.restart.journal" && fail "the restart added an address again"
cmp -s <(settled "$out/lo.boot") <(settled "$out/lo.restart") || fail "the restart changed the addresses on lo"

# With no wait provided, network-online.target is reached at once and the run follows it.
grep -qx ActiveState=active "$out/network-online.show" ||
  fail "network-online.target: $(cat "$out/network-online.show")"
if grep -v ' masked ' "$out/wait-online.units" | grep -E ' (active|activating) '; then
  fail "something waited for the network after all"
fi
online=$(sed -n 's/^ActiveEnterTimestampMonotonic=//p' "$out/network-online.show")
started=$(sed -n 's/^ExecMainStartTimestampMonotonic=//p' "$out/good.boot.show")
((started >= online)) || fail "the good run started ($started) before network-online.target ($online)"
finish
