#!/usr/bin/env bash
# The role's unit tests, which boot nothing, with Debian's pytest and Ansible. Exit status 77
# (skipped) where either is missing, except under CI=true.
source "$(dirname "$0")/../packaging/assertions.sh"

/usr/bin/python3 -c 'import pytest, hypothesis, ansible.module_utils.basic' 2>/dev/null ||
  unavailable "pytest, hypothesis or Ansible is not installed (Debian packages python3-pytest, python3-hypothesis, ansible-core)"
# Nothing is written into the source tree; pytest's exit status 5 (no tests) fails too.
# The dry runs are the program's own, the build's.
IPV6SEQ_TEST_PROGRAM=$build/ipv6-seq PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider "$source_dir/contrib/ansible/ansible_collections/ipv6seq/ipv6_seq/tests/unit" &&
  status=0 || status=$?
assert_eq "pytest's exit status" 0 "$status"
finish
