#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, the ipv6-seq authors
# MIT License (see https://opensource.org/licenses/MIT)
# The runs of addresses on one host: gathers what the host has, plans with the planner in
# module_utils, and unless in check mode runs the runs, deletes what no run covers any
# more, writes the confs and enables the units. Everything that needs root after the adds
# happens here, in the process that made them: a new sudo started right after thousands
# of adds can take longer than Ansible waits for it.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: runs
short_description: Keep the runs of addresses of ipv6-seq on a host
description:
  - Checks the runs, reads the confs in I(conf_dir), resolves each interface to the
    kernel's link (an alternative name is the same link), asks the program which addresses
    a run covers where some may be missing (with a stand-in C(sudo) that only succeeds),
    runs the runs with addresses missing, deletes the addresses that no kept conf covers,
    writes the conf of each run that succeeded and enables and starts its unit, and stops
    and disables the unit and deletes the conf of each run removed.
  - A conf the play does not change costs nothing, whatever its C(COUNT).
  - Used by the role C(ipv6seq.ipv6_seq.ipv6_seq), which fails the host for the runs
    that failed.
version_added: 0.1.0
author: ipv6-seq authors (@ipv6-seq)
options:
  runs:
    description:
      - The runs, as the role's C(ipv6_seq_runs). Ansible checks each value's type; the
        module then checks what each value becomes (a unit name, a link name, a word of a
        conf), and names every such problem at once.
    type: list
    elements: dict
    required: true
    suboptions:
      name:
        description:
          - The unit instance and conf name, 1 to 238 letters, digits, C(_), C(-) and C(.).
        type: str
        required: true
      start:
        description:
          - The address before the first one added, one word of at most 100 characters.
        type: str
        required: true
      count:
        description:
          - How many addresses follow it, 0 to 10000.
        type: int
        required: true
      interface:
        description:
          - The link the addresses go on, by its name or an alternative name.
        type: str
        required: true
      state:
        description:
          - C(absent) stops and disables the unit and deletes the conf and the addresses.
        type: str
        choices: [present, absent]
        default: present
  remove_unlisted:
    description:
      - Also remove the runs whose conf the role wrote and that I(runs) does not list.
    type: bool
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
    description: Asks the program what it would add and changes nothing.
  diff_mode:
    support: full
    description: Shows the addresses of each link and each conf before and after.
notes:
  - Needs root, C(ip) from iproute2 and C(systemctl).
"""

EXAMPLES = r"""
- name: Keep two runs on ens3
  ipv6seq.ipv6_seq.runs:
    runs:
      - {name: web, start: "2001:db8::ff", count: 5, interface: ens3}
      - {name: api, start: "2001:db8:1::", count: 2, interface: ens3}
    deb: files/ipv6-seq.deb
  register: ipv6_seq_result

- name: Remove a run, its addresses, conf and unit
  ipv6seq.ipv6_seq.runs:
    runs:
      - {name: api, start: "2001:db8:1::", count: 2, interface: ens3, state: absent}
    deb: files/ipv6-seq.deb

# ansible-playbook site.yml --check --diff shows each link's addresses before and after,
# and changes nothing.
- name: Preview what a new count would add and delete
  ipv6seq.ipv6_seq.runs:
    runs:
      - {name: web, start: "2001:db8::ff", count: 3, interface: ens3}
    deb: files/ipv6-seq.deb
  check_mode: true
  diff: true
