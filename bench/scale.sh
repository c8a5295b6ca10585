# shellcheck shell=bash
# The scale table: many addresses on one interface, in every way a user has, side by side.
# Sourced by scripts/bench, which calls scale_table PROGRAM WORK GROWTH_TOP N...; runs as
# root.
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
# on all of them alike.
# Re-runs, the netlink way only: N = 1,000 and 10,000 added once (the first add, timed),
# then the same run again SCALE_ROUNDS times with all of them there, and at 10,000 once
# more with the middle one removed.
# The kernel's growth is timed apart, for netlink and batch: GROWTH_TOP addresses as
# successive runs of 1,000 on one interface for each, the two taking turns, each thousand
# timed on its own.

scale_ns_prefix=ipv6seq-bench-$$
scale_ns_count=0
scale_ns=
scale_ns_live=()

# scale_ns_new: a namespace of its own becomes the current one ($scale_ns).
scale_ns_new() {
  scale_ns_count=$((scale_ns_count + 1))
  scale_ns=$scale_ns_prefix-$scale_ns_count
  scale_ns_live+=("$scale_ns")
  ip netns add "$scale_ns" &&
    ip -n "$scale_ns" link add v0 type veth peer name v1 &&
    ip -n "$scale_ns" link set v1 up &&
    ip -n "$scale_ns" link set v0 up
}

