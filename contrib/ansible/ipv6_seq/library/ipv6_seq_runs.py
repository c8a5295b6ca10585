#!/usr/bin/python
# -*- coding: utf-8 -*-
# The runs of addresses on one host: gathers what the host has, plans with
# module_utils/ipv6_seq_plan.py, and unless in check mode runs the runs and deletes what
# no run covers any more. Confs and units are the role's tasks' part.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: ipv6_seq_runs
short_description: Keep the runs of addresses of ipv6-seq on a host
description:
  - Checks the runs, reads the confs in I(conf_dir), asks the program which addresses each
    run covers (with a stand-in C(sudo) that only succeeds), looks at the addresses on the
    interfaces, runs the runs with addresses missing and deletes the addresses that no
    kept conf covers.
  - Writes no conf and touches no unit; the role's tasks do that with the results.
options:
  runs:
    description: The runs, as the role's C(ipv6_seq_runs).
    type: raw
    required: true
  remove_unlisted:
    description: Also remove the runs whose conf the role wrote and that I(runs) does not list.
    type: raw
    default: false
  deb:
    description: The role's C(ipv6_seq_deb), only to check that exactly one source is set.
    type: str
    default: ""
  install_tree:
    description: The role's C(ipv6_seq_install_tree), likewise.
    type: str
    default: ""
  check_only:
    description: Check the inputs and do nothing else.
    type: bool
    default: false
  program:
    description: The program.
    type: path
    default: /usr/bin/ipv6-seq
  conf_dir:
    description: Where the confs are.
    type: path
    default: /etc/ipv6-seq
  marker:
    description: The comment that marks a conf the role wrote.
    type: str
    default: Written by the Ansible role ipv6_seq
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
author: the ipv6-seq authors
"""

EXAMPLES = r"""
- name: Add, change and remove the runs
  ipv6_seq_runs:
    runs:
      - {name: web, start: "2001:db8::ff", count: 5, interface: ens3}
"""

RETURN = r"""
runs:
  description: >-
    One result a run: its name, start, count, interface and state, C(result) (ok, failed or
    removed), C(added) (the addresses it added, or would add; null where the program is not
    there to say), C(lines) and C(message) for a failed run.
  type: list
  returned: unless the inputs are bad
deleted:
  description: The addresses deleted (or that would be), as "ADDRESS/64 dev INTERFACE".
  type: list
  returned: unless the inputs are bad
program_found:
  description: Whether the program is on the host.
  type: bool
  returned: unless the inputs are bad
