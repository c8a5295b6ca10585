#!/usr/bin/env bash
# machine_test.sh BUILD_DIR [fresh SUITE]: `bash scripts/test` of this clone, as a user's
# machine runs it: in a booted machine, as root, with CI=true, all of it but the stages that
# prove the other system, which nest no further.
#
# By default the machine is of the other Debian (13 beside 12, 12 beside 13) and has a
# private network, which cannot reach Debian's archive, so its root, built with mmdebstrap and
# kept in this machine's cache, has what scripts/test installs installed beforehand, and the
# root the link hooks' tests boot (links.root) is built here and copied in. For the same
# reason the README's blocks (packaging.readme, which runs apt-get update) are left out there,
# and the arm64 cross-build of the package (packaging.cross_deb), whose root of both
# architectures is not copied in: it proves the cross-build on this machine's release only.
#
# With `fresh SUITE` the machine is of Debian SUITE (bookworm or trixie) and starts from
# nothing: its root is mmdebstrap's important variant with git, as a user's new machine, and
# it has this machine's network (and CAP_NET_ADMIN, which nspawn drops there by default), so
# that scripts/test installs all it needs from Debian's archive, as it does for a user, and
# builds every root it boots. All of scripts/test runs there.
# Exit status 77: the root cannot be built or booted here.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"
source "$source_dir/scripts/lib.sh"

((EUID == 0)) || unavailable "building and booting a root needs root"
command -v mmdebstrap >/dev/null || unavailable "mmdebstrap is not installed (Debian package mmdebstrap)"
exclude='^(packaging\.readme|packaging\.cross_deb)$'
if [[ ${2:-} == fresh ]]; then
  suite=${3:?usage: $0 BUILD_DIR fresh bookworm|trixie}
  case $suite in
    bookworm) name=debian12 ;;
    trixie) name=debian13 ;;
    *) unavailable "a fresh machine is of Debian 12 or 13 (bookworm or trixie), not $suite" ;;
  esac
  what="the fresh Debian ${name#debian} machine root (important, git)"
  link=/var/cache/ipv6-seq-tests/$name-fresh-root
  root_variant=important cached_root "$link" "$suite" "$name" "$what" git ca-certificates
  boot_network=(--capability=CAP_NET_ADMIN)
  exclude=
else
  case $(. /etc/os-release && echo "${VERSION_CODENAME:-}") in
    bookworm) suite=trixie name=debian13 what="the Debian 13 machine root" ;;
    trixie) suite=bookworm name=debian12 what="the Debian 12 machine root" ;;
    *) unavailable "scripts/test proves Debian 12 beside 13 and 13 beside 12, not $(. /etc/os-release && echo "$PRETTY_NAME")" ;;
  esac
  link=${IPV6SEQ_TEST_MACHINE_ROOT:-/var/cache/ipv6-seq-tests/$name-machine-root}
  # systemd to boot, and all that scripts/test would install.
  cached_root "$link" "$suite" "$name" "$what" systemd systemd-sysv dbus util-linux passwd \
    "${test_packages[@]}" "${stage_packages[@]}"
  # The link hooks' tests (links.*) boot a root of the machine's release with the network
  # managers, which the machine cannot build either: it is built or kept here (where the
  # other release's links tests keep it too) and copied in, where the machine's own
  # links.root finds it whole and keeps it.
  links_link=/var/cache/ipv6-seq-tests/$name-links-root
  links_root "$links_link" "$suite"
fi
os_root=$link
require_boot
# A throwaway copy of the root, not an overlay of it: the machine's own containers lay
# overlays over its folders, and an overlay's upper folder cannot be on an overlay itself.
root=$tmp/machine
start=$SECONDS
cp -a "$link/." "$root"
if [[ -n ${links_link:-} ]]; then
  links_dir=$(readlink -f "$links_link")
  # Where a fresh clone's dev preset has it there (IPV6SEQ_LINKS_ROOT's default).
  mkdir -p "$root/var/cache/ipv6-seq-tests"
  cp -a "$links_dir" "$root/var/cache/ipv6-seq-tests/"
  ln -s "$(basename "$links_dir")" "$root/var/cache/ipv6-seq-tests/$name-links-root"
fi
echo "copied the roots in $((SECONDS - start)) s"
mkdir -p "$root/root/ipv6-seq"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$root/root/ipv6-seq" -xf -
# The copy is a clone, as a user's is (the package is built from what git knows of, and the
# upgrade tests start from an earlier commit's package): its history, with the files as they
# are here, changes not yet committed included.
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  git clone -q --bare --no-hardlinks "$source_dir" "$root/root/ipv6-seq/.git" ||
    fail "could not copy the history of $source_dir"
  git -C "$root/root/ipv6-seq" config core.bare false
  git -C "$root/root/ipv6-seq" reset -q || fail "could not make the copy of $source_dir a work tree"
fi

cat >"$tmp/probe.sh" <<PROBE
export HOME=/root
cd /root/ipv6-seq
start=\$SECONDS
CI=true IPV6SEQ_TEST_OTHER=no IPV6SEQ_TEST_EXCLUDE='$exclude' bash scripts/test >/out/test.log 2>&1
echo \$? >/out/test.status
echo \$((SECONDS - start)) >/out/test.seconds
PROBE
# The run's own containers take the probe's cgroup over, as they do a service's on a machine.
mkdir -p "$tmp/units/ipv6-seq-probe.service.d"
printf '[Service]\nDelegate=yes\n' >"$tmp/units/ipv6-seq-probe.service.d/delegate.conf"
boot 900 "$tmp/units" "$tmp/probe.sh" multi-user.target --directory="$root"

out=$tmp/out
if [[ $(cat "$out/test.status" 2>/dev/null) != 0 ]]; then
  tail -n 80 "$out/test.log" >&2
  # The whole log outlives the test's temporary folder, for the failures above these lines.
  log=$build/machine_test.$name${2:+-$2}.log
  cp "$out/test.log" "$log" && echo "the whole log: $log" >&2
  assert_status "bash scripts/test in the $name machine" 0 "$out/test.status"
fi
# The stages and their times, as the run inside said them.
grep -E '^== .*: passed in [0-9]+ s$|tests passed|tests failed' "$out/test.log" || true
echo "bash scripts/test in the $name machine: $(cat "$out/test.seconds" 2>/dev/null || echo '?') s"
finish
