#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, the ipv6-seq authors
# MIT License (see https://opensource.org/licenses/MIT)
# Installs ipv6-seq from a .deb on the host, or what an install tree needs: gathers what is
# installed, plans with module_utils/planner/install.py and, outside check mode, takes the
# one step planned.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: install
short_description: Install ipv6-seq from a .deb, or what an install tree of it needs
description:
  - With I(source=deb), installs the .deb at I(deb) whenever it is not the installed build,
    also at the same version (told by the md5sums of its files); a rebuild of the installed
    version goes in with C(dpkg), anything else with C(apt-get), so that what it depends
    on comes along.
  - With I(source=tree), installs C(sudo) and C(iproute2) where they are not, which a
    package would bring as its dependencies.
  - Uses C(apt-get) itself rather than python3-apt, which a fresh host often lacks, and
    fetches the package lists only when apt cannot find what it is to install without
    them.
version_added: 0.1.0
author: ipv6-seq authors (@ipv6-seq)
options:
  source:
    description: Where the program comes from.
    type: str
    choices: [deb, tree]
    required: true
  deb:
    description: The .deb on the host, for I(source=deb).
    type: path
  copied:
    description:
      - Whether the .deb was copied to the host anew in this play; in check mode the new
        one is not on the host then, so it counts as new.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Says what would be installed and installs nothing.
  diff_mode:
    support: none
    description: Shows no diff.
notes:
  - Needs root on a Debian host.
"""

EXAMPLES = r"""
- name: Copy the package to the host
  ansible.builtin.copy:
    src: files/ipv6-seq.deb
    dest: /var/cache/ipv6-seq/ipv6-seq.deb
    mode: "0644"
  register: copy

- name: Install it where it is not the installed build
  ipv6seq.ipv6_seq.install:
    source: deb
    deb: /var/cache/ipv6-seq/ipv6-seq.deb
    copied: "{{ copy.changed }}"

- name: Install what an install tree needs
  ipv6seq.ipv6_seq.install:
    source: tree
"""

RETURN = r"""
step:
  description: What was done, or would be in check mode; null for nothing.
  type: str
  returned: always
  sample: apt
why:
  description: Why, in words.
  type: str
  returned: always
  sample: ipv6-seq is not installed
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.install import TREE_NEEDS, plan_install

APT_ENV = {"DEBIAN_FRONTEND": "noninteractive"}


def query(module, *argv):
    rc, out = module.run_command(list(argv))[:2]
    return out if rc == 0 else None


def gather(module, deb, copied):
    """What the plan needs to know of the host."""
    dpkg_query = module.get_bin_path("dpkg-query", required=True)
    dpkg_deb = module.get_bin_path("dpkg-deb", required=True)
    said = query(module, dpkg_query, "-W", "-f=${db:Status-Status} ${Version}", "ipv6-seq") or ""
    status, version = (said.split(" ", 1) + [""])[:2]
    facts = {"status": status or None, "version": version or None, "deb_version": None, "same_files": False,
             "installed": []}
    listed = query(module, dpkg_query, "--show", "--showformat=${db:Status-Status} ${Package}\n", *TREE_NEEDS) or ""
    facts["installed"] = [line.split(" ", 1)[1] for line in listed.splitlines() if line.startswith("installed ")]
    # In check mode a copy still to be made is not on the host to look into.
    if deb and not (copied and module.check_mode):
        facts["deb_version"] = (query(module, dpkg_deb, "--field", deb, "Version") or "").strip() or None
        path = (query(module, dpkg_query, "--control-path", "ipv6-seq", "md5sums") or "").strip()
        theirs = query(module, dpkg_deb, "--info", deb, "md5sums")
        if path and theirs is not None:
            try:
                with open(path) as recorded:
                    facts["same_files"] = recorded.read() == theirs
            except (IOError, OSError):
                pass
    return facts


def apt_install(module, packages):
    apt_get = module.get_bin_path("apt-get", required=True)
    # A fresh host may have no package lists, or old ones that lack what is asked for: then
    # they are fetched first.
    rc = module.run_command([apt_get, "install", "--simulate"] + packages, environ_update=APT_ENV)[0]
    if rc != 0:
        module.run_command([apt_get, "update"], environ_update=APT_ENV)
    return module.run_command([apt_get, "install", "--yes", "--allow-downgrades"] + packages, environ_update=APT_ENV)


def execute(module):
    """The module's work, given an AnsibleModule (or anything with its params, check_mode,
    run_command, fail_json and get_bin_path): the result to exit with."""
    params = module.params
    step, takes, why = plan_install(params["source"], params["copied"], gather(module, params["deb"], params["copied"]))
    packages = [params["deb"] if name == "deb" else name for name in takes]
    if step and not module.check_mode:
        if step == "dpkg":
            rc, out, err = module.run_command([module.get_bin_path("dpkg", required=True), "--install"] + packages)
        else:
            rc, out, err = apt_install(module, packages)
        if rc != 0:
            module.fail_json(msg="%s could not install %s: %s" % (step, " ".join(packages), (err or out).strip()[-2000:]))
    return {"changed": step is not None, "step": step, "why": why}


def main():
    module = AnsibleModule(
        argument_spec={
            "source": {"type": "str", "choices": ["deb", "tree"], "required": True},
            "deb": {"type": "path"},
            "copied": {"type": "bool", "default": False},
        },
        required_if=[("source", "deb", ("deb",))],
        supports_check_mode=True,
    )
    module.exit_json(**execute(module))


if __name__ == "__main__":
    main()
