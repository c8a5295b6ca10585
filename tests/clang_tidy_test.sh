#!/usr/bin/env bash
# The program's sources pass clang-tidy with the checks of .clang-tidy, every finding
# counted as a failure, compiled as the build at hand compiles them.
set -euo pipefail
build=${1:?usage: clang_tidy_test.sh BUILD_DIR}
cd "$(dirname "$0")/.."
if ! command -v clang-tidy >/dev/null; then
  [[ ${CI:-} == true ]] && { echo "FAIL: clang-tidy is not installed (required under CI=true)" >&2; exit 1; }
  echo "SKIP: clang-tidy is not installed (Debian package clang-tidy)"
  exit 77
fi
if [[ ! -f $build/compile_commands.json ]]; then
  echo "FAIL: $build/compile_commands.json is missing" >&2
  exit 1
fi
mapfile -d '' sources < <(find src -name '*.cpp' -print0 | sort -z)
echo "clang-tidy on ${#sources[@]} sources"
# One source a process: a finding in any of them fails the test (xargs exits 123).
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$build" --quiet --warnings-as-errors='*'
echo "all clean"