"""

import os
import re
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.ipv6_seq_plan import (INSTANCE_SHAPE, PREFIX, added_addresses,
                                                address_lines, check_inputs, conf_lines, conf_values,
                                                interface_addresses, plan_runs, predicted,
                                                settle, values_key)


def read_confs(module, conf_dir, marker, comment_continues):
    confs = {}
    try:
        entries = sorted(os.listdir(conf_dir))
    except FileNotFoundError:
        return confs
    for entry in entries:
        path = os.path.join(conf_dir, entry)
        if not entry.endswith(".conf") or not os.path.isfile(path):
            continue
        name = entry[:-len(".conf")]
        if not INSTANCE_SHAPE.fullmatch(name):
            module.warn("%r is no unit's conf (no unit can have that name), so it is left as it is" % path)
            continue
        with open(path, "rb") as conf:
            text = conf.read().decode("utf-8", "replace")
        confs[name] = conf_values(text, marker, comment_continues)
    return confs


def comment_continues(module):
    """Whether this host's systemd still runs a comment ending in a backslash on into the
    next line, as it did before version 254."""
    systemctl = module.get_bin_path("systemctl")
    rc, out, _ = module.run_command([systemctl, "--version"]) if systemctl else (1, "", "")
    match = re.match(r"systemd (\d+)", out) if rc == 0 else None
    return bool(match) and int(match.group(1)) < 254


def addresses_on(module, ip):
    rc, out, err = module.run_command([ip, "-j", "-6", "addr", "show"])
    if rc != 0:
        module.fail_json(msg="ip -j -6 addr show failed: %s" % (err or out).strip())
    return interface_addresses(out)


def program_lines(out, err):
    return [line for line in (out + err).split("\n") if line]


def ask(module, program, standin, key):
    """The addresses the program says values KEY cover. With a sudo that only succeeds it
    prints its line for every address and changes nothing."""
    start, count, interface = key
    rc, out, err = module.run_command(
        [program, "-v6_n", count, "-interface", interface],
        environ_update={"PATH": standin, "IPV6": start, "IPV6SEQ_VIA": "sudo"})
    return {"addresses": added_addresses(out, interface), "refused": rc != 0,
            "lines": program_lines(out, err)}


def execute(module):
    """The module's work, given an AnsibleModule (or anything with its params, check_mode,
    run_command, warn, fail_json and get_bin_path): the result to exit with."""
    params = module.params
    problems, runs, remove_unlisted = check_inputs(params["runs"], params["remove_unlisted"],
                                                   params["deb"], params["install_tree"])
    if problems:
        module.fail_json(msg=" ".join(problems), problems=problems)
    if params["check_only"]:
        return {"changed": False}
    program = params["program"]
    found = os.access(program, os.X_OK)
    if not found and not module.check_mode:
        module.fail_json(msg="ipv6-seq is not installed at %s" % program)
    ip = module.get_bin_path("ip", required=True)
    confs = read_confs(module, params["conf_dir"], params["marker"], comment_continues(module))
    keys = []
    for values in [values_key(run) for run in runs] + [values_key(conf) for conf in confs.values()]:
        if values not in keys:
            keys.append(values)
    coverage = {}
    if found:
        standin = tempfile.mkdtemp(prefix="ipv6-seq-")
        try:
            # A link to true rather than a script, so that a noexec /tmp does not stop it.
            os.symlink("/bin/true", os.path.join(standin, "sudo"))
            for key in keys:
                coverage[key] = ask(module, program, standin, key)
        finally:
            shutil.rmtree(standin)
    before = addresses_on(module, ip)
    actions, missing = plan_runs(runs, coverage, before)
    to_run = [run for run in runs if actions.get(run["name"]) == "run"]

    outcomes = {}
    if module.check_mode:
        for run in to_run:
            outcomes[run["name"]] = {"ok": True, "lines": [], "added": missing[run["name"]]}
        now = predicted(before, [(run["interface"], missing[run["name"]] or []) for run in to_run], [])
    else:
        for run in to_run:
            rc, out, err = module.run_command(
                [program, "-v6_n", str(run["count"]), "-interface", run["interface"]],
                environ_update={"IPV6": run["start"], "IPV6SEQ_VIA": "netlink"})
            outcomes[run["name"]] = {"ok": rc == 0, "lines": program_lines(out, err),
                                     "added": added_addresses(out, run["interface"])}
        now = addresses_on(module, ip) if to_run else before
    results, delete = settle(runs, remove_unlisted, confs, coverage, before, now, outcomes)

    if module.check_mode:
        after = predicted(now, [], delete)
    else:
        for interface, address in delete:
            rc, out, err = module.run_command(
                [ip, "-6", "addr", "del", "%s/%d" % (address, PREFIX), "dev", interface])
            if rc != 0:
                module.warn("ip could not delete %s/%d from %s: %s"
                            % (address, PREFIX, interface, (err or out).strip()))
        after = addresses_on(module, ip) if delete else now

    interfaces = sorted(set(before) | set(after))
    diff = [{"before_header": "addresses on %s" % interface, "after_header": "addresses on %s" % interface,
             "before": address_lines(before.get(interface, {})), "after": address_lines(after.get(interface, {}))}
            for interface in interfaces if before.get(interface, {}) != after.get(interface, {})]
    for result in results:
        result["added"] = None if result["added"] is None else [str(a) for a in result["added"]]
        if result["result"] == "ok":
            result["conf"] = conf_lines(result)
    return {
        "changed": bool(delete) or any(r["result"] == "ok" and r["added"] != [] for r in results),
        "runs": results,
        "deleted": ["%s/%d dev %s" % (address, PREFIX, interface) for interface, address in delete],
        "program_found": found,
        "diff": diff,
    }


def main():
    module = AnsibleModule(
        argument_spec={
            "runs": {"type": "raw", "required": True},
            "remove_unlisted": {"type": "raw", "default": False},
            "deb": {"type": "str", "default": ""},
            "install_tree": {"type": "str", "default": ""},
            "check_only": {"type": "bool", "default": False},
            "program": {"type": "path", "default": "/usr/bin/ipv6-seq"},
            "conf_dir": {"type": "path", "default": "/etc/ipv6-seq"},
            "marker": {"type": "str", "default": "Written by the Ansible role ipv6_seq"},
        },
        supports_check_mode=True,
    )
    module.exit_json(**execute(module))


if __name__ == "__main__":
    main()
