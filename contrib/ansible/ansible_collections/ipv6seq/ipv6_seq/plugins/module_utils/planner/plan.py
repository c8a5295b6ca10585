# -*- coding: utf-8 -*-
# Copyright: (c) 2026, the ipv6-seq authors
# MIT License (see https://opensource.org/licenses/MIT)
"""What the runs module decides, apart from what it does: the plan, from what to ask the
program to what to delete, over what the readers (readers.py) made of what a host says.
Nothing here runs a command or touches a file, so that the tests can give it any host they
like. Interfaces are compared by the kernel's index, so that a link named by an alternative
name is the same link."""

from __future__ import absolute_import, division, print_function

import ipaddress
import re

from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.inputs import (
    MAX_INTERFACE, MAX_START)
from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.readers import TOP, addable_address

__metaclass__ = type

# The only prefix length the program adds, and so the only one ever deleted.
PREFIX = 64


def values_key(run):
    """The values the program is asked about, which tell one run's addresses from another's."""
    return (run["start"], str(run["count"]), run["interface"])


def span(key):
    """The addresses values KEY cover as far as the role can tell without the program, as
    (first, last) numbers, or None. Never fewer than the program adds: it counts COUNT as
    decimal (a leading 0 is octal to the program, so fewer), and stops at the top."""
    start, count = key[0], key[1]
    if not re.fullmatch(r"[0-9]+", count):
        return None
    # A zoned start is not one the program can add: only the program may say what it covers.
    address = addable_address(start) if isinstance(start, str) and ":" in start else None
    if address is None:
        return None
    return int(address) + 1, min(int(address) + int(count), TOP)


def askable(key, limit):
    """Whether the program may be asked about KEY: a count it reads as at most LIMIT, and a
    start and an interface no longer than any real one (a hand-written conf may hold
    anything, and the kernel caps what a command's environment may hold)."""
    start, count, interface = key
    return (bool(re.fullmatch(r"[0-9]+", count)) and int(count) <= limit and len(start) <= MAX_START
            and 0 < len(interface.encode("utf-8", "replace")) <= MAX_INTERFACE)


def listed(runs, unlisted, confs):
    """The runs present, and the names of the runs to remove: those absent, and with
    UNLISTED the managed CONFS that no run names."""
    present = [run for run in runs if run["state"] == "present"]
    removed = [run["name"] for run in runs if run["state"] == "absent"]
    if unlisted:
        names = {run["name"] for run in runs}
        removed += sorted(name for name, conf in confs.items() if conf["managed"] and name not in names)
    return present, removed


def complete(key, links, on, limit):
    """Whether every address of KEY, as span() counts them, is on its link already (LINKS
    {name: index}, ON {index: {address: prefix}})."""
    covered, index = span(key), links.get(key[2])
    if covered is None or index is None or covered[1] - covered[0] >= limit:
        return False
    have = on.get(index, {})
    return all(ipaddress.IPv6Address(n) in have for n in range(covered[0], covered[1] + 1))


def dropped_sources(runs, present, removed, confs):
    """The values whose addresses may go: the old values of a run that changes, and those
    of the runs removed."""
    keys = []
    for run in present:
        old = confs.get(run["name"])
        if old is not None and values_key(old) != values_key(run):
            keys.append(values_key(old))
    keys += [values_key(run) for run in runs if run["state"] == "absent"]
    keys += [values_key(confs[name]) for name in removed if name in confs]
    return keys


class Seen(object):
    """What the module found on a host before the play: the confs read ({name: values}),
    the links ({name: index}), the addresses on them ({index: {address: prefix}}) and
    whether the program is there."""

    def __init__(self, confs, links, on, found):
        self.confs, self.links, self.on, self.found = confs, links, on, found


class Plan(object):
    """A play's decisions on one host, from the runs and remove_unlisted as checked, what
    was SEEN, and the program's answers (COVERAGE, values_key() to {"addresses", "refused",
    "lines"}); LIMIT is the most addresses the program is asked about."""

    def __init__(self, runs, unlisted, seen, coverage, limit):
        self.runs, self.coverage, self.limit = runs, coverage, limit
        self.confs, self.links, self.on, self.found = seen.confs, seen.links, seen.on, seen.found
        self.present, self.removed = listed(runs, unlisted, self.confs)
        self.warnings = []
        self.actions, self.missing = {}, {}
        self._sets = {}
        for run in self.present:
            self._decide(run)
        self.to_run = [run for run in self.present if self.actions[run["name"]] == "run"]

    def index(self, interface):
        return self.links.get(interface)

    def _decide(self, run):
        key = values_key(run)
        covered = self.coverage.get(key)
        if covered is None:
            # Not asked: the program is not there, or nothing of the run is missing.
            done = self.found and complete(key, self.links, self.on, self.limit)
            self.actions[run["name"]] = "none" if done else "run"
            if not done:
                self.missing[run["name"]] = None
        elif covered["refused"]:
            self.actions[run["name"]] = "refused"
        else:
            have = self.on.get(self.index(run["interface"]), {})
            lacking = [a for a in covered["addresses"] if a not in have]
            self.actions[run["name"]] = "run" if lacking else "none"
            if lacking:
                self.missing[run["name"]] = lacking

    def dropped_sources(self):
        """The values whose addresses may go (dropped_sources())."""
        return dropped_sources(self.runs, self.present, self.removed, self.confs)

    def adds(self, outcomes):
        """The (index, address) pairs that OUTCOMES say the runs added."""
        return [(self.index(run["interface"]), a) for run in self.to_run
                for a in outcomes[run["name"]]["added"] or []]

    def exact(self, key):
        """The (index, address) pairs the program said KEY covers; none where it was not asked."""
        covered = self.coverage.get(key)
        if not covered or covered["refused"]:
            return []
        return [(self.index(key[2]), a) for a in covered["addresses"]]

    def keeps(self, key, index, address):
        """Whether values KEY keep ADDRESS on link INDEX."""
        if self.index(key[2]) != index:
            return False
        covered = self.coverage.get(key)
        if covered is not None:
            if key not in self._sets:
                self._sets[key] = set([] if covered["refused"] else covered["addresses"])
            return address in self._sets[key]
        within = span(key)
        # Values the role cannot read without the program keep everything on their link.
        return within is None or within[0] <= int(address) <= within[1]


