# Shared by the packaging tests. Sourced, not run; the sourcing script's first argument is
# the build directory.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ipv6-seq-packaging.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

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
