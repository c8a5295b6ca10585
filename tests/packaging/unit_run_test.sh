#!/usr/bin/env bash
# What the unit runs at boot: its Environment= defaults, then an /etc/ipv6-seq/NAME.conf
# (the shipped example among them), expanded into its ExecStart the way systemd expands
# ${VAR} (one word each), with a stand-in sudo that records what it is asked to run and what
# it was given.
source "$(dirname "$0")/harness.sh"

root=$tmp/root
stage_install "$root" /usr
unit=$root/usr/lib/systemd/system/ipv6-seq@.service
example=$root/usr/share/doc/ipv6-seq/examples/example.conf

# The stand-in sudo writes down what it is asked to run, and the names of the variables it was
# given (sh adds PWD of its own).
mkdir -p "$tmp/bin"
cat >"$tmp/bin/sudo" <<SUDO
#!/bin/sh
printf '%s|' "\$@" >>"$tmp/sudo.log"
echo >>"$tmp/sudo.log"
env | sed -n 's/=.*//p' | grep -vx PWD | sort | tr '\n' ' ' >"$tmp/sudo.env"
SUDO
chmod +x "$tmp/bin/sudo"

grep -q '^EnvironmentFile=/etc/ipv6-seq/%i.conf$' "$unit" ||
  fail "the unit does not read /etc/ipv6-seq/%i.conf"

# run_unit CONF: runs the unit's ExecStart with the environment systemd would give it, but
# with the stand-in sudo first on the PATH it sets and the staged program in place of the
# installed one.
run_unit() {
  local -A env=()
  local kv line name
  for kv in $(sed -n 's/^Environment=//p' "$unit"); do
    env[${kv%%=*}]=${kv#*=}
  done
  # EnvironmentFile= settings override Environment= ones; # and ; start comments.
  while IFS= read -r line; do
    [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && env[${line%%=*}]=${line#*=}
  done <"$1"
  # UnsetEnvironment= takes names away before anything is started or expanded.
  for name in $(sed -n 's/^UnsetEnvironment=//p' "$unit"); do
    unset "env[$name]"
  done
  # ${NAME} becomes the value, always one word (empty when unset); $NAME, which systemd
  # splits into words, is not expected here.
  local -a argv=() words
  read -ra words <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
  for kv in "${words[@]}"; do
    while [[ $kv =~ ^(.*)\$\{([A-Za-z_][A-Za-z0-9_]*)\}(.*)$ ]]; do
      kv=${BASH_REMATCH[1]}${env[${BASH_REMATCH[2]}]-}${BASH_REMATCH[3]}
    done
    [[ $kv != *'$'* ]] || fail "ExecStart word '$kv': only \${NAME} is expanded here"
    case $kv in
      PATH=*) argv+=("PATH=$tmp/bin:${kv#PATH=}") ;;
      /usr/bin/ipv6-seq) argv+=("$root/usr/bin/ipv6-seq") ;;
      *) argv+=("$kv") ;;
    esac
  done
  [[ ${argv[0]} == /usr/bin/env ]] || fail "ExecStart runs ${argv[0]}, not /usr/bin/env"
  local -a envv=()
  for kv in "${!env[@]}"; do envv+=("$kv=${env[$kv]}"); done
  : >"$tmp/sudo.log"
  : >"$tmp/sudo.env"
  env -i "${envv[@]}" "${argv[@]}" >"$tmp/out" 2>&1 && status=0 || status=$?
}

# row NAME CONF-TEXT STATUS WANT-OUTPUT WANT-SUDO-CALLS: one conf file and what the run must
# do. Whatever else the conf holds, sudo sees only the PATH and IPV6 the unit gives.
row() {
  local conf=$tmp/$1.conf
  printf '%s' "$2" >"$conf"
  run_unit "$conf"
  ((status == $3)) || fail "$1: exited with $status, want $3: $(cat "$tmp/out")"
  [[ $(cat "$tmp/out") == "$4" ]] || fail "$1: printed '$(cat "$tmp/out")', want '$4'"
  [[ $(cat "$tmp/sudo.log") == "$5" ]] || fail "$1: ran '$(cat "$tmp/sudo.log")', want '$5'"
  [[ -z $5 || $(cat "$tmp/sudo.env") == "IPV6 PATH " ]] ||
    fail "$1: sudo was given $(cat "$tmp/sudo.env")"
}

row example "$(cat "$example")" 0 \
  "$(for a in 100 101 102 103 104; do echo "Added IPv6 address 2001:db8::$a to interface eth0"; done)" \
  "$(for a in 100 101 102 103 104; do echo "ip|-6|addr|add|2001:db8::$a/64|dev|eth0|"; done)"
row defaults $'IPV6=2001:db8::1\n' 0 \
  "Added IPv6 address 2001:db8::2 to interface eth0" \
  "ip|-6|addr|add|2001:db8::2/64|dev|eth0|"
row all-set $'# ens3\nINTERFACE=ens3\nCOUNT=2\nIPV6=fe80::1%ens3\n' 0 \
  "$(printf 'Added IPv6 address fe80::%s%%ens3 to interface ens3\n' 2 3)" \
  "$(printf 'ip|-6|addr|add|fe80::%s%%ens3/64|dev|ens3|\n' 2 3)"
row no-ipv6 $'COUNT=2\n' 1 "Error: IPV6 environment variable not set and no IPv6 flag provided" ""
row extras $'IPV6=2001:db8::1\nPATH=/nowhere\nLD_PRELOAD=/nowhere/x.so\nSUDO_LOG=/x\nFOO=1\n' 0 \
  "Added IPv6 address 2001:db8::2 to interface eth0" \
  "ip|-6|addr|add|2001:db8::2/64|dev|eth0|"
finish
