#!/usr/bin/env bash
# ansible-lint has nothing to say about the role, warnings included, with its strictest
# profile; offline, and with its caches under the temporary folder rather than in ~.
source "$(dirname "$0")/harness.sh"

command -v ansible-lint >/dev/null || unavailable "ansible-lint is not installed"
mkdir -p "$tmp/home"
cd "$source_dir/contrib/ansible"
HOME=$tmp/home ANSIBLE_HOME=$tmp/home/.ansible ANSIBLE_LOCAL_TEMP=$tmp/ansible NO_COLOR=1 \
  ansible-lint --offline --strict --profile production ipv6_seq >"$tmp/lint.log" 2>&1 &&
  status=0 || status=$?
cat "$tmp/lint.log"
((status == 0)) || fail "ansible-lint exited with $status"
finish
