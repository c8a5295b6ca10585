#!/usr/bin/env bash
# The unit in a really booted systemd: the project installed with `cmake --install` under
# /usr/local (where systemd finds units of its own accord), runs enabled for one good and
# several broken /etc/ipv6-seq/NAME.conf files, all in one boot of a container that has only
# its own lo and nothing that waits for the network to come online.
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
# sudo's own line for each ip it runs, which the sandbox must let through to the journal.
sudo_ran() { printf 'COMMAND=/usr/sbin/ip -6 addr add 2001:db8::%s/64 dev lo$\n' "$@"; }
row good $'IPV6=2001:db8::ff\nCOUNT=3\nINTERFACE=lo' active success 0 "$(added 100 101 102)" \
  "$(sudo_ran 100 101 102)"
row nosuch $'IPV6=2001:db8::ff\nCOUNT=3\nINTERFACE=nosuch' failed exit-code 1 \
  '^Error running command for address 2001:db8::100: exit status 1$' '^Output: .*nosuch'
row badstart $'IPV6=zz\nCOUNT=3\nINTERFACE=lo' failed exit-code 1 \
  '^Error parsing IPv6 address from environment variable: .*zz'
row badcount $'IPV6=2001:db8::ff\nCOUNT=x\nINTERFACE=lo' failed exit-code 2 \
  '^invalid value "x" for flag -v6_n' '^Usage of '
# systemd itself refuses to start a run whose conf is missing; the program never runs.
row noconf - failed resources 0 \
  '^ipv6-seq@noconf.service: Failed to load environment files: No such file or directory$'
echo "${names[*]}" >"$out/names"

cat >"$tmp/probe.sh" <<'PROBE'
set -u
# snapshot NAME TAG: the unit's state and its journal since the last snapshot.
snapshot() {
  local unit=ipv6-seq@$1.service
  journalctl --sync
  systemctl show -p ActiveState -p Result -p ExecMainStatus -p ExecMainStartTimestampMonotonic \
    "$unit" >"/out/$1.$2.show"
  journalctl -q -o cat -u "$unit" --cursor-file="/out/$1.cursor" >"/out/$1.$2.journal"
  systemctl status --no-pager "$unit" >"/out/$1.$2.status"
}
for name in $(cat /out/names); do snapshot "$name" boot; done
systemctl show -p ActiveState -p ActiveEnterTimestampMonotonic network-online.target \
  >/out/network-online.show
systemctl list-units --all --plain --no-legend '*wait-online*' >/out/wait-online.units
ip -6 -o addr show dev lo >/out/lo.boot
systemd-analyze security --threshold=20 ipv6-seq@good.service >/out/security 2>&1
echo $? >/out/security.status
systemctl restart ipv6-seq@good.service
echo $? >/out/restart.status
snapshot good restart
ip -6 -o addr show dev lo >/out/lo.restart
PROBE

units_after=$(printf 'ipv6-seq@%s.service ' "${names[@]}")
boot 60 "$units" "$tmp/probe.sh" "$units_after" "${program_root[@]}" --bind-ro="$conf:/etc/ipv6-seq"

# check NAME TAG STATE LINES: the snapshot TAG of run NAME.
check() {
  local file=$out/$1.$2 line
  local state
  state=$(grep -E '^(ActiveState|Result|ExecMainStatus)=' "$file.show" | sort | tr '\n' ' ')
  [[ $state == "$(tr ' ' '\n' <<<"$3" | sort | tr '\n' ' ')" ]] ||
    fail "$1 ($2): $state, want $3"$'\n'"$(cat "$file.status")"
  while IFS= read -r line; do
    [[ -z $line ]] || grep -Eq -- "$line" "$file.journal" ||
      fail "$1 ($2): no journal line matching '$line':"$'\n'"$(cat "$file.journal")"
  done <<<"$4"
}
for name in "${names[@]}"; do
  check "$name" boot "${want_state[$name]}" "${want_lines[$name]}"
done
grep -q '^ipv6-seq\[' "$out/noconf.boot.status" && fail "noconf: the program ran without a conf"

# Exactly the good run's addresses, each with prefix length 64.
got=$(grep -o '2001:db8::[0-9a-f:]*/[0-9]*' "$out/lo.boot" | sort | tr '\n' ' ' || true)
[[ $got == "2001:db8::100/64 2001:db8::101/64 2001:db8::102/64 " ]] ||
  fail "addresses on lo after boot: $got"

# The sandbox as the booted systemd sees it rates 2.0 or better (the threshold is in tenths).
score=$(exposure <"$out/security")
echo "exposure in the booted container: ${score:-none}"
[[ -n $score && $(cat "$out/security.status") == 0 ]] ||
  fail "systemd-analyze security --threshold=20 on the loaded unit:"$'\n'"$(cat "$out/security")"

# A restart in the same boot runs again, finds everything there and stays active.
[[ $(cat "$out/restart.status") == 0 ]] || fail "systemctl restart ipv6-seq@good failed"
check good restart "ActiveState=active Result=success ExecMainStatus=0" \
  "$(printf '^Address 2001:db8::%s already exists, skipping...$\n' 100 101 102)"
grep -q '^Added' "$out/good.restart.journal" && fail "the restart added an address again"
cmp -s "$out/lo.boot" "$out/lo.restart" || fail "the restart changed the addresses on lo"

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