"""

RETURN = r"""
runs:
  description: One result a run, in the order given, then the runs removed.
  type: list
  elements: dict
  returned: unless the inputs are bad or only checked
  sample:
    - {name: web, start: "2001:db8::ff", count: 2, interface: ens3, state: present, result: ok,
       added: ["2001:db8::100"], lines: [], conf: ["IPV6=2001:db8::ff", "COUNT=2", "INTERFACE=ens3"]}
  contains:
    name:
      description: The run's name.
      type: str
      returned: always
      sample: web
    start:
      description: Its start.
      type: str
      returned: always
      sample: "2001:db8::ff"
    count:
      description: Its count.
      type: raw
      returned: always
      sample: 2
    interface:
      description: Its interface, as given.
      type: str
      returned: always
      sample: ens3
    state:
      description: Its state, C(present) or C(absent).
      type: str
      returned: always
      sample: present
    result:
      description: C(ok), C(failed) or C(removed).
      type: str
      returned: always
      sample: ok
    added:
      description: The addresses it added, or would add; null where the program is not there to say.
      type: list
      elements: str
      returned: always
      sample: ["2001:db8::100"]
    lines:
      description: What the program said, for a failed run.
      type: list
      elements: str
      returned: always
      sample: []
    message:
      description: Why it failed, naming the run and carrying the program's lines.
      type: str
      returned: when result is failed
      sample: "Run web (start 2001:db8::ff, count 2, interface nosuch) failed, ..."
    conf:
      description: The KEY=VALUE lines of its conf.
      type: list
      elements: str
      returned: when result is ok
      sample: ["IPV6=2001:db8::ff", "COUNT=2", "INTERFACE=ens3"]
deleted:
  description: The addresses deleted (or that would be).
  type: list
  elements: str
  returned: unless the inputs are bad or only checked
  sample: ["2001:db8::102/64 dev ens3"]
program_found:
  description: Whether the program is on the host.
  type: bool
  returned: unless the inputs are bad or only checked
  sample: true
problems:
  description: Every problem of the inputs, when they are bad (with a failure).
  type: list
  elements: str
  returned: when the inputs are bad
  sample: ['Run 1 ("web"): the count 1000000000 is beyond what the role supports, 0 to 10000.']
"""

import errno
import os
import shutil
import stat
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.conf import (
    backslash_continues_comments, conf_lines, conf_text, conf_values)
from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.inputs import (
    MAX_COUNT, check_inputs, shown)
from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.plan import (
    PREFIX, Plan, Seen, askable, diff, predicted, questions, settle)
from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.readers import (
    added_addresses, addresses_of, links_of, preview, program_lines)

# The names a unit instance can have, and so the confs some unit may read.
INSTANCE_CHARACTERS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789:_.\\@-")


def kind_of(mode):
    """What a file of MODE is, where it is not a regular file, or None."""
    for test, kind in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return None if stat.S_ISREG(mode) else "no regular file"


def read_conf(path):
    """The text of the regular file at PATH, never through a link and never waiting on a
    FIFO, or the kind of file it is instead (as (None, kind))."""
    try:
        handle = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as error:
        if error.errno == errno.ELOOP:
            return None, "a symbolic link"
        raise
    kind = kind_of(os.fstat(handle).st_mode)
    if kind:
        os.close(handle)
        return None, kind
    with os.fdopen(handle, "rb") as conf:
        return conf.read().decode("utf-8", "replace"), None


def read_confs(module, conf_dir, marker, continues):
    """The confs in CONF_DIR by name, as their units read them, their texts, and the kind
    of each NAME.conf that is no regular file."""
    confs, texts, odd = {}, {}, {}
    try:
        entries = sorted(os.listdir(conf_dir))
    except FileNotFoundError:
        return confs, texts, odd
    for entry in entries:
        path = os.path.join(conf_dir, entry)
        if not entry.endswith(".conf"):
            continue
        name = entry[:-len(".conf")]
        text, kind = read_conf(path)
        if kind:
            odd[name] = kind
            continue
        if not name or not set(name) <= INSTANCE_CHARACTERS:
            module.warn("%s in %s is no unit's conf (no unit can have that name), so it is left as it is"
                        % (shown(entry), conf_dir))
            continue
        texts[name] = text
        confs[name] = conf_values(text, marker, continues)
    return confs, texts, odd


def odd_conf_problems(runs, conf_dir, odd):
    """A sentence for each run whose conf path holds something other than a regular file,
    which the role neither reads nor replaces."""
    return ["Run %d (%s): %s is %s, not a regular file; the role reads and writes a conf only as one, "
            "so nothing is changed." % (number, shown(run["name"]), os.path.join(conf_dir, run["name"] + ".conf"),
                                        odd[run["name"]])
            for number, run in enumerate(runs, 1) if run["name"] in odd]


def ip_json(module, ip, *what):
    rc, out, err = module.run_command([ip, "-j"] + list(what))
    if rc != 0:
        module.fail_json(msg="ip -j %s failed: %s" % (" ".join(what), (err or out).strip()))
    return out


def look(module, ip):
    """The addresses on each link ({index: {address: prefix}}) and the links' names."""
    return addresses_of(ip_json(module, ip, "-6", "addr", "show"))


