#!/usr/bin/env bash
# Makes sure the Debian 13 (trixie) root the trixie.* tests boot and build in is there and
# no older than a week, building it with mmdebstrap where it is not. It lives in this
# machine's cache, not in the clone, at $IPV6SEQ_TEST_OS_ROOT, a link to the folder of the
# latest build: a build goes into a folder of its own and the link moves to it only once it
# is whole, so no test ever sees half a root.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/os_root.sh"

link=${IPV6SEQ_TEST_OS_ROOT:?set IPV6SEQ_TEST_OS_ROOT to where the Debian 13 root is kept}
((EUID == 0)) || unavailable "building a Debian 13 root needs root"
command -v mmdebstrap >/dev/null || unavailable "mmdebstrap is not installed (Debian package mmdebstrap)"

# What the root holds: systemd to boot, sudo and ip for the program, the Ansible controller,
# and the compiler and libraries to build and test the sources. Not python3-apt, which a
# fresh host lacks and the role must do without. Its package lists are kept, so that a test
# has a host with them and, by removing them, one without.
packages=(systemd systemd-sysv dbus sudo iproute2 util-linux passwd python3 ansible-core
  cmake ninja-build g++ libgtest-dev)
# The name an installed system has in /etc/hosts, so that sudo can resolve it as it does
# there; mmdebstrap copies this machine's /etc/hostname, which the hosts file lacks.
# shellcheck disable=SC2016 # mmdebstrap's hooks expand "$1" themselves
hooks=('echo debian13 >"$1/etc/hostname"'
  'sed -i "1a 127.0.1.1\tdebian13" "$1/etc/hosts"')
want="trixie ${packages[*]} ${hooks[*]}"
stamp=.ipv6-seq-test-root

mkdir -p "$(dirname "$link")"
exec 9>"$link.lock"
flock 9
if [[ -f $link/$stamp && $(cat "$link/$stamp") == "$want" ]] &&
  [[ -z $(find "$link/$stamp" -mmin +$((7 * 24 * 60))) ]]; then
  echo "the Debian 13 root at $link is from $(date -u -r "$link/$stamp" '+%F %R UTC'); kept"
  os_root_versions "$link"
  exit 0
fi

mirror=${IPV6SEQ_DEBIAN_MIRROR:-$(debian_mirror)}
new=$(mktemp -d "$link.XXXXXX")
log=$tmp/mmdebstrap.log
echo "building the Debian 13 root from $mirror into $new"
start=$SECONDS
if ! mmdebstrap --variant=minbase --include="$(
  IFS=,
  echo "${packages[*]}"
)" "${hooks[@]/#/--customize-hook=}" --skip=cleanup/apt/lists trixie "$new" "$mirror" >"$log" 2>&1; then
  rm -rf --one-file-system "$new"
  tail -n 20 "$log" >&2
  # mmdebstrap's own words: its errors, and apt's warnings that say what went wrong.
  unavailable "mmdebstrap could not build the Debian 13 root from $mirror: $(grep -E '^(E: |W: Failed)' "$log" |
    tr '\n' ' ')"
fi
echo "$want" >"$new/$stamp"
chmod 0755 "$new"
old=
[[ -L $link ]] && old=$(dirname "$link")/$(readlink "$link")
ln -sfn "$(basename "$new")" "$link.new"
mv -T "$link.new" "$link"
[[ -z $old ]] || rm -rf --one-file-system "$old"
echo "built the Debian 13 root in $((SECONDS - start)) s"
os_root_versions "$link"
