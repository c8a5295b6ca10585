#!/usr/bin/env bash
# ansible-lint has nothing to say about the collection, warnings included, with its strictest
# profile; offline, and with its caches under the temporary folder rather than in ~.
source "$(dirname "$0")/harness.sh"

command -v ansible-lint >/dev/null || unavailable "ansible-lint is not installed"
mkdir -p "$tmp/home" "$tmp/lint"
# Laid out as an installed collection is, so that a newer ansible-lint finds its modules.
copy=$tmp/lint/ansible_collections/ipv6seq/ipv6_seq
mkdir -p "${copy%/*}"
cp -r "$source_dir/contrib/ansible/ansible_collections/ipv6seq/ipv6_seq" "$copy"
# Debian 12's ansible-lint (6.13) predates trixie in Galaxy's list of platforms and refuses
# it, so the copy it lints leaves that one line out of the role's meta/main.yml.
meta=roles/ipv6_seq/meta/main.yml
sed -i '/^        - trixie$/d' "$copy/$meta"
assert_in -xF "the platforms $meta lists, for trixie" '        - trixie' \
  "$(cat "$source_dir/contrib/ansible/ansible_collections/ipv6seq/ipv6_seq/$meta")"
# The rules left out: Galaxy's wish for a version of 1.0.0 or more (the collection's version
# is the project's, 0.1.0, checked when CMake configures, and follows it), and, for Debian
# 13's ansible-lint, its wish that requires_ansible name a version it still supports: the
# collection runs on Debian 12's ansible-core 2.14, so it says >=2.14.0.
printf '%s\n' 'skip_list:' '  - galaxy[version-incorrect]' '  - meta-runtime[unsupported-version]' >"$tmp/lint.yml"
cd "$copy"
HOME=$tmp/home ANSIBLE_HOME=$tmp/home/.ansible ANSIBLE_LOCAL_TEMP=$tmp/ansible NO_COLOR=1 \
  ANSIBLE_COLLECTIONS_PATH=$tmp/lint \
  ansible-lint --offline --strict --profile production -c "$tmp/lint.yml" >"$tmp/lint.log" 2>&1 &&
  status=0 || status=$?
cat "$tmp/lint.log"
assert_eq "ansible-lint's exit status" 0 "$status"
# 6.13 does not load the collection finder for the rule that looks up modules, so it says
# it cannot resolve this collection's own modules wherever they are installed; any other
# warning fails.
assert_eq "ansible-lint's warnings" "" \
  "$(grep WARNING "$tmp/lint.log" | grep -v 'Unable to resolve FQCN for module ipv6seq\.ipv6_seq\.')"
finish
