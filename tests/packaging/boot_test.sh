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

# Nothing may provide network-online.target's wait, even where this host enables one, but
# a stand-in that takes a few seconds: the runs must start after it is done.
for wait in systemd-networkd-wait-online.service NetworkManager-wait-online.service; do
  ln -s /dev/null "$units/$wait"
done
mkdir -p "$units/network-online.target.wants"
cat >"$units/ipv6-seq-test-online.service" <<'UNIT'
[Unit]
Description=a stand-in for a wait for the network
DefaultDependencies=no
Before=network-online.target

[Service]
Type=oneshot
ExecStart=/bin/sleep 4
UNIT
ln -s ../ipv6-seq-test-online.service "$units/network-online.target.wants/"

# row NAME CONF ACTIVE RESULT STATUS JOURNAL-LINE...: the conf file of run NAME ("-" for
# none), the unit's state after boot, and lines its journal must have (extended regexps).
names=()
declare -A want_state want_lines
row() {
  local name=$1
  names+=("$name")
  [[ $2 == - || -e $conf/$name.conf || -L $conf/$name.conf ]] || printf '%s\n' "$2" >"$conf/$name.conf"
  want_state[$name]="ActiveState=$3 Result=$4 ExecMainStatus=$5"
  shift 5
  want_lines[$name]=$(printf '%s\n' "$@")
  ln -s "$unit_dir/ipv6-seq@.service" \
    "$units/multi-user.target.wants/ipv6-seq@$name.service"
}
added() { printf 'Added IPv6 address 2001:db8::%s to interface lo\n' "$@"; }
row good $'IPV6=2001:db8::ff\nCOUNT=3\nINTERFACE=lo' active success 0 "$(added 100 101 102)"
# unchecked NAME: run NAME without the conf's check, to show what the rest of the unit does
# with lines that the check refuses.
unchecked() {
  mkdir "$units/ipv6-seq@$1.service.d"
  printf '[Service]\nExecStartPre=\n' >"$units/ipv6-seq@$1.service.d/unchecked.conf"
}
# A conf's other lines reach nothing the unit runs: not its PATH= (to a sudo of its own), its
# LD_PRELOAD= (a library) or an IPV6SEQ_VIA= that would bring sudo back; a sudo or library of
# the conf's, run, leaves a mark in the journal and fails the run.
# The check refuses those lines; without it, they reach nothing either.
extras=$'IPV6=2001:db8::1ff\nCOUNT=2\nINTERFACE=lo\nPATH=/etc/ipv6-seq/evil\nLD_PRELOAD=/etc/ipv6-seq/evil/mark.so\nIPV6SEQ_VIA=sudo'
row extras-checked "$extras" failed exit-code 0 \
  "$(printf '^/etc/ipv6-seq/extras-checked.conf:%s is set, and a run reads only IPV6, COUNT and INTERFACE: nothing added$\n' \
    '4: "PATH"' '5: "LD_PRELOAD"' '6: "IPV6SEQ_VIA"')"
unchecked extras
row extras "$extras" active success 0 "$(added 200 201)"
# A line that systemd ignores, and one it reads but no run does, would leave a run to the
# unit's default interface, eth0: each fails the run, naming its line.
row bom $'\xef\xbb\xbfINTERFACE=lo\nIPV6=2001:db8:a::\nCOUNT=1' failed exit-code 0 \
  '^/etc/ipv6-seq/bom.conf:1: "\\ufeffINTERFACE" is no variable name, and systemd ignores the line: nothing added$'
row misspelt $'IPV6=2001:db8:a::\nCOUNT=1\nINTERFAEC=lo' failed exit-code 0 \
  '^/etc/ipv6-seq/misspelt.conf:3: "INTERFAEC" is set, and a run reads only IPV6, COUNT and INTERFACE: nothing added$'
row noequals $'# a run\nIPV6=2001:db8:a::\n\nINTERFACE lo' failed exit-code 0 \
  '^/etc/ipv6-seq/noequals.conf:4: "INTERFACE lo" has no "=", and systemd ignores the line: nothing added$'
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