def questions(runs, unlisted, seen, limit):
    """The values to ask the program about, each once: those of each run present with an
    address missing, and those whose addresses may go. Never a count above LIMIT, whatever a
    conf says: a conf the play leaves as it is costs nothing."""
    if not seen.found:
        return []
    present, removed = listed(runs, unlisted, seen.confs)
    keys = [values_key(run) for run in present if not complete(values_key(run), seen.links, seen.on, limit)]
    keys += dropped_sources(runs, present, removed, seen.confs)
    unique = []
    for key in keys:
        if key not in unique and askable(key, limit):
            unique.append(key)
    return unique


def failure_message(run, lines, why=None):
    said = (run["name"], run["start"], run["count"], run["interface"])
    if why:
        return ("Run %s (start %s, count %s, interface %s) is refused, and nothing is changed for it: "
                "%s." % (said + (why,)))
    return ("Run %s (start %s, count %s, interface %s) failed, and its conf and unit are left as "
            "they were. ipv6-seq said: %s" % (said + (" | ".join(lines),)))


def settle(plan, outcomes, now):
    """What the play ends with, once the runs to run have run: a result per run, and the
    addresses to delete as sorted (index, address) pairs.

    OUTCOMES maps each run that ran to {"ok", "lines", "added"}; NOW is the addresses after
    the runs. Only what is sure goes: a failed run takes back what it added in this play and
    nothing else, a kept conf's addresses stay, and so does any address whose prefix length
    is not 64."""
    results, kept, dropped = [], [], []
    for run in plan.present:
        result, keeps, drops = _present_result(plan, run, outcomes)
        results.append(result)
        kept += keeps
        dropped += drops
    removed, drops = _removed_results(plan)
    results += removed
    dropped += drops
    named = {run["name"] for run in plan.present}
    kept += [values_key(conf) for name, conf in plan.confs.items() if name not in named and name not in plan.removed]
    return results, _deletable(plan, dropped, kept, now)


def _present_result(plan, run, outcomes):
    """One present run's result, the values it keeps, and the (index, address) pairs that
    may go because of it."""
    action = plan.actions[run["name"]]
    old = plan.confs.get(run["name"])
    result = dict(run, result="ok", added=[], lines=[])
    dropped = []
    if action == "refused":
        covered = plan.coverage[values_key(run)]
        result.update(result="failed", lines=covered["lines"],
                      message=failure_message(run, covered["lines"], covered.get("why")))
    elif action == "run" and not outcomes[run["name"]]["ok"]:
        outcome = outcomes[run["name"]]
        result.update(result="failed", lines=outcome["lines"], message=failure_message(run, outcome["lines"]))
        index = plan.index(run["interface"])
        dropped = [(index, a) for a in outcome["added"] or [] if a not in plan.on.get(index, {})]
    elif action == "run":
        result["added"] = outcomes[run["name"]]["added"]
    if result["result"] == "failed":
        return result, [] if old is None else [values_key(old)], dropped
    if old is not None and values_key(old) != values_key(run):
        dropped += plan.exact(values_key(old))
    return result, [values_key(run)], dropped


def _removed_results(plan):
    """The results of the runs absent or removed as unlisted, and the pairs they drop."""
    dropped = []
    for run in plan.runs:
        if run["state"] == "absent":
            dropped += plan.exact(values_key(run))
    results = []
    for name in plan.removed:
        if name in plan.confs:
            dropped += plan.exact(values_key(plan.confs[name]))
        run = next((r for r in plan.runs if r["name"] == name), None)
        results.append(dict(run or dict(plan.confs[name], name=name), result="removed", added=[], lines=[]))
    return results, dropped


def _deletable(plan, dropped, kept, now):
    """The DROPPED pairs that are /64 on their link NOW and that no KEPT values keep, sorted."""
    delete = set()
    for index, address in dropped:
        if index is None or now.get(index, {}).get(address) != PREFIX:
            continue
        if not any(plan.keeps(key, index, address) for key in kept):
            delete.add((index, address))
    return sorted(delete, key=lambda pair: (pair[0], int(pair[1])))


def predicted(on, adds, delete):
    """The addresses check mode expects after a play: those ON, the ADDS ((index, address)
    pairs) as /64 and the DELETE pairs gone."""
    after = {index: dict(addresses) for index, addresses in on.items()}
    for index, address in adds:
        if index is not None:
            after.setdefault(index, {}).setdefault(address, PREFIX)
    for index, address in delete:
        after.get(index, {}).pop(address, None)
    return after


def address_lines(addresses):
    """One link's addresses as the diff shows them, a line each, in order of value."""
    return "".join("%s/%s\n" % (a, addresses[a]) for a in sorted(addresses, key=int))


def diff(before, after, names):
    """The diff of each link whose addresses change, named as NAMES ({index: name}) says."""
    return [{"before_header": "addresses on %s" % names.get(index, index),
             "after_header": "addresses on %s" % names.get(index, index),
             "before": address_lines(before.get(index, {})), "after": address_lines(after.get(index, {}))}
            for index in sorted(set(before) | set(after)) if before.get(index, {}) != after.get(index, {})]
