# shellcheck shell=bash
# The scale table: many addresses on one interface, in every way a user has, side by side.
# Sourced by scripts/bench, which calls scale_table PROGRAM WORK N...; runs as root.
#
# Every measured run gets a namespace of its own holding a veth pair that is up, so that
# each starts from an empty interface. The ways:
#   sudo      the program as it is: one `sudo ip -6 addr add` per address, the real sudo
#   noprobe   the same, with `Set probe_interfaces false` in a sudo.conf of this run's own,
#             bound over /etc/sudo.conf in a mount namespace of its own (the host's file is
#             never written)
#   netlink   the program with IPV6SEQ_VIA=netlink
#   batch     `ip -6 -batch FILE`, one process for all addresses: the floor
# Each is timed whole, inside the namespace: the median of SCALE_ROUNDS rounds at 1,000
# (default 3), of three times as many at 100, and one round at 10,000; each round takes the
# ways in an order turned by one from the last, so that drift in the machine's speed falls
# on all of them alike. The kernel's growth is timed apart, for netlink and batch only: the same N
# as ten successive runs of N/10 on one interface, each tenth timed on its own.

scale_ns_prefix=ipv6seq-bench-$$
scale_ns_count=0
scale_ns=

scale_ns_new() {
  scale_ns_count=$((scale_ns_count + 1))
  scale_ns=$scale_ns_prefix-$scale_ns_count
  ip netns add "$scale_ns" &&
    ip -n "$scale_ns" link add v0 type veth peer name v1 &&
    ip -n "$scale_ns" link set v1 up &&
    ip -n "$scale_ns" link set v0 up
}

scale_ns_del() {
  [ -n "$scale_ns" ] && ip netns del "$scale_ns" 2>/dev/null
  scale_ns=
}

# scale_batch_file FILE FIRST COUNT: the ip batch lines for 2001:db8::FIRST+1 on.
scale_batch_file() {
  local i
  for ((i = $2 + 1; i <= $2 + $3; i++)); do
    printf 'addr add 2001:db8::%x/64 dev v0\n' "$i"
  done >"$1"
}

# scale_timed WAY FIRST COUNT: runs one way for addresses FIRST+1 .. FIRST+COUNT inside
# the current namespace and prints the seconds it took. The clock is read in the
# namespace, so that entering it is not counted.
scale_timed() {
  local way=$1 first=$2 count=$3 start
  start=2001:db8::$(printf %x "$first")
  local cmd=("$scale_prog" -ipv6 "$start" -v6_n "$count" -interface v0) input=/dev/null
  case $way in
    netlink) cmd=(env IPV6SEQ_VIA=netlink "${cmd[@]}") ;;
    batch)
      input=$scale_work/batch
      scale_batch_file "$input" "$first" "$count"
      cmd=(ip -6 -batch -)
      ;;
  esac
  # shellcheck disable=SC2016 # expanded by the shell in the namespace
  local inner='t0=$EPOCHREALTIME; "$@" >/dev/null || exit 1; t1=$EPOCHREALTIME; echo "$t0 $t1"'
  local run=(ip netns exec "$scale_ns" bash -c "$inner" timed "${cmd[@]}")
  if [ "$way" = noprobe ]; then
    # ip netns exec makes its mount namespace from this one, so it sees the bound file.
    # shellcheck disable=SC2016 # expanded by the shell in the mount namespace
    run=(unshare -m bash -c 'mount --bind "$1" /etc/sudo.conf && shift && exec "$@"' bind
      "$scale_work/sudo.conf" "${run[@]}")
  fi
  local t
  t=$("${run[@]}" <"$input") || return 1
  awk '{ printf "%.6f\n", $2 - $1 }' <<<"$t"
}

# scale_check N: the interface holds N global addresses.
scale_check() {
  local have
  have=$(ip -n "$scale_ns" -6 -o addr show dev v0 scope global | wc -l)
  [ "$have" -eq "$1" ] || die "scale: $have addresses on the interface, not $1"
}