def ask(module, program, standin, key):
    """The addresses the program says values KEY cover. With a sudo that only succeeds it
    prints its line for every address and changes nothing; IPV6SEQ_VIA=sudo whatever the
    play's environment says, as the netlink way would add for real."""
    start, count, interface = key
    rc, out, err = module.run_command(
        [program, "-v6_n", count, "-interface", interface],
        environ_update={"PATH": standin, "IPV6": start, "IPV6SEQ_VIA": "sudo"})
    return preview(rc, out, err, key)


def coverage_of(module, program, keys):
    coverage = {}
    if not keys:
        return coverage
    standin = tempfile.mkdtemp(prefix="ipv6-seq-")
    try:
        # A link to true rather than a script, so that a noexec /tmp does not stop it.
        os.symlink("/bin/true", os.path.join(standin, "sudo"))
        for key in keys:
            coverage[key] = ask(module, program, standin, key)
    finally:
        shutil.rmtree(standin)
    return coverage


def unit_changes(module, results, found):
    """Enables and starts the unit of each run that succeeded, stops and disables that of
    each run removed (or, in check mode, says it would): the units changed, and the
    errors."""
    changed, errors = [], []
    systemctl = module.get_bin_path("systemctl")
    for result in results:
        if result["result"] == "failed":
            continue
        unit = "ipv6-seq@%s.service" % result["name"]
        if not found or not systemctl:
            if result["result"] == "ok":
                changed.append(unit)
            continue
        enabled = module.run_command([systemctl, "is-enabled", unit])[1]
        active = module.run_command([systemctl, "is-active", unit])[1]
        enabled, active = enabled.strip() == "enabled", active.strip() == "active"
        want = result["result"] == "ok"
        steps = []
        if enabled != want:
            steps.append("enable" if want else "disable")
        if active != want:
            steps.append("start" if want else "stop")
        if steps:
            changed.append(unit)
        for step in steps if not module.check_mode else []:
            rc, out, err = module.run_command([systemctl, step, unit])
            if rc != 0:
                errors.append("systemctl %s %s failed: %s" % (step, unit, (err or out).strip()))
    return changed, errors


def conf_changes(module, conf_dir, results, texts, marker):
    """Writes the conf of each run that succeeded and deletes that of each run removed (or,
    in check mode, does neither): the diffs of the confs that change."""
    diffs = []
    for result in results:
        path = os.path.join(conf_dir, result["name"] + ".conf")
        old = texts.get(result["name"])
        new = conf_text(result, marker) if result["result"] == "ok" else None
        if result["result"] == "failed" or old == new:
            continue
        diffs.append({"before_header": path, "after_header": path, "before": old or "", "after": new or ""})
        if module.check_mode:
            continue
        if new is None:
            os.remove(path)
            continue
        if not os.path.isdir(conf_dir):
            os.makedirs(conf_dir, 0o755)
        handle, staged = tempfile.mkstemp(dir=conf_dir, prefix=".ipv6-seq-")
        try:
            with os.fdopen(handle, "w") as conf:
                conf.write(new)
            os.chmod(staged, 0o644)
            module.atomic_move(staged, path)
        finally:
            # atomic_move fails the play itself where it cannot move: its copy goes too.
            if os.path.lexists(staged):
                os.remove(staged)
    return diffs


