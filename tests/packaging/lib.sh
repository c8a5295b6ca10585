# Shared by the packaging tests. Sourced, not run; the sourcing script's first argument is
# the build directory.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ipv6-seq-packaging.XXXXXX")
# Mounts a test made under $tmp, innermost last. They go before the folder does, and the
# folder is removed only on its own file system, so that nothing reached through a mount
# that failed to go is ever deleted.
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
  done
  rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# ctest reads exit status 77 as "skipped" (SKIP_RETURN_CODE).
skip() {
  echo "SKIP: $*"
  exit 77
}
# What a test needs but this machine lacks: CI must have it, so there it is a failure.
unavailable() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $* (required under CI=true)" >&2
    exit 1
  fi
  skip "$*"
}
finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# stage_install DESTDIR PREFIX: what `cmake --install` puts on a machine, under DESTDIR.
stage_install() {
  local log=$tmp/install.log
  if ! DESTDIR=$1 cmake --install "$build" --prefix "$2" >"$log" 2>&1; then
    cat "$log" >&2
    echo "FAIL: cmake --install $build --prefix $2 (DESTDIR=$1)" >&2
    exit 1
  fi
}

# exposure: the overall score in what systemd-analyze security printed to standard input.
exposure() { sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p'; }

# --- booted containers -------------------------------------------------------
require_boot() {
  ((EUID == 0)) || unavailable "booting a container needs root"
  command -v systemd-nspawn >/dev/null ||
    unavailable "systemd-nspawn is not installed (Debian package systemd-container)"
}

# writable_root: sets $root to a throwaway copy of this machine's root to boot and install
# into: an overlay of / whose changes all stay on a tmpfs, gone at exit.
writable_root() {
  local layers=$tmp/layers
  mkdir -p "$layers"
  mount -t tmpfs -o mode=0755 ipv6-seq-test "$layers" || unavailable "cannot mount a tmpfs"
  mounts+=("$layers")
  mkdir "$layers/upper" "$layers/work" "$layers/root"
  mount -t overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" ipv6-seq-test \
    "$layers/root" || unavailable "cannot mount an overlay of /"
  mounts+=("$layers/root")
  root=$layers/root
}

# container_identity: the systemd-nspawn arguments that keep a container from depending on
# this machine's identity, one a line. nspawn reads this machine's ID only to link the
# container's journal into this machine's, and without one (an empty /etc/machine-id, as in
# a freshly built root or image) refuses to start: "Failed to retrieve machine ID: No medium
# found". The container's own ID is its root's, or a random one where that is empty too.
container_identity() {
  echo --link-journal=no
}

# boot SECONDS UNITS PROBE AFTER NSPAWN-ARG...: boots a container with the units in UNITS
# (and their *.wants/ links) in /run/systemd/system and $tmp/out as /out. A unit started at
# boot after the units named in AFTER runs the bash script PROBE, which writes what it sees
# under /out (its own output goes to $tmp/out/probe.log); then the container powers off. A boot
# that does not end within SECONDS is killed and fails the test; one that never got as far as
# the probe means containers cannot boot here.
boot() {
  local limit=$1 units=$2 out=$tmp/out status identity
  mkdir -p "$out" "$units/multi-user.target.wants"
  cp "$3" "$out/probe.sh"
  cat >"$units/ipv6-seq-probe.service" <<UNIT
[Unit]
Description=what the test looks at
After=$4

[Service]
Type=oneshot
ExecStart=/bin/bash -c 'touch /out/started; bash /out/probe.sh >/out/probe.log 2>&1; echo \$\$? >/out/done; systemctl poweroff --no-block'
UNIT
  ln -sf ../ipv6-seq-probe.service "$units/multi-user.target.wants/"
  shift 4
  mapfile -t identity < <(container_identity)
  timeout --kill-after=10 "$limit" systemd-nspawn --register=no --keep-unit --private-network \
    "${identity[@]}" --boot --console=pipe --bind-ro="$units:/run/systemd/system" \
    --bind="$out:/out" "$@" </dev/null >"$tmp/console.log" 2>&1 && status=0 || status=$?
  if [[ ! -e $out/started ]]; then
    tail -n 30 "$tmp/console.log" >&2
    ((status == 124 || status == 137)) && { fail "the container did not boot within $limit s"; finish; }
    # nspawn stops at its first error and says why, e.g. a machine ID it could not read.
    local why
    why=$(grep -m 1 -E '^Failed|[Ee]rror' "$tmp/console.log" || tail -n 1 "$tmp/console.log")
    unavailable "systemd-nspawn could not boot a container (exit status $status): $why"
  fi
  if [[ ! -e $out/done ]] || ((status != 0)); then
    tail -n 30 "$tmp/console.log" "$out/probe.log" >&2
    fail "the container did not power off by itself within $limit s (exit status $status)"
    finish
  fi
  [[ $(cat "$out/done") == 0 ]] || { cat "$out/probe.log" >&2; fail "the probe script failed"; }
}

# --- the Debian package ------------------------------------------------------
# packaging.package builds it with the `package` preset under $package_build; the tests
# that need it (ctest fixture "deb") find it there.
package_build=$build/package
# package_deb: sets $deb to that package, or fails the test.
package_deb() {
  local debs=("$package_build"/out/*.deb)
  if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
    echo "FAIL: expected one .deb in $package_build/out (made by packaging.package), found: ${debs[*]}" >&2
    exit 1
  fi
  deb=${debs[0]}
}