# No line of a conf reaches a loader: not one of the names the Debian loader under test
# reads (the LD_, MALLOC_ and GLIBC_ names it holds whole, and the variables of the C library
# it lists for its diagnostics), nor those it compares in pieces, which no list read off it
# would hold. Each has a value that changes a run it reaches where one can: a library, a
# folder with a broken libc.so.6, a trace, a debug or auxv print, a kernel too new.
command -v strings >/dev/null || unavailable "no strings (Debian package binutils) to read the loader's names"
case $os_root in /) loader_root= ;; *) loader_root=$root ;; esac
# The amd64 loader's path is fixed by the ABI; it is a link in both Debian releases.
loader=$loader_root$(chroot "${loader_root:-/}" readlink -f /lib64/ld-linux-x86-64.so.2)
assert_path "the loader /lib64/ld-linux-x86-64.so.2 in $os_root" -f "$loader"
loader_names=$( (strings -a "$loader" | grep -xE '(LD|MALLOC|GLIBC)_[A-Z0-9_]+'
  tr '\0' '\n' <"$loader" | sed -n '/^DATEMSK$/,/^$/p'
  printf '%s\n' LD_TRACE_LOADED_OBJECTS LD_BIND_NOT LD_BIND_NOW LD_USE_LOAD_BIAS LD_WARN \
    LD_VERBOSE LD_PROFILE_OUTPUT LD_TRACE_PRELINKING LD_ASSUME_KERNEL LD_POINTER_GUARD \
    LD_PREFER_MAP_32BIT_EXEC LD_HWCAP_MASK LD_LIBRARY_PATH) | grep -xE '[A-Z_][A-Z0-9_]*' | sort -u)
echo "loader names set in a conf: $(wc -l <<<"$loader_names")"
# loader_value NAME: what NAME is set to.
loader_value() {
  case $1 in
    LD_PRELOAD | LD_AUDIT) echo /etc/ipv6-seq/evil/mark.so ;;
    LD_LIBRARY_PATH | LD_ORIGIN_PATH | GCONV_PATH | LOCPATH | NLSPATH | I18NPATH) echo /etc/ipv6-seq/evil/lib ;;
    LD_DEBUG) echo all ;;
    LD_PROFILE) echo libc.so.6 ;;
    LD_ASSUME_KERNEL) echo 99.0.0 ;;
    LD_HWCAP_MASK) echo 0 ;;
    GLIBC_TUNABLES) echo glibc.malloc.check=3:glibc.malloc.perturb=165:glibc.malloc.mmap_max=0:glibc.rtld.nns=1 ;;
    MALLOC_PERTURB_) echo 165 ;;
    MALLOC_TRACE) echo /etc/ipv6-seq/evil/trace ;;
    PATH) echo /etc/ipv6-seq/evil ;;
    TZ) echo EVIL-99 ;;
    *) echo 1 ;;
  esac
}
loader_conf=$'IPV6=2001:db8::2ff\nCOUNT=2\nINTERFACE=lo'
while read -r name; do loader_conf+=$'\n'"$name=$(loader_value "$name")"; done <<<"$loader_names"
unchecked loader
row loader "$loader_conf" active success 0 "$(added 300 301)"
# Four of them on their own: three that the names glibc drops for set-user-id programs
# leave out, and a GLIBC_TUNABLES value.
n=4
for name in LD_TRACE_LOADED_OBJECTS LD_BIND_NOT LD_USE_LOAD_BIAS GLIBC_TUNABLES; do
  unchecked "loader-$name"
  row "loader-$name" "IPV6=2001:db8::$((n - 1))ff"$'\nCOUNT=1\nINTERFACE=lo\n'"$name=$(loader_value "$name")" \
    active success 0 "$(added "${n}00")"
  n=$((n + 1))
done

