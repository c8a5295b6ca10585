#!/usr/bin/env bash
# The collection's unit tests (its tests/unit) as a collection's are run: by `ansible-test
# units`, on a copy of the collection (ansible-test writes its reports into tests/output),
# offline and on this machine's Python, with the build's program on PATH for the dry runs.
# ansible-test runs each test in a fork of its own (pytest-forked), spread over every core
# (pytest-xdist).
source "$(dirname "$0")/../packaging/harness.sh"

command -v ansible-test >/dev/null || unavailable "ansible-test is not installed (Debian package ansible-core)"
/usr/bin/python3 -c 'import pytest, hypothesis, xdist, pytest_forked' 2>/dev/null ||
  unavailable "pytest, hypothesis, pytest-xdist or pytest-forked is not installed (Debian packages python3-pytest, python3-hypothesis, python3-pytest-xdist, python3-pytest-forked)"
copy=$tmp/collections/ansible_collections/ipv6seq/ipv6_seq
mkdir -p "${copy%/*}"
cp -r "$source_dir/contrib/ansible/ansible_collections/ipv6seq/ipv6_seq" "$copy"
version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
# Without --venv or --docker ansible-test runs on the Python it is given and installs nothing.
(cd "$copy" && HOME=$tmp/home ANSIBLE_HOME=$tmp/home/.ansible PATH=$build:$PATH PYTHONDONTWRITEBYTECODE=1 \
  ansible-test units --python "$version" --color no) >"$tmp/units.log" 2>&1 && status=0 || status=$?
cat "$tmp/units.log"
assert_eq "ansible-test units' exit status" 0 "$status"
# Each test passed, none was skipped, and every test file of tests/unit had its tests run: the
# report ansible-test leaves in tests/output names each test's module.
assert_in "ansible-test units' summary" '^=+ [0-9]+ passed( in |, )' "$(cat "$tmp/units.log")"
assert_not_in "ansible-test units' summary" '[0-9]+ (failed|error|skipped)' "$(grep -E '^=+ .* in [0-9.]+s' "$tmp/units.log")"
report=$(cat "$copy"/tests/output/junit/*.xml 2>/dev/null) || true
for test in "$copy"/tests/unit/plugins/test_*.py; do
  name=${test##*/}
  assert_in -F "the test modules in ansible-test units' report" "classname=\"tests.unit.plugins.${name%.py}" "$report"
done
finish
