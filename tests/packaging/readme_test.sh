#!/usr/bin/env bash
# Every ```sh block of README.md and HACKING.md, run as written, and every link of theirs, of
# bench/results.md and of the collection's and the role's READMEs resolved. The blocks are
# taken from the files as they stand, so that lines added later are run too; README.md's
# blocks come first, then HACKING.md's. Where a block runs is said by
# comments of the form <!-- test: ... --> on the lines right before its fence:
#   (none)              on a throwaway root (an overlay of this machine's) in a container
#                       that is not booted, sharing this machine's network for apt-get, from
#                       a copy of the source tree; the blocks one after the other, as a
#                       reader follows them
#   in boot             on that root booted, after the blocks above, with a network of its
#                       own; "y" where apt-get asks, as above
#   in transcript       "$ COMMAND" lines with the output they show, checked against the
#                       built program in a network namespace of the test's own that has an
#                       interface ens3
#   first "CMD" WHY     CMD runs before the block (what the block takes for given)
#   skip "TEXT" WHY     lines that start with TEXT are not run (kept few; WHY says why)
# Lines that install or change a machine so never run on this one.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

docs=(README.md HACKING.md)
# --- links: each file and #anchor that a link names is there ------------------
# Checked before anything else, so that a machine that cannot boot a container still checks
# them. The collection's and the role's READMEs are read on GitHub and Galaxy beside these.
role=contrib/ansible/ansible_collections/ipv6seq/ipv6_seq
linked=("${docs[@]}" bench/results.md "$role/README.md" "$role/roles/ipv6_seq/README.md")
# anchors FILE: the anchor of each heading of FILE outside its code blocks, one a line, as
# GitHub makes them (lower case, punctuation dropped, blanks as dashes).
anchors() {
  LC_ALL=C awk '/^```/ { code = !code; next }
    !code && /^#+ / { sub(/^#+ /, ""); $0 = tolower($0); gsub(/[^a-z0-9 _-]/, ""); gsub(/ /, "-"); print }' "$1"
}
# links DOC: the target of each link of DOC that is not a URL, one a line.
links() {
  grep -oE '\]\([^) ]+\)' "$source_dir/$1" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:'
}
for doc in "${linked[@]}"; do
  while IFS= read -r target; do
    file=${target%%#*} anchor=
    [[ $target != *#* ]] || anchor=${target#*#}
    # A link's file is relative to the folder of the document that holds it.
    if [[ -z $file ]]; then file=$doc; elif [[ $doc == */* ]]; then file=${doc%/*}/$file; fi
    [[ -e $source_dir/$file ]] || { fail "$doc: a link to $target, where there is no $file"; continue; }
    [[ -z $anchor ]] || assert_in -xF "$doc: a link to $target, among the anchors of $file's headings" \
      "$anchor" "$(anchors "$source_dir/$file")"
  done < <(links "$doc")
done
((failures == 0)) || finish

require_boot
plan=$tmp/plan
mkdir -p "$plan"

# --- the blocks and their comments -------------------------------------------
n=0
declare -A mode
for doc in "${docs[@]}"; do
  at=0 inside=0
  pending=()
  while IFS= read -r line; do
    at=$((at + 1))
    if ((inside)); then
      if [[ $line == '```' ]]; then inside=0; else printf '%s\n' "$line" >>"$plan/$n.sh"; fi
      continue
    fi
    if [[ $line =~ ^\<!--\ test:\ (.*)\ --\>$ ]]; then
      pending+=("$at ${BASH_REMATCH[1]}")
      continue
    fi
    if [[ $line == '```sh' ]]; then
      n=$((n + 1)) inside=1 mode[$n]=root
      : >"$plan/$n.sh"
      : >"$plan/$n.first"
      : >"$plan/$n.skip"
      echo "$doc:$at" >"$plan/$n.at"
      for said in "${pending[@]}"; do
        where=${said%% *} said=${said#* }
        if [[ $said =~ ^in\ (boot|transcript)$ ]]; then
          mode[$n]=${BASH_REMATCH[1]}
        elif [[ $said =~ ^(first|skip)\ \"([^\"]+)\"\ (.+)$ ]]; then
          printf '%s\n' "${BASH_REMATCH[2]}" >>"$plan/$n.${BASH_REMATCH[1]}"
        else
          fail "$doc:$where: a test comment that says neither 'in boot|transcript' nor 'first|skip \"TEXT\" WHY': $said"
        fi
      done
      pending=()
      continue
    fi
    for said in "${pending[@]}"; do fail "$doc:${said%% *}: a test comment not right before a \`\`\`sh block"; done
    pending=()
  done <"$source_dir/$doc"
  assert_eq "$doc: \`\`\`sh blocks that never end" 0 "$inside"
done
assert_range "README.md, HACKING.md: \`\`\`sh blocks" 1 "" "$n"
((failures == 0)) || finish

# run_file N: block N as the script that runs it, its first lines ahead, without its skipped
# lines; it stops at the first command that fails, and shows each command before it runs.
run_file() {
  local n=$1 line skip used
  echo "set -ex"
  cat "$plan/$n.first"
  while IFS= read -r line; do
    used=0
    while IFS= read -r skip; do [[ -z $skip || $line != "$skip"* ]] || used=1; done <"$plan/$n.skip"
    ((used)) || printf '%s\n' "$line"
  done <"$plan/$n.sh"
}
for ((i = 1; i <= n; i++)); do
  while IFS= read -r skip; do
    assert_in -G "$(cat "$plan/$i.at"): the skipped \"$skip\", in the block" \
      "^$(printf '%s' "$skip" | sed 's/[][\.*^$/]/\\&/g')" "$(cat "$plan/$i.sh")"
  done <"$plan/$i.skip"
done

# --- transcripts: the built program in a namespace with ens3 ------------------
ns=ipv6-seq-readme-$$-${tmp##*.}
ip netns add "$ns" || unavailable "cannot make a network namespace"
on_cleanup delete_netns "$ns"
ip -n "$ns" link add ens3 type veth peer name ens3-peer
mkdir -p "$tmp/bin" "$tmp/etc"
ln -s "$build/ipv6-seq" "$tmp/bin/ipv6-seq"
own_name "$tmp/etc" ipv6-seq-readme
# in_ns SHELL-COMMAND: the command in $ns, under a host name its own hosts file resolves.
in_ns() {
  # shellcheck disable=SC2016 # expanded by the inner sh
  unshare --uts --mount --propagation=private sh -c \
    'mount --bind "$1" /etc/hosts && hostname ipv6-seq-readme && exec ip netns exec "$2" bash -c "$3"' \
    sh "$tmp/etc/hosts" "$ns" "PATH=$(printf %q "$tmp/bin"):\$PATH; $1"
}
# check_command: runs $command, which must print $want exactly (block $where).
check_command() {
  [[ -n $command ]] || return 0
  local got
  got=$(in_ns "$command" 2>"$tmp/err"; echo x) || true
  got=${got%x}
  assert_eq "$where: \$ $command, as the README shows it" "$want" "$got" \
    "$([[ ! -s $tmp/err ]] || echo "and on standard error:"; cat "$tmp/err")"
}
for ((i = 1; i <= n; i++)); do
  [[ ${mode[$i]} == transcript ]] || continue
  where=$(cat "$plan/$i.at")
  command='' want=''
  while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
      check_command
      command=${line#\$ } want=
    else
      want+=$line$'\n'
    fi
  done <"$plan/$i.sh"
  check_command
done

# --- the blocks that change a machine, on a throwaway root --------------------
writable_root readme
own_name "$root/etc" "ipv6-seq-readme-$$"
mkdir "$root/src" "$root/readme"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$root/src" -xf -
for ((i = 1; i <= n; i++)); do run_file "$i" >"$root/readme/$i.sh"; done
mapfile -t identity < <(container_identity)
# in_root LOG COMMAND...: the command in a container on the root, with this machine's network
# but no right to change it, answering "y" where apt-get asks, as the reader would; its output
# in LOG.
in_root() {
  local log=$1
  shift
  awaited "$log" timeout --kill-after=10 900 systemd-nspawn --quiet --register=no --keep-unit \
    "${identity[@]}" --console=pipe --directory="$root" --machine="ipv6-seq-readme-$$" --chdir=/src "$@" < <(yes)
}
in_root "$tmp/update.log" apt-get update -qq ||
  unavailable "apt-get update in a container cannot reach the package sources: $(tail -n 3 "$tmp/update.log")"
for ((i = 1; i <= n; i++)); do
  [[ ${mode[$i]} == root ]] || continue
  in_root "$tmp/$i.log" bash /readme/"$i".sh && status=0 || status=$?
  assert_eq "$(cat "$plan/$i.at"): the block's exit status" 0 "$status" "$(tail -n 40 "$tmp/$i.log")"
done

# --- the blocks that need a booted system -------------------------------------
booted=()
for ((i = 1; i <= n; i++)); do [[ ${mode[$i]} != boot ]] || booted+=("$i"); done
if ((${#booted[@]} > 0)); then
  units=$tmp/units
  quiet_units "$units"
  printf 'cd /src\n' >"$tmp/probe.sh"
  for i in "${booted[@]}"; do
    # A block that fails leaves the journal's end with its log, which says what systemd saw.
    # shellcheck disable=SC2016 # $? and $s belong to the probe
    printf 'yes | bash /readme/%s.sh >/out/%s.log 2>&1; s=$?; echo $s >/out/%s.status\n' "$i" "$i" "$i" >>"$tmp/probe.sh"
    printf '((s == 0)) || journalctl -b -q --no-pager -n 25 >>/out/%s.log\n' "$i" >>"$tmp/probe.sh"
  done
  boot 600 "$units" "$tmp/probe.sh" basic.target --directory="$root" --machine="ipv6-seq-readme-$$"
  for i in "${booted[@]}"; do
    assert_status "$(cat "$plan/$i.at"): the block in the booted root" 0 "$tmp/out/$i.status" "$tmp/out/$i.log"
  done
fi
declare -A counted=()
for ((i = 1; i <= n; i++)); do counted[${mode[$i]}]=$((${counted[${mode[$i]}]:-0} + 1)); done
echo "ran $n block(s): ${counted[root]:-0} on the throwaway root, ${counted[boot]:-0} booted, ${counted[transcript]:-0} transcript(s)"
finish