# A conf that is no file with something in it is refused before systemd opens it: a FIFO
# (which would hold systemd up until written to), a link to /dev/zero (read for ever) and an
# empty file. One systemd could read only in part (an assignment of more than about 2 MiB is
# dropped) is refused too, rather than run with a default such as eth0 in its place.
mkfifo "$conf/fifo.conf"
ln -s /dev/zero "$conf/devzero.conf"
: >"$conf/empty.conf"
# The start fails, and the unit stays as it was.
for name in fifo devzero empty; do
  row "$name" - inactive success 0 "^ipv6-seq@$name.service: Starting requested but asserts failed.$" \
    "^Assertion failed for ipv6-seq@$name.service - IPv6 address run $name.$"
done
printf 'IPV6=2001:db8::ff\nCOUNT=3\nINTERFACE=%s\n' "$(head -c 3000000 /dev/zero | tr '\0' x)" \
  >"$conf/long.conf"
row long - failed exit-code 0 '^/etc/ipv6-seq/long.conf: 30000[0-9]{2} bytes, more than the 65536 a conf may hold: nothing added$'
# The same through a link: the size is that of the file systemd reads, not the link's.
cp "$conf/long.conf" "$conf/long.data"
ln -s long.data "$conf/longlink.conf"
row longlink - failed exit-code 0 '^/etc/ipv6-seq/longlink.conf: 30000[0-9]{2} bytes, more than the 65536 a conf may hold: nothing added$'

# A COUNT nobody meant ends at the unit's start timeout, which is shortened here (to keep
# the boot short; the shipped one is checked below): the unit fails, the addresses added so
# far stay, and the last line of the program's is the last one it added. The conf's check,
# which the long row shows, is left out of this run, so that the time is the program's
# however long another program takes to start on a loaded machine, and its journal is kept
# whole, however many lines it writes in that time.
mkdir "$units/ipv6-seq@huge.service.d"
printf '[Service]\nExecStartPre=\nTimeoutStartSec=5s\nLogRateLimitIntervalSec=0\n' \
  >"$units/ipv6-seq@huge.service.d/timeout.conf"
row huge $'IPV6=2001:db8:f::\nCOUNT=1000000000\nINTERFACE=lo' failed timeout 15 \
  "^ipv6-seq@huge.service: start operation timed out. Terminating.$" \
  "^ipv6-seq@huge.service: Failed with result 'timeout'.$"
echo "${names[*]}" >"$out/names"
# Runs by other names of lo, one as long as a link's own name may be and one of 100 bytes,
# which the probe gives lo and then starts the runs with.
alt100=$(printf 'b%.0s' {1..100})
printf 'IPV6=2001:db8:b::\nCOUNT=1\nINTERFACE=ipv6seq-alt-15b\n' >"$conf/alt15.conf"
printf 'IPV6=2001:db8:b::1\nCOUNT=1\nINTERFACE=%s\n' "$alt100" >"$conf/alt100.conf"

mkdir -p "$conf/evil/lib"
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
cp "$conf/evil/mark.so" "$conf/evil/lib/libc.so.6"

