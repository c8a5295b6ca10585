#!/usr/bin/env bash
# Every shell script of the project passes shellcheck, the ones it sources followed
# (.shellcheckrc). The scripts are found by name and first line, so a new one is checked
# without being listed here.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v shellcheck >/dev/null; then
  [[ ${CI:-} == true ]] && { echo "FAIL: shellcheck is not installed (required under CI=true)" >&2; exit 1; }
  echo "SKIP: shellcheck is not installed (Debian package shellcheck)"
  exit 77
fi
scripts=(.ci/run)
while IFS= read -r -d '' file; do
  [[ $file == *.sh ]] || head -n 1 "$file" | grep -Eq '^#!.*\b(ba)?sh\b' || continue
  scripts+=("$file")
done < <(find scripts tests bench packaging debian/tests -type f ! -name '*.py' -print0 | sort -z)
echo "shellcheck on ${#scripts[@]} scripts"
shellcheck -x "${scripts[@]}"
echo "all clean"