# scale_ns_del: deletes every namespace made since the last call.
scale_ns_del() {
  local ns
  for ns in "${scale_ns_live[@]}"; do
    ip netns del "$ns" 2>/dev/null || true
  done
  scale_ns_live=()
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

# scale_timed_checked WAY FIRST COUNT HAVE: scale_timed, then the interface must hold HAVE.
scale_timed_checked() {
  local secs
  secs=$(scale_timed "$1" "$2" "$3") || die "scale: the $1 run of $3 from $2 failed"
  scale_check "$4"
  echo "$secs"
}

# scale_reruns N: the first add of N and its re-runs, into WORK/rerun.tsv (N, what, round,
# seconds).
scale_reruns() {
  local n=$1 round secs rounds=${SCALE_ROUNDS:-3}
  say "scale: N=$n, netlink, the first add and its re-runs"
  scale_ns_new || die "scale: cannot make a namespace with a veth pair"
  secs=$(scale_timed_checked netlink 0 "$n" "$n")
  echo "$n first 1 $secs" >>"$scale_work/rerun.tsv"
  for ((round = 1; round <= rounds; round++)); do
    secs=$(scale_timed_checked netlink 0 "$n" "$n")
    echo "$n present $round $secs" >>"$scale_work/rerun.tsv"
  done
  if ((n >= 10000)); then
    ip -n "$scale_ns" -6 addr del "$(printf '2001:db8::%x/64' $((n / 2)))" dev v0 ||
      die "scale: cannot remove an address"
    scale_check $((n - 1))
    secs=$(scale_timed_checked netlink 0 "$n" "$n")
    echo "$n one-missing 1 $secs" >>"$scale_work/rerun.tsv"
  fi
  scale_ns_del
}

# scale_growth TOP: TOP addresses for netlink and batch, in runs of 1,000, each way on an
# interface of its own, into WORK/growth.tsv (way, thousand, seconds). The two take turns
# thousand by thousand, first one and then the other, so that a change in the machine's
# load falls on both alike.
scale_growth() {
  local top=$1 way k secs ways=(netlink batch)
  local -A ns
  for way in "${ways[@]}"; do
    scale_ns_new || die "scale: cannot make a namespace with a veth pair"
    ns[$way]=$scale_ns
  done
  for ((k = 0; k < top / 1000; k++)); do
    say "scale: growth to $top, thousand $((k + 1))"
    for way in "${ways[@]:k%2}" "${ways[@]:0:k%2}"; do
      scale_ns=${ns[$way]}
      secs=$(scale_timed_checked "$way" $((k * 1000)) 1000 $(((k + 1) * 1000)))
      echo "$way $((k + 1)) $secs" >>"$scale_work/growth.tsv"
    done
  done
  scale_ns_del
}

# scale_table PROGRAM WORK GROWTH_TOP N...: writes WORK/scale.tsv (N, way, round, seconds),
# WORK/rerun.tsv and WORK/growth.tsv.
scale_table() {
  scale_prog=$1 scale_work=$2
  local growth_top=$3
  shift 3
  { cat /etc/sudo.conf; echo "Set probe_interfaces false"; } >"$scale_work/sudo.conf"
  : >"$scale_work/scale.tsv"
  : >"$scale_work/growth.tsv"
  : >"$scale_work/rerun.tsv"
  local n way round rounds secs ways=(sudo noprobe netlink batch)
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
  done
  scale_reruns 1000
  scale_reruns 10000
  scale_growth "$growth_top"
}

# scale_print WORK: the tables from WORK/scale.tsv, WORK/rerun.tsv and WORK/growth.tsv.
scale_print() {
  python3 - "$1" <<'PY'
import statistics, sys
from collections import defaultdict

work = sys.argv[1]
totals = defaultdict(list)
for line in open(f"{work}/scale.tsv"):
    n, way, _, secs = line.split()
    totals[int(n), way].append(float(secs))
reruns = defaultdict(list)
for line in open(f"{work}/rerun.tsv"):
    n, what, _, secs = line.split()
    reruns[int(n), what].append(float(secs))
growth = defaultdict(dict)
for line in open(f"{work}/growth.tsv"):
    way, thousand, secs = line.split()
    growth[way][int(thousand)] = float(secs)
sizes = sorted({n for n, _ in totals})

def ms(seconds, n):
    each = seconds / n * 1000
    return f"{each:.2f} ms" if each >= 0.1 else f"{each * 1000:.1f} µs"

def total(seconds):
    return f"{seconds:.2f} s" if seconds >= 1 else f"{seconds * 1000:.0f} ms"

def table(head, rows):
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---" for _ in head) + "|")
    for cells in rows:
        print("| " + " | ".join(cells) + " |")

ways = (("sudo", "default way (sudo + ip each)"), ("noprobe", "the same, probe_interfaces off"),
        ("netlink", "IPV6SEQ_VIA=netlink"), ("batch", "`ip -6 -batch -` (one process)"))
rounds = ", ".join(f"{len(totals[n, 'batch'])} at {n:,}" for n in sizes)
rerun_rounds = len(reruns[1000, "present"])
print(f"Per address, the whole run and its ratio: an add against `ip -6 -batch -` (medians of "
      f"{rounds} rounds); a re-run, the netlink way, against the first add of the same N on "
      f"the same interface (one first add, the median of {rerun_rounds} re-runs with all there, "
      "one with the middle address removed):")
print()
rows = []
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
        target, ok = "netlink < 1.00× batch", ratio < 1.0
    else:
        target, ok = "netlink <= 1.10× batch", ratio <= 1.10
    cells += [f"{ratio:.2f}", target, "pass" if ok else "**FAIL**"]
    rows.append(cells)
for n, what, name in ((1000, "present", "all there"), (10000, "present", "all there"),
                      (10000, "one-missing", "one missing")):
    if not reruns[n, what]:
        continue
    first = reruns[n, "first"][0]
    took = statistics.median(reruns[n, what])
    ratio = took / first
    cells = [f"{n:,}, re-run, {name}", "-", "-",
             f"{ms(took, n)} ({total(took)}; the first add {total(first)})", "-",
             f"{ratio:.4f}"]
    if what == "present" and n == 10000:
        cells += ["re-run < 0.01× first add", "pass" if ratio < 0.01 else "**FAIL**"]
    else:
        cells += ["(no limit)", "-"]
    rows.append(cells)
table(["addresses"] + [name for _, name in ways] + ["ratio", "target", "result"], rows)

top = max(growth["netlink"], default=0)
if top:
    print()
    print(f"The kernel's growth, the netlink way and `ip -6 -batch -`: {top * 1000:,} addresses "
          "added 1,000 at a time to one interface, milliseconds per address in each thousand, "
          "and the line fitted to them (least squares):")
    print()
    rows = []
    for k in range(1, top + 1):
        rows.append([f"{(k - 1) * 1000:,} to {k * 1000:,}"] +
                    [f"{growth[way][k]:.2f}" for way in ("netlink", "batch")])
    # Per address against the addresses already there, at the middle of each thousand.
    there = [(k - 0.5) * 1000 for k in range(1, top + 1)]
    fit = {}
    for way in ("netlink", "batch"):
        per = [growth[way][k] / 1000 * 1e6 for k in range(1, top + 1)]  # µs per address
        fit[way] = statistics.linear_regression(there, per)
    rows.append(["µs more per address, for each address already there (fit)"] +
                [f"{fit[way].slope:.3f}" for way in ("netlink", "batch")])
    rows.append([f"the whole {top * 1000:,}"] +
                [total(sum(growth[way].values())) for way in ("netlink", "batch")])
    ratio = sum(growth["netlink"].values()) / sum(growth["batch"].values())
    rows.append(["netlink ÷ batch, the whole", f"{ratio:.2f}", "-"])
    table(["addresses there", "IPV6SEQ_VIA=netlink", "`ip -6 -batch -`"], rows)
PY
}
