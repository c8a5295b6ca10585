#!/usr/bin/env bash
# ansible-lint has nothing to say about the role, warnings included, with its strictest
# profile; offline, and with its caches under the temporary folder rather than in ~.
source "$(dirname "$0")/harness.sh"

command -v ansible-lint >/dev/null || unavailable "ansible-lint is not installed"
mkdir -p "$tmp/home" "$tmp/roles"
# Debian 12's ansible-lint (6.13) predates trixie in Galaxy's list of platforms and refuses
# it, so the copy it lints leaves that one line out of meta/main.yml.
cp -r "$source_dir/contrib/ansible/ipv6_seq" "$tmp/roles/"
sed -i '/^        - trixie$/d' "$tmp/roles/ipv6_seq/meta/main.yml"
cmp -s "$source_dir/contrib/ansible/ipv6_seq/meta/main.yml" "$tmp/roles/ipv6_seq/meta/main.yml" &&
  fail "meta/main.yml lists no trixie"
cd "$tmp/roles"
HOME=$tmp/home ANSIBLE_HOME=$tmp/home/.ansible ANSIBLE_LOCAL_TEMP=$tmp/ansible NO_COLOR=1 \
  ansible-lint --offline --strict --profile production ipv6_seq >"$tmp/lint.log" 2>&1 &&
  status=0 || status=$?
cat "$tmp/lint.log"
((status == 0)) || fail "ansible-lint exited with $status"
finish