# scale_table PROGRAM WORK N...: writes WORK/scale.tsv (N, way, round, seconds) and
# WORK/growth.tsv (N, way, tenth, seconds).
scale_table() {
  scale_prog=$1 scale_work=$2
  shift 2
  { cat /etc/sudo.conf; echo "Set probe_interfaces false"; } >"$scale_work/sudo.conf"
  : >"$scale_work/scale.tsv"
  : >"$scale_work/growth.tsv"
  local n way round rounds tenth secs ways=(sudo noprobe netlink batch)
  for n in "$@"; do
    rounds=${SCALE_ROUNDS:-3}
    ((n <= 100)) && rounds=$((3 * rounds))
    ((n >= 10000)) && rounds=1
    for ((round = 1; round <= rounds; round++)); do
      local turn=$(((round - 1) % ${#ways[@]}))
      for way in "${ways[@]:turn}" "${ways[@]:0:turn}"; do
        say "scale: N=$n, $way, round $round of $rounds"
        scale_ns_new || die "scale: cannot make a namespace with a veth pair"
        secs=$(scale_timed "$way" 0 "$n") || die "scale: the $way run of $n failed"
        scale_check "$n"
        scale_ns_del
        echo "$n $way $round $secs" >>"$scale_work/scale.tsv"
      done
    done
    for way in netlink batch; do
      say "scale: N=$n, $way, by tenths"
      scale_ns_new || die "scale: cannot make a namespace with a veth pair"
      for ((tenth = 0; tenth < 10; tenth++)); do
        secs=$(scale_timed "$way" $((tenth * n / 10)) $((n / 10))) ||
          die "scale: the $way run of tenth $((tenth + 1)) of $n failed"
        echo "$n $way $((tenth + 1)) $secs" >>"$scale_work/growth.tsv"
      done
      scale_check "$n"
      scale_ns_del
    done
  done
}

# scale_print WORK: the tables from WORK/scale.tsv and WORK/growth.tsv.
scale_print() {
  python3 - "$1" <<'PY'
import statistics, sys
from collections import defaultdict

work = sys.argv[1]
totals = defaultdict(list)
for line in open(f"{work}/scale.tsv"):
    n, way, _, secs = line.split()
    totals[int(n), way].append(float(secs))
growth = defaultdict(dict)
for line in open(f"{work}/growth.tsv"):
    n, way, tenth, secs = line.split()
    growth[int(n), way][int(tenth)] = float(secs)
sizes = sorted({n for n, _ in totals})

def ms(seconds, n):
    return f"{seconds / n * 1000:.2f} ms"

def total(seconds):
    return f"{seconds:.2f} s" if seconds >= 1 else f"{seconds * 1000:.0f} ms"

ways = (("sudo", "default way (sudo + ip each)"), ("noprobe", "the same, probe_interfaces off"),
        ("netlink", "IPV6SEQ_VIA=netlink"), ("batch", "`ip -6 -batch -` (one process)"))
head = ["addresses"] + [name for _, name in ways] + ["netlink ÷ batch", "target", "result"]
print("Per address (the whole run, and its ratio to `ip -6 -batch -`); medians of "
      + ", ".join(f"{len(totals[n, 'batch'])} at {n:,}" for n in sizes) + " (rounds):")
print()
print("| " + " | ".join(head) + " |")
print("|" + "|".join("---" for _ in head) + "|")
for n in sizes:
    # A way left out of a shortened run is said so, not guessed.
    median = {way: statistics.median(totals[n, way]) for way, _ in ways if totals[n, way]}
    cells = [f"{n:,}"]
    for way, _ in ways:
        if way not in median:
            cells.append("(not run)")
            continue
        ratio = median[way] / median["batch"]
        extra = "" if way == "batch" else f", {ratio:.2f}×"
        cells.append(f"{ms(median[way], n)} ({total(median[way])}{extra})")
    ratio = median["netlink"] / median["batch"]
    if n == 100:
        target, ok = "< 1.00×", ratio < 1.0
    else:
        target, ok = "<= 1.10×", ratio <= 1.10
    cells += [f"{ratio:.2f}", target, "pass" if ok else "**FAIL**"]
    print("| " + " | ".join(cells) + " |")
print()
print("The kernel's growth: milliseconds per address in each tenth of the run (at 10,000, each "
      "thousand), N as ten successive runs of N/10 on one interface:")
print()
head = ["addresses, way"] + [f"{k}" for k in range(1, 11)]
print("| " + " | ".join(head) + " |")
print("|" + "|".join("---" for _ in head) + "|")
for n in sizes:
    for way, name in ways[2:]:
        tenths = growth[n, way]
        print(f"| {n:,}, {way} | " + " | ".join(f"{tenths[k] / (n / 10) * 1000:.2f}"
                                                 for k in range(1, 11)) + " |")
PY
}