cat >"$tmp/probe.sh" <<'PROBE'
set -u
# snapshot NAME TAG: the unit's state and its journal since the last snapshot.
snapshot() {
  local unit=ipv6-seq@$1.service
  journalctl --sync
  systemctl show -p ActiveState -p Result -p ExecMainStatus -p ExecMainStartTimestampMonotonic \
    -p InactiveExitTimestampMonotonic -p StateChangeTimestampMonotonic -p TimeoutStartUSec \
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
systemctl show -p ExecMainStartTimestampMonotonic ipv6-seq-probe.service >/out/probe.show
systemctl show -p Result -p ExecMainExitTimestampMonotonic ipv6-seq-test-online.service \
  >/out/online-stand-in.show
systemctl list-units --all --plain --no-legend '*wait-online*' >/out/wait-online.units
ip -6 -o addr show dev lo >/out/lo.boot
systemd-analyze security --threshold=12 ipv6-seq@good.service >/out/security 2>&1
echo $? >/out/security.status
systemctl restart ipv6-seq@good.service
echo $? >/out/restart.status
snapshot good restart
ip -6 -o addr show dev lo >/out/lo.restart
ip link property add dev lo altname ipv6seq-alt-15b
ip link property add dev lo altname "$(printf 'b%.0s' {1..100})"
for name in alt15 alt100; do
  systemctl start "ipv6-seq@$name.service"
  echo $? >"/out/$name.status"
  snapshot "$name" start
done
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
  assert_eq "$1 ($2), its state" "$(tr ' ' '\n' <<<"$3" | sort | tr '\n' ' ')" "$state" "$(cat "$file.status")"
  expect_lines "$1 ($2), its journal" "$(cat "$file.journal")" "$4"
}
for name in "${names[@]}"; do
  check "$name" boot "${want_state[$name]}" "${want_lines[$name]}"
done
# The program's lines carry its own name (systemctl status shows "HOST ipv6-seq[PID]: ...").
program_line=' ipv6-seq\[[0-9]+\]: '
assert_in "good: its status, with the program's own name" "${program_line}Added" "$(cat "$out/good.boot.status")"
assert_not_in "noconf: its status, which no line of the program's may be in without a conf" "$program_line" \
  "$(cat "$out/noconf.boot.status")"

# Only the program and systemd write to a run's journal (no sudo any more); the program's
# lines are written as a user that is not root, one line for each address of the good run.
for name in "${names[@]}"; do
  others=$(grep -Ev '^(ipv6-seq [1-9][0-9]*|systemd 0)$' "$out/$name.boot.who" || true)
  assert_eq "$name: journal lines by someone else or as root (identifier uid)" "" "$others"
done
# A run that succeeds has one line of the program's for each address and no other: no
# loader's trace, debug or auxv lines.
for name in "${names[@]}"; do
  [[ ${want_state[$name]} == ActiveState=active* ]] || continue
  lines=$(grep -c '^ipv6-seq ' "$out/$name.boot.who" || true)
  want=$(grep -c . <<<"${want_lines[$name]}")
  assert_eq "$name: lines of the program in the journal, one for each address" "$want" "$lines" \
    "$(cat "$out/$name.boot.journal")"
done

for control in sudo preload; do
  assert_in "the $control mark where it is let in" 'left a mark$' "$(cat "$out/control.$control")"
done
for name in extras extras-checked loader; do
  assert_not_in "$name: its journal, which a conf's PATH=, LD_PRELOAD= or the like must not reach" 'left a mark' \
    "$(cat "$out/$name.boot.journal")"
done
# The INTERFACE that systemd drops or passes over never reached the program, and no default
# took its place.
for name in long longlink bom misspelt noequals; do
  assert_not_in "$name: its journal, which no run to eth0 may be in" eth0 "$(cat "$out/$name.boot.journal")"
done

# Exactly the good runs' addresses, each with prefix length 64.
got=$(grep -o '2001:db8::[0-9a-f:]*/[0-9]*' "$out/lo.boot" | sort | tr '\n' ' ' || true)
assert_eq "addresses on lo after boot" "$(printf '2001:db8::%s/64 ' 100 101 102 200 201 300 301 400 500 600 700)" "$got"

# The huge run: its addresses stay, and its last line is the last it added, but for the one
# the kernel may have taken as the run was stopped, before the program could say so.
huge_added=$(grep -c '^Added IPv6 address 2001:db8:f::' "$out/huge.boot.journal" || true)
huge_on_lo=$(grep -c ' 2001:db8:f::' "$out/lo.boot" || true)
# On a machine loaded enough, the boot's other units may leave the run no time for even one
# address in its 5 s: then nothing may be on lo either, and there is no last line to look at.
assert_range "huge: its addresses on lo, with $huge_added in its journal" "$huge_added" $((huge_added + 1)) "$huge_on_lo"
if ((huge_added > 0)); then
  last=$(grep -v '^ipv6-seq@huge.service: \|^Starting \|^Failed to start ' "$out/huge.boot.journal" | tail -n 1 || true)
  assert_eq "huge: the program's last line, with $huge_added added" \
    "Added IPv6 address 2001:db8:f::$(printf %x "$huge_added") to interface lo" "$last"
