#!/usr/bin/env bash
# What the unit runs at boot: its Environment= defaults, then an /etc/ipv6-seq/NAME.conf
# (the shipped example among them), expanded into its ExecStart the way systemd expands
# ${VAR} (one word each), with a stand-in sudo that records what it is asked to run.
source "$(dirname "$0")/harness.sh"

root=$tmp/root
stage_install "$root" /usr
unit=$root/usr/lib/systemd/system/ipv6-seq@.service
example=$root/usr/share/doc/ipv6-seq/examples/example.conf

mkdir -p "$tmp/bin"
cat >"$tmp/bin/sudo" <<'SUDO'
#!/bin/sh
printf '%s|' "$@" >>"$SUDO_LOG"
echo >>"$SUDO_LOG"
SUDO
chmod +x "$tmp/bin/sudo"

grep -q '^EnvironmentFile=/etc/ipv6-seq/%i.conf$' "$unit" ||
  fail "the unit does not read /etc/ipv6-seq/%i.conf"

# run_unit CONF: runs the unit's ExecStart with the environment systemd would give it.
run_unit() {
  local -A env=()
  local kv line
  for kv in $(sed -n 's/^Environment=//p' "$unit"); do
    env[${kv%%=*}]=${kv#*=}
  done
  # EnvironmentFile= settings override Environment= ones; # and ; start comments.
  while IFS= read -r line; do
    [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && env[${line%%=*}]=${line#*=}
  done <"$1"
  local -a argv=() words
  read -ra words <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
  for kv in "${words[@]}"; do
    if [[ $kv =~ ^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$ ]]; then
      argv+=("${env[${BASH_REMATCH[1]}]-}")
    else
      argv+=("$kv")
    fi
  done
  [[ ${argv[0]} == /usr/bin/ipv6-seq ]] || fail "ExecStart runs ${argv[0]}, not /usr/bin/ipv6-seq"
  argv[0]=$root/usr/bin/ipv6-seq
  local -a envv=(PATH="$tmp/bin" SUDO_LOG="$tmp/sudo.log")
  for kv in "${!env[@]}"; do envv+=("$kv=${env[$kv]}"); done
  : >"$tmp/sudo.log"
  env -i "${envv[@]}" "${argv[@]}" >"$tmp/out" 2>&1 && status=0 || status=$?
}

# row NAME CONF-TEXT WANT-OUTPUT WANT-SUDO-CALLS: one conf file and what the run must do.
row() {
  local conf=$tmp/$1.conf
  printf '%s' "$2" >"$conf"
  run_unit "$conf"
  ((status == 0)) || fail "$1: exited with $status: $(cat "$tmp/out")"
  [[ $(cat "$tmp/out") == "$3" ]] || fail "$1: printed '$(cat "$tmp/out")', want '$3'"
  [[ $(cat "$tmp/sudo.log") == "$4" ]] || fail "$1: ran '$(cat "$tmp/sudo.log")', want '$4'"
}

row example "$(cat "$example")" \
  "$(for a in 100 101 102 103 104; do echo "Added IPv6 address 2001:db8::$a to interface eth0"; done)" \
  "$(for a in 100 101 102 103 104; do echo "ip|-6|addr|add|2001:db8::$a/64|dev|eth0|"; done)"
row defaults $'IPV6=2001:db8::1\n' \
  "Added IPv6 address 2001:db8::2 to interface eth0" \
  "ip|-6|addr|add|2001:db8::2/64|dev|eth0|"
row all-set $'# ens3\nINTERFACE=ens3\nCOUNT=2\nIPV6=fe80::1%ens3\n' \
  "$(printf 'Added IPv6 address fe80::%s%%ens3 to interface ens3\n' 2 3)" \
  "$(printf 'ip|-6|addr|add|fe80::%s%%ens3/64|dev|ens3|\n' 2 3)"
finish
