#!/usr/bin/env bash
# What the unit runs at boot: its Environment= defaults, then an /etc/ipv6-seq/NAME.conf
# (the shipped example among them), expanded into its ExecStart the way systemd expands
# ${VAR} (one word each) and run with the installed start, with a stand-in for the program
# that shows the words and the environment it is given. What the real program does with
# them is the boot test's.
source "$(dirname "$0")/harness.sh"

root=$tmp/root
stage_install "$root" /usr
# A cross build's start runs under the emulator its tests run under.
read -ra emulator <<<"${IPV6SEQ_TEST_EMULATOR:-}"
unit=$root/usr/lib/systemd/system/ipv6-seq@.service
example=$root/usr/share/doc/ipv6-seq/examples/example.conf

cat >"$tmp/program" <<'PROGRAM'
#!/bin/sh
printf '%s|' "$@"
echo
env | grep -v '^PWD=' | sort
PROGRAM
chmod +x "$tmp/program"

assert_in -xF "the unit, reading /etc/ipv6-seq/%i.conf" 'EnvironmentFile=/etc/ipv6-seq/%i.conf' "$(cat "$unit")"

# run_unit CONF: runs the unit's ExecStart with the environment systemd would give it, the
# stand-in in place of the installed program.
run_unit() {
  local -A env=()
  local kv line
  # shellcheck disable=SC2013 # words, as systemd splits these settings
  for kv in $(sed -n 's/^Environment=//p' "$unit"); do
    env[${kv%%=*}]=${kv#*=}
  done
  # EnvironmentFile= settings override Environment= ones; # and ; start comments.
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && env[${line%%=*}]=${line#*=}
  done <"$1"
  # ${NAME} becomes the value, always one word (empty when unset); $NAME, which systemd
  # splits into words, is not expected here.
  local -a argv=() words
  read -ra words <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
  for kv in "${words[@]}"; do
    while [[ $kv =~ ^(.*)\$\{([A-Za-z_][A-Za-z0-9_]*)\}(.*)$ ]]; do
      kv=${BASH_REMATCH[1]}${env[${BASH_REMATCH[2]}]-}${BASH_REMATCH[3]}
    done
    assert_not_in -F "ExecStart word '$kv' (only \${NAME} is expanded here)" '$' "$kv"
    [[ $kv == /usr/bin/ipv6-seq ]] && kv=$tmp/program
    argv+=("$kv")
  done
  assert_eq "the program ExecStart runs" \
    /usr/libexec/ipv6-seq/start "${argv[0]}"
  argv[0]=$root${argv[0]}
  local -a envv=()
  for kv in "${!env[@]}"; do envv+=("$kv=${env[$kv]}"); done
  env -i "${envv[@]}" "${emulator[@]}" "${argv[@]}" >"$tmp/out" 2>&1 && status=0 || status=$?
}

# The unit's own PATH, whatever a conf says.
unit_path=$(grep -o ' PATH=[^ ]*' "$unit" | head -n 1)
assert_match "the PATH ExecStart sets" " PATH=/.*" "$unit_path"

# row NAME CONF-TEXT WANT-WORDS WANT-IPV6: one conf file, the words the program must get
# and the IPV6 in its environment, which holds nothing else but the netlink way and the
# unit's PATH.
row() {
  local conf=$tmp/$1.conf want
  printf '%s' "$2" >"$conf"
  run_unit "$conf"
  want=$(printf '%s|\nIPV6=%s\nIPV6SEQ_VIA=netlink\n%s' "$3" "$4" "${unit_path# }")
  assert_eq "$1: the exit status" 0 "$status" "$(cat "$tmp/out")"
  assert_eq "$1: the program's words and environment" "$want" "$(cat "$tmp/out")"
}

row example "$(cat "$example")" "-v6_n|5|-interface|eth0" 2001:db8::ff
row defaults $'IPV6=2001:db8::1\n' "-v6_n|1|-interface|eth0" 2001:db8::1
row all-set $'# ens3\nINTERFACE=ens3\nCOUNT=2\nIPV6=fe80::1%ens3\n' "-v6_n|2|-interface|ens3" fe80::1%ens3
# Blanks stay inside their word; no IPV6 is an empty one, which the program takes as not set.
row blanks $'IPV6=2001:db8::1\nCOUNT=2 3\nINTERFACE=a b' "-v6_n|2 3|-interface|a b" 2001:db8::1
row no-ipv6 $'COUNT=2\n' "-v6_n|2|-interface|eth0" ""
row extras $'IPV6=2001:db8::1\nPATH=/nowhere\nLD_PRELOAD=/nowhere/x.so\nIPV6SEQ_VIA=sudo\nFOO=1\n' \
  "-v6_n|1|-interface|eth0" 2001:db8::1
# The loader's and the C library's variables reach neither start (which has no loader; its
# run shows the program's words) nor the program.
row loader $'IPV6=2001:db8::1\nLD_TRACE_LOADED_OBJECTS=1\nLD_BIND_NOT=1\nLD_USE_LOAD_BIAS=1\nLD_AUDIT=/nowhere/x.so\nLD_LIBRARY_PATH=/nowhere\nGCONV_PATH=/nowhere\nGLIBC_TUNABLES=glibc.malloc.check=3\nMALLOC_PERTURB_=165\n' \
  "-v6_n|1|-interface|eth0" 2001:db8::1
# start's own failures, with env's statuses: no program named (or one without a path) and
# a program that is not there or cannot be run.
start=$root/usr/libexec/ipv6-seq/start
printf 'IPV6=2001:db8::1\n' >"$tmp/text"
while IFS='|' read -r want text args; do
  read -ra argv <<<"${args//TMP/$tmp}"
  said=$("${emulator[@]}" "$start" "${argv[@]}" 2>&1) && status=0 || status=$?
  assert_eq "start $args: its exit status and what it said" \
    "$want: ${text//TMP/$tmp}" "$status: $said"
done <<'ROWS'
125|usage: start [NAME=VALUE]... /PROGRAM [ARG]...|
125|usage: start [NAME=VALUE]... /PROGRAM [ARG]...|A=1 B=2
125|usage: start [NAME=VALUE]... /PROGRAM [ARG]...|A=1 env
127|start: cannot run /nowhere/ipv6-seq: No such file or directory|A=1 /nowhere/ipv6-seq -h
126|start: cannot run TMP/text: Permission denied|TMP/text
ROWS
finish
