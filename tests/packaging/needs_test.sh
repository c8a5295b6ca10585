#!/usr/bin/env bash
# Every Debian package a test names as needed is installed by scripts/test before that test
# runs: in test_packages (scripts/lib.sh) for the dev tests, in either list for the others
# (needs.py says how a test names one). The same check with a list changed as a mistake would
# change it finds that mistake, so that an empty finding means the lists are whole.
source "$(dirname "$0")/harness.sh"
source "$source_dir/scripts/lib.sh"

command -v ctest >/dev/null || skip "ctest is not installed"
[[ -f $build/compile_commands.json ]] || { echo "FAIL: no compile_commands.json in $build" >&2; exit 1; }
ctest --test-dir "$build" -N --show-only=json-v1 >"$tmp/tests.json" ||
  { echo "FAIL: ctest -N --show-only=json-v1 in $build" >&2; exit 1; }
# The label that the dev preset leaves out, read from the preset itself.
dev_exclude=$(python3 -c 'import json, sys
presets = json.load(open(sys.argv[1]))["testPresets"]
print([p for p in presets if p["name"] == "dev"][0]["filter"]["exclude"]["label"])' \
  "$source_dir/CMakePresets.json")

# row WHAT TEST-PACKAGES STAGE-PACKAGES WANT: what needs.py finds with those lists is WANT
# (a regular expression for the whole of it; empty for nothing).
row() {
  local got
  got=$(python3 "$source_dir/tests/packaging/needs.py" "$tmp/tests.json" "$build/compile_commands.json" "$source_dir" \
    "$dev_exclude" "$2" "$3" 2>&1) || { fail "$1: needs.py failed: $got"; return; }
  assert_match "$1" "$4" "$got"
}
without() { local p out=(); for p in "${@:2}"; do [[ $p == "$1" ]] || out+=("$p"); done; echo "${out[*]}"; }

row "what scripts/lib.sh lists" "${test_packages[*]}" "${stage_packages[*]}" ""
row "mmdebstrap installed only after the dev tests" "$(without mmdebstrap "${test_packages[@]}")" \
  "${stage_packages[*]} mmdebstrap" \
  "((links\.root|packaging\.cross_deb) needs mmdebstrap \(tests/packaging/(links_root|cross_deb)_test\.sh\), which scripts/test installs only after the dev tests \(stage_packages\)"$'\n'"?)+"
row "yamllint listed nowhere" "$(without yamllint "${test_packages[@]}")" "${stage_packages[*]}" \
  "(packaging\.ansible_sanity needs yamllint \(tests/packaging/ansible_sanity_test\.sh\), which scripts/lib.sh does not list)"
# Named by the one binary built from that source, not by every test binary.
row "a dev test's GoogleTest skip: unicode-data" "$(without unicode-data "${test_packages[@]}")" \
  "${stage_packages[*]}" "address_test needs unicode-data \(tests/address_test\.cpp\), which scripts/lib.sh does not list"
# What scripts/test runs itself, with no ctest test of its own: the machine stage.
row "a stage's script: mmdebstrap listed nowhere" "$(without mmdebstrap "${test_packages[@]}")" \
  "${stage_packages[*]}" "(.*"$'\n'")*scripts/test's tests/packaging/machine_test\.sh needs mmdebstrap \(tests/packaging/machine_test\.sh\), which scripts/lib\.sh does not list("$'\n'".*)*"
row "a package named by a sourced file: systemd-container (boot.sh)" \
  "$(without systemd-container "${test_packages[@]}")" "${stage_packages[*]}" \
  "(.* needs systemd-container \(tests/packaging/boot\.sh\), which scripts/lib.sh does not list"$'\n'"?)+"
finish
