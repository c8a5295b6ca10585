#!/usr/bin/env bash
# Ansible's own checks of the collection as built: `ansible-test sanity` on the tarball
# installed with ansible-galaxy, every test it has that needs no container and no network,
# on this machine's Python.
#
# Offline: ansible-test makes a virtual environment for each test and fills it with pip from
# the network. Here each is made with the system's site packages instead (Debian's pylint,
# pycodestyle, voluptuous, yamllint, PyYAML and Jinja2), and pip is never run: a small
# launcher replaces the two functions of ansible-test that make and fill them, and then runs
# ansible-test itself. `--python` is this machine's, and `--requirements` is not given.
source "$(dirname "$0")/harness.sh"

command -v ansible-test >/dev/null || unavailable "ansible-test is not installed (Debian package ansible-core)"
python=/usr/bin/python3
for module in pylint pycodestyle voluptuous yamllint; do
  "$python" -c "import $module" 2>/dev/null ||
    unavailable "Python's $module is not installed (Debian packages pylint, python3-pycodestyle, python3-voluptuous, yamllint)"
done
collection_install "$tmp/collections"
cat >"$tmp/launch.py" <<'PY'
import sys

from ansible_test._internal import main
from ansible_test._internal.commands import sanity

made = sanity.create_virtual_environment


def with_site_packages(args, python, path, system_site_packages=False, pip=False):
    return made(args, python, path, True, pip)


sanity.create_virtual_environment = with_site_packages
sanity.run_pip = lambda *args, **kwargs: None
sys.argv[0] = "ansible-test"
main()
PY
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
# validate-modules of ansible-core 2.15 and later reads the documentation with
# antsibull-docs-parser, which Debian does not package (Debian 13's ansible-core 2.19 wants
# it; Debian 12's 2.14 does not): where it cannot be imported, that one test cannot run
# offline and is left out, and said so. Every other test must run.
skips=()
validate=$(dirname "$("$python" -c 'import ansible_test; print(ansible_test.__file__)')")/_util/controller/sanity/validate-modules
if grep -rqs antsibull_docs_parser "$validate" && ! "$python" -c 'import antsibull_docs_parser' 2>/dev/null; then
  echo "validate-modules left out: it needs antsibull-docs-parser, which Debian does not package"
  skips=(--skip-test validate-modules)
fi
cd "$tmp/collections/ansible_collections/ipv6seq/ipv6_seq"
sanity() { HOME=$tmp/home ANSIBLE_HOME=$tmp/home/.ansible "$python" "$tmp/launch.py" sanity "$@"; }
want=$(sanity --list-tests "${skips[@]}" 2>/dev/null | grep -c .) || true
sanity --python "$version" --color no "${skips[@]}" >"$tmp/sanity.log" 2>&1 && status=0 || status=$?
cat "$tmp/sanity.log"
assert_eq "ansible-test sanity's exit status" 0 "$status"
# Each test that ran, and none that was skipped for want of what it needs.
ran=$(grep -c '^Running sanity test ' "$tmp/sanity.log" || true)
assert_range "the sanity tests ansible-test lists" 20 "" "$want"
assert_range "the sanity tests ansible-test ran, of the $want it lists" "$want" "" "$ran"
assert_eq "the sanity tests ansible-test skipped" "" \
  "$(grep -i 'skipping' "$tmp/sanity.log" | grep -v -e 'changelog' -e 'pslint' -e 'shellcheck')"
finish