def execute(module):
    """The module's work, given an AnsibleModule (or anything with its params, check_mode,
    run_command, warn, fail_json, atomic_move and get_bin_path): the result to exit with."""
    params = module.params
    problems, runs, unlisted = check_inputs(params["runs"], params["remove_unlisted"],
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
    seen, texts, names = survey(module, ip, runs, found)
    plan = plan_of(module, program, runs, unlisted, seen)
    outcomes, now = run_runs(module, ip, program, plan, names)
    results, delete = settle(plan, outcomes, now)
    after = delete_addresses(module, ip, delete, now, names)

    for result in results:
        result["added"] = None if result["added"] is None else [str(a) for a in result["added"]]
        if result["result"] == "ok":
            result["conf"] = conf_lines(result)
    confs_changed = conf_changes(module, params["conf_dir"], results, texts, params["marker"])
    units_changed, unit_errors = unit_changes(module, results, found)
    if unit_errors:
        module.fail_json(msg=" ".join(unit_errors), changed=True, runs=results)
    return {
        "changed": (bool(delete) or bool(confs_changed) or bool(units_changed)
                    or any(r["result"] == "ok" and r["added"] != [] for r in results)),
        "runs": results,
        "deleted": ["%s/%d dev %s" % (address, PREFIX, names[index]) for index, address in delete],
        "program_found": found,
        "diff": diff(seen.on, after, names) + confs_changed,
    }


def survey(module, ip, runs, found):
    """What the host has before the play: a Seen, the confs' texts, and the links' names
    by index. A conf path that is no regular file fails the play here."""
    params = module.params
    systemctl = module.get_bin_path("systemctl")
    version = module.run_command([systemctl, "--version"])[1] if systemctl else ""
    confs, texts, odd = read_confs(module, params["conf_dir"], params["marker"],
                                   backslash_continues_comments(version))
    problems = odd_conf_problems(runs, params["conf_dir"], odd)
    if problems:
        module.fail_json(msg=" ".join(problems), problems=problems)
    links = links_of(ip_json(module, ip, "link", "show"))
    before, names = look(module, ip)
    return Seen(confs, links, before, found), texts, names


def plan_of(module, program, runs, unlisted, seen):
    """The play's plan, with the program asked about what it must be; a warning for each
    conf too large to look at whose addresses may go."""
    keys = questions(runs, unlisted, seen, MAX_COUNT)
    plan = Plan(runs, unlisted, seen, coverage_of(module, program, keys), MAX_COUNT)
    for key in plan.dropped_sources():
        if not askable(key, MAX_COUNT):
            module.warn("A conf with IPV6=%s COUNT=%s INTERFACE=%s is beyond what the role looks at, so the "
                        "addresses it had are left as they are" % tuple(shown(value) for value in key))
    return plan


def run_runs(module, ip, program, plan, names):
    """Each run to run, run (in check mode, taken as adding what it lacks): the outcomes by
    name, and the addresses after them. NAMES takes the links seen after the runs."""
    before = plan.on
    outcomes = {}
    if module.check_mode:
        for run in plan.to_run:
            outcomes[run["name"]] = {"ok": True, "lines": [], "added": plan.missing[run["name"]]}
        return outcomes, predicted(before, plan.adds(outcomes), [])
    for run in plan.to_run:
        rc, out, err = module.run_command(
            [program, "-v6_n", str(run["count"]), "-interface", run["interface"]],
            environ_update={"IPV6": run["start"], "IPV6SEQ_VIA": "netlink"})
        outcomes[run["name"]] = {"ok": rc == 0, "lines": program_lines(out, err),
                                 "added": added_addresses(out, run["interface"])}
    now = before
    if plan.to_run:
        now, more = look(module, ip)
        names.update(more)
    return outcomes, now


def delete_addresses(module, ip, delete, now, names):
    """The DELETE pairs taken off (in check mode, as if): the addresses after."""
    if module.check_mode:
        return predicted(now, [], delete)
    for index, address in delete:
        rc, out, err = module.run_command(
            [ip, "-6", "addr", "del", "%s/%d" % (address, PREFIX), "dev", names[index]])
        if rc != 0:
            module.warn("ip could not delete %s/%d from %s: %s"
                        % (address, PREFIX, names[index], (err or out).strip()))
    return look(module, ip)[0] if delete else now


def main():
    module = AnsibleModule(
        argument_spec={
            "runs": {"type": "list", "elements": "dict", "required": True, "options": {
                "name": {"type": "str", "required": True},
                "start": {"type": "str", "required": True},
                "count": {"type": "int", "required": True},
                "interface": {"type": "str", "required": True},
                "state": {"type": "str", "choices": ["present", "absent"], "default": "present"},
            }},
            "remove_unlisted": {"type": "bool", "default": False},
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
