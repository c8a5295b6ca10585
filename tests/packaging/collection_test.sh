#!/usr/bin/env bash
# The Ansible collection as the README makes it (`cmake --build BUILD --target collection`,
# ansible-galaxy collection build), left in BUILD/collection for the tests that use it:
# it holds the role and the modules, installs with ansible-galaxy, and ansible-doc shows the
# modules' options, the sub-options of a run included, and the role's.
source "$(dirname "$0")/harness.sh"

command -v ansible-galaxy >/dev/null || unavailable "ansible-galaxy is not installed (Debian package ansible-core)"
cmake --build "$build" --target collection >"$tmp/build.log" 2>&1 ||
  { cat "$tmp/build.log" >&2; fail "cmake --build $build --target collection failed"; finish; }
collection_tarball
echo "built $collection"
listing=$(tar -tzf "$collection")
for file in MANIFEST.json meta/runtime.yml plugins/modules/runs.py plugins/modules/install.py \
  plugins/module_utils/planner/__init__.py plugins/module_utils/planner/inputs.py \
  plugins/module_utils/planner/conf.py plugins/module_utils/planner/plan.py plugins/module_utils/planner/readers.py \
  plugins/module_utils/planner/install.py roles/ipv6_seq/tasks/main.yml roles/ipv6_seq/meta/argument_specs.yml \
  LICENSE changelogs/changelog.yaml changelogs/config.yaml; do
  assert_in -xF "the collection's files, for $file" "$file" "$listing"
done
assert_not_in "the collection's compiled Python" '__pycache__|\.pyc$' "$listing"
assert_not_in "the collection's unit tests, which stay with the sources" '^tests/(unit|output)/' "$listing"

collection_install "$tmp/collections"
installed=$tmp/collections/ansible_collections/ipv6seq/ipv6_seq
assert_same "the collection's LICENSE, the project's" "$source_dir/LICENSE" "$installed/LICENSE"
# The changelog in antsibull-changelog's form, with the collection's version; each damaged copy
# gives the finding its row names.
lint=$source_dir/tests/packaging/changelog_lint.py
assert_eq "changelog_lint.py on the installed collection" "" "$(python3 "$lint" "$installed" 2>&1)"
cp -r "$installed" "$tmp/damaged"
while IFS='|' read -r name change want; do
  cp "$installed/changelogs/changelog.yaml" "$tmp/damaged/changelogs/changelog.yaml"
  sed -i -E "$change" "$tmp/damaged/changelogs/changelog.yaml"
  assert_in -F "changelog_lint.py on a changelog with $name" "$want" "$(python3 "$lint" "$tmp/damaged" 2>&1)"
done <<'ROWS'
another version|s/^  [0-9.]+:$/  9.9.9:/|releases: no 0.1.0
no date|s/release_date: .*/release_date: soon/|release_date: 'soon' is no date
an unknown section|s/^      minor_changes:/      small_changes:/|changes.small_changes: not a section
a module without namespace|/^        namespace:/d|modules[0]: keys ['description', 'name']
a summary as a list|s/^      release_summary: .*/      release_summary: [a]/|changes.release_summary: not a text
ROWS
# doc ARG...: ansible-doc on the installed collection.
doc() { HOME=$tmp/galaxy-home ANSIBLE_HOME=$tmp/galaxy-home/.ansible ANSIBLE_COLLECTIONS_PATH=$tmp/collections \
  ANSIBLE_NOCOLOR=1 COLUMNS=200 ansible-doc "$@" 2>&1; }
# row WHAT ARG... -- PATTERNS: what ansible-doc prints with the arguments has a line for each pattern.
row() {
  local what=$1 args=()
  shift
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  expect_lines "$what" "$(doc "${args[@]}")" "$2"
}
# ansible-core 2.14 (Debian 12) and 2.19 (Debian 13) lay the page out differently: a title
# of upper-case words or "MODULE name", an option's name alone on its line or followed by
# its text, upper- or lower-case headings; the patterns take either.
row "the runs module" ipv6seq.ipv6_seq.runs -- '^> (IPV6SEQ\.IPV6_SEQ\.RUNS |MODULE ipv6seq\.ipv6_seq\.runs )'"
^= runs( |$)
(SUBOPTIONS|suboptions):
^ +[-=] count( |$)
^ +[-=] interface( |$)
^ +[-=] name( |$)
^ +[-=] start( |$)
^ +[-=] state( |$)
elements: dict
^- remove_unlisted( |$)
Asks the program what it would add
^RETURN VALUES:
^- runs( |$)
(CONTAINS|contains):
^ +- added( |$)
state: absent
check_mode: true"
row "the install module" ipv6seq.ipv6_seq.install -- '^= source( |$)
choices: \[deb, tree\]'
row "the role" -t role ipv6seq.ipv6_seq.ipv6_seq -- 'ipv6_seq_runs
ipv6_seq_remove_unlisted
0 to 10000'
finish