fi
# The boot went on once the run's time was up, not at the end of the run.
show() { sed -n "s/^$2=//p" "$out/$1"; }
huge_start=$(show huge.boot.show InactiveExitTimestampMonotonic)
huge_end=$(show huge.boot.show StateChangeTimestampMonotonic)
# The probe is the last thing multi-user.target waits for, and comes after every run.
probe=$(show probe.show ExecMainStartTimestampMonotonic)
assert_range "when the probe started, against the huge run's end ($huge_end)" "$huge_end" "" "$probe"
# 5 s, and a margin for the kernel to take the run's last request and systemd to go on.
assert_range "how long after the huge run started the boot went on (µs)" "" 35000000 $((probe - huge_start))
# The shipped limit, which the huge run's drop-in shortens.
assert_eq "the unit's start timeout" 5min "$(show good.boot.show TimeoutStartUSec)"

# The sandbox as the booted systemd sees it rates 1.2 or better (the threshold is in tenths).
score=$(exposure <"$out/security")
echo "exposure in the booted container: ${score:-none}"
assert_ne "the overall exposure in what systemd-analyze security printed" "" "$score" "$(cat "$out/security")"
assert_status "systemd-analyze security --threshold=12 on the loaded unit" 0 "$out/security.status" "$out/security"

# A restart in the same boot runs again, finds everything there and stays active.
assert_status "systemctl restart ipv6-seq@good" 0 "$out/restart.status"
check good restart "ActiveState=active Result=success ExecMainStatus=0" \
  "$(printf '^Address 2001:db8::%s already exists, skipping...$\n' 100 101 102)"
assert_not_in "the restart's journal, which adds no address again" '^Added' "$(cat "$out/good.restart.journal")"
# The addresses, not their flags: the kernel's duplicate address detection, which on lo
# ends at once, may still be behind the huge run's thousands and show some as tentative.
on_lo() { grep -o 'inet6 [0-9a-f:]*/[0-9]*' "$out/lo.$1" | sort; }
assert_same "the addresses on lo after the restart" <(on_lo boot) <(on_lo restart)

# Runs by other names of lo: the line names the link as the conf does.
for name in alt15 alt100; do
  assert_status "systemctl start ipv6-seq@$name" 0 "$out/$name.status" "$out/$name.start.journal"
done
check alt15 start "ActiveState=active Result=success ExecMainStatus=0" \
  '^Added IPv6 address 2001:db8:b::1 to interface ipv6seq-alt-15b$'
check alt100 start "ActiveState=active Result=success ExecMainStatus=0" \
  "^Added IPv6 address 2001:db8:b::2 to interface $alt100\$"

# Only the stand-in waited for the network, and the runs started once it was done and
# network-online.target reached, not as soon as they could.
assert_eq "network-online.target's state" active "$(show network-online.show ActiveState)"
assert_not_in "the wait-online units but the masked ones, none of which may have waited for the network" \
  ' (active|activating) ' "$(grep -v ' masked ' "$out/wait-online.units")"
assert_eq "the stand-in wait's result" success "$(show online-stand-in.show Result)"
waited=$(show online-stand-in.show ExecMainExitTimestampMonotonic)
online=$(show network-online.show ActiveEnterTimestampMonotonic)
assert_range "when network-online.target was reached, against the stand-in wait's end ($waited)" "$waited" "" "$online"
for name in good extras loader huge; do
  started=$(show "$name.boot.show" InactiveExitTimestampMonotonic)
  assert_range "when the $name run started, against network-online.target ($online)" "$online" "" "$started"
done
finish
