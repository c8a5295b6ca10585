# -*- coding: utf-8 -*-
# What the role decides, apart from what it does: the checks of its inputs, the readers of
# what a host has (its confs, ip's JSON, the program's lines) and the plan. Nothing here
# runs a command or touches a file, so that the tests can give it any host they like.
# Plain Python 3 without Ansible, for the Python of every target.

from __future__ import absolute_import, division, print_function

import ipaddress
import json
import re
import unicodedata

__metaclass__ = type

# The only prefix length the program adds, and so the only one ever deleted.
PREFIX = 64
# What a unit starts with where its conf leaves a value out (the unit's Environment= line).
UNIT_DEFAULTS = {"COUNT": "1", "INTERFACE": "eth0"}
RUN_KEYS = ("name", "start", "count", "interface", "state")
REQUIRED_KEYS = ("name", "start", "count", "interface")
# A run's name becomes ipv6-seq@NAME.service and /etc/ipv6-seq/NAME.conf: a unit name has
# 255 bytes at most, and "ipv6-seq@" and ".service" take 17 of them.
NAME_SHAPE = re.compile(r"[A-Za-z0-9_.-]{1,238}")
# The names a unit instance can have, and so the confs some unit may read.
INSTANCE_SHAPE = re.compile(r"[A-Za-z0-9:_.\\@-]+")
COUNT_SHAPE = re.compile(r"[+-]?[0-9]+")
ADDED_LINE = re.compile(r"Added IPv6 address (\S+) to interface (.+)")
TRUE_WORDS = ("true", "yes", "on", "1")
FALSE_WORDS = ("false", "no", "off", "0")


def shown(value):
    """A value as the messages show it: quoted, with its newlines and the like escaped."""
    try:
        return json.dumps(value)
    except (TypeError, ValueError):
        return repr(value)


def _unprintable(char):
    return char.isspace() or unicodedata.category(char) in ("Cc", "Cf", "Zl", "Zp")


def interface_problem(value):
    """Why VALUE cannot be a Linux link name, or None."""
    if not isinstance(value, str):
        return "is not a text"
    if any(char in "/:" or _unprintable(char) for char in value):
        return 'holds "/", ":", whitespace or a control character'
    size = len(value.encode("utf-8", "surrogatepass"))
    if not 1 <= size <= 15:
        return "has %d bytes, not 1 to 15" % size
    if value in (".", ".."):
        return "is . or .."
    return None


def start_problem(value):
    if not isinstance(value, str) or not value:
        return "is not a word"
    if any(_unprintable(char) for char in value):
        return "holds whitespace or a control character"
    return None


def as_count(value):
    """VALUE as an integer, or None: an integer, or the digits of one (as -e gives it)."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, str) and COUNT_SHAPE.fullmatch(value):
        return int(value)
    return None


def as_bool(value):
    if isinstance(value, bool):
        return value
    if isinstance(value, str) and value.lower() in TRUE_WORDS + FALSE_WORDS:
        return value.lower() in TRUE_WORDS
    return None


def check_inputs(runs, remove_unlisted, deb="", install_tree=""):
    """Every problem of the role's inputs, each a sentence, and the runs as the role uses
    them: (problems, runs, remove_unlisted). The runs are only good when there are no
    problems."""
    problems = []
    if bool(deb) == bool(install_tree):
        problems.append("Set exactly one of ipv6_seq_deb and ipv6_seq_install_tree: %s."
                        % ("both are set" if deb else "neither is set"))
    unlisted = as_bool(remove_unlisted)
    if unlisted is None:
        problems.append("ipv6_seq_remove_unlisted is true or false, not %s." % shown(remove_unlisted))
    if not isinstance(runs, list):
        problems.append("ipv6_seq_runs must be a list of runs, each a mapping, not %s." % shown(runs))
        return problems, [], unlisted
    good = []
    names = []
    for index, run in enumerate(runs, 1):
        if not isinstance(run, dict):
            problems.append("Run %d is not a mapping: %s." % (index, shown(run)))
            continue
        said = "Run %d (%s)" % (index, shown(run.get("name", "no name")))
        lacks = [key for key in REQUIRED_KEYS if key not in run]
        if lacks:
            problems.append("%s has no %s." % (said, ", ".join(lacks)))
        unknown = sorted(str(key) for key in run if key not in RUN_KEYS)
        if unknown:
            problems.append("%s has keys the role does not know: %s." % (said, ", ".join(unknown)))
        name = run.get("name")
        if isinstance(name, int) and not isinstance(name, bool):
            name = str(name)
        if "name" in run:
            if isinstance(name, str) and NAME_SHAPE.fullmatch(name):
                names.append(name)
            else:
                problems.append('%s: a name is 1 to 238 letters, digits, "_", "-" and "." '
                                "(it names a conf and a unit), not %s." % (said, shown(run["name"])))
        if "interface" in run:
            why = interface_problem(run["interface"])
            if why:
                problems.append("%s: the interface %s %s; a Linux link name is 1 to 15 bytes, none of "
                                'them "/", ":", whitespace or a control character, and not "." or "..".'
                                % (said, shown(run["interface"]), why))
        if "start" in run:
            why = start_problem(run["start"])
            if why:
                problems.append("%s: the start %s %s; it is one word without whitespace or "
                                "control characters." % (said, shown(run["start"]), why))
        count = as_count(run.get("count"))
        if "count" in run and count is None:
            problems.append("%s: the count %s is not an integer." % (said, shown(run["count"])))
        state = run.get("state", "present")
        if state not in ("present", "absent"):
            problems.append("%s: the state is present or absent, not %s." % (said, shown(state)))
        good.append({"name": name, "start": run.get("start"), "count": count,
                     "interface": run.get("interface"), "state": state})
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        problems.append("Each run needs a name of its own; given more than once: %s." % ", ".join(twice))
    return problems, good, unlisted


# --- what a host has -----------------------------------------------------------------

NEWLINE = "\n\r"
WHITESPACE = " \t\n\r"
COMMENTS = "#;"
# What a backslash in double quotes keeps as it is rather than as itself.
QUOTED_ESCAPES = '"\\`$'


def read_env_file(text, comment_continues=False):
    """The variables that systemd reads from TEXT as an EnvironmentFile=: KEY=VALUE lines,
    blanks and surrounding whitespace dropped, lines starting with # or ; left out, single
    and double quotes, backslash escapes and continuation lines. Before systemd 254 a
    comment ending in a backslash went on to the next line too (COMMENT_CONTINUES)."""
    env = {}
    state = "pre_key"
    key = value = ""
    # Where the whitespace at the end of an unquoted value starts, or None.
    trailing = None

    def push():
        name = key.rstrip(WHITESPACE)
        if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            env[name] = value if trailing is None else value[:trailing]

    for char in text:
        if state == "pre_key":
            if char in COMMENTS:
                state = "comment"
            elif char not in WHITESPACE:
                state, key, value, trailing = "key", char, "", None
        elif state == "key":
            if char in NEWLINE:
                state = "pre_key"
            elif char == "=":
                state = "pre_value"
            else:
                key += char
        elif state == "pre_value":
            if char in NEWLINE:
                push()
                state = "pre_key"
            elif char == "'":
                state = "single"
            elif char == '"':
                state = "double"
            elif char == "\\":
                state = "escape"
            elif char not in WHITESPACE:
                state, value, trailing = "value", value + char, None
        elif state == "value":
            if char in NEWLINE:
                push()
                state = "pre_key"
            elif char == "\\":
                state, trailing = "escape", None
            else:
                if char in WHITESPACE:
                    trailing = len(value) if trailing is None else trailing
                else:
                    trailing = None
                value += char
        elif state == "escape":
            state = "value"
            # An escaped newline joins the lines.
            if char not in NEWLINE:
                value += char
        elif state == "single":
            if char == "'":
                state = "pre_value"
            else:
                value += char
        elif state == "double":
            if char == '"':
                state = "pre_value"
            elif char == "\\":
                state = "double_escape"
            else:
                value += char
        elif state == "double_escape":
            state = "double"
            if char in QUOTED_ESCAPES:
                value += char
            elif char != "\n":
                value += "\\" + char
        elif state == "comment":
            if char == "\\" and comment_continues:
                state = "comment_escape"
            elif char in NEWLINE:
                state = "pre_key"
        elif state == "comment_escape":
            state = "comment"
    if state in ("pre_value", "value", "escape", "single", "double", "double_escape"):
        push()
    return env


def conf_values(text, marker, comment_continues=False):
    """A conf as its unit reads it: start, count and interface as texts, and whether the
    role wrote it (a comment line with MARKER)."""
    env = dict(UNIT_DEFAULTS)
    env.update(read_env_file(text, comment_continues))
    managed = any(line.lstrip().startswith("#") and marker in line for line in text.split("\n"))
    return {"start": env.get("IPV6", ""), "count": env["COUNT"], "interface": env["INTERFACE"],
            "managed": managed}


# What a conf may hold unquoted: systemd reads these characters as themselves.
PLAIN_VALUE = re.compile(r"[A-Za-z0-9:._%+,/@-]+")


def conf_lines(run):
    """A run's conf as KEY=VALUE lines that systemd reads back as the run's values."""
    lines = []
    for key, value in (("IPV6", run["start"]), ("COUNT", str(run["count"])), ("INTERFACE", run["interface"])):
        if not PLAIN_VALUE.fullmatch(value):
            value = '"%s"' % re.sub(r'(["\\`$])', r"\\\1", value)
        lines.append("%s=%s" % (key, value))
    return lines


def values_key(run):
    """The values the program is asked about, which tell one run's addresses from another's."""
    return (run["start"], str(run["count"]), run["interface"])


def address_value(text):
    """TEXT as an address value without its zone, or None. ip and the program may write one
    address in two ways, so addresses are compared as values."""
    try:
        return ipaddress.IPv6Address(text.split("%", 1)[0])
    except ValueError:
        return None


def added_addresses(output, interface):
    """The addresses the program says it added to INTERFACE: only the lines that are
    "Added IPv6 address ADDRESS to interface INTERFACE" whole, of this very interface."""
    found = []
    for line in output.split("\n"):
        match = ADDED_LINE.fullmatch(line)
        if match and match.group(2) == interface:
            address = address_value(match.group(1))
            if address is not None:
                found.append(address)
    return found


def interface_addresses(ip_json):
    """`ip -j -6 addr show` as {interface: {address: prefix length}}."""
    seen = {}
    for link in json.loads(ip_json or "[]"):
        name = link.get("ifname")
        if not isinstance(name, str):
            continue
        on = seen.setdefault(name, {})
        for info in link.get("addr_info", []):
            address = address_value(str(info.get("local", "")))
            if info.get("family") == "inet6" and address is not None:
                on[address] = info.get("prefixlen")
    return seen


# --- the plan ------------------------------------------------------------------------

def plan_runs(runs, coverage, on):
    """What to do with each run present: {name: "run" | "none" | "refused"} and the
    addresses each run to run lacks ({name: [addresses]}, None where the program was not
    there to say). COVERAGE maps values_key() to {"addresses", "refused", "lines"}; a key
    missing means the program could not be asked."""
    actions, missing = {}, {}
    for run in runs:
        if run["state"] != "present":
            continue
        covered = coverage.get(values_key(run))
        if covered is None:
            actions[run["name"]], missing[run["name"]] = "run", None
        elif covered["refused"]:
            actions[run["name"]] = "refused"
        else:
            lacking = [a for a in covered["addresses"] if a not in on.get(run["interface"], {})]
            actions[run["name"]] = "run" if lacking else "none"
            if lacking:
                missing[run["name"]] = lacking
    return actions, missing


def removed_names(runs, remove_unlisted, confs):
    """The runs that go: those marked absent and, if asked, the ones this role wrote that
    the inputs no longer list."""
    names = [run["name"] for run in runs if run["state"] == "absent"]
    if remove_unlisted:
        listed = {run["name"] for run in runs}
        names += sorted(name for name, conf in confs.items() if conf["managed"] and name not in listed)
    return names


def failure_message(run, lines):
    return ("Run %s (start %s, count %s, interface %s) failed, and its conf and unit are left as "
            "they were. ipv6-seq said: %s" % (run["name"], run["start"], run["count"], run["interface"],
                                              " | ".join(lines)))


def settle(runs, remove_unlisted, confs, coverage, before, now, outcomes):
    """What the play ends with, once the runs to run have run: a result per run, and the
    addresses to delete as sorted (interface, address) pairs.

    BEFORE and NOW are the addresses on each interface before the play and after the runs;
    OUTCOMES maps each run that ran to {"ok", "lines", "added"}. Only what is sure goes:
    a failed run takes back what it added in this play and nothing else, a kept conf's
    addresses stay, and so does any address whose prefix length is not 64."""
    actions, _ = plan_runs(runs, coverage, before)
    removed = removed_names(runs, remove_unlisted, confs)
    results, kept, dropped = [], [], []
    by_name = {}
    unknown = False

    def covers(key, interface):
        covered = coverage.get(key)
        return [(interface, a) for a in covered["addresses"]] if covered else []

    for run in runs:
        if run["state"] != "present":
            continue
        by_name[run["name"]] = run
        action = actions[run["name"]]
        old = confs.get(run["name"])
        result = dict(run, result="ok", added=[], lines=[])
        if action == "refused":
            lines = coverage[values_key(run)]["lines"]
            result.update(result="failed", lines=lines, message=failure_message(run, lines))
        elif action == "run" and not outcomes[run["name"]]["ok"]:
            outcome = outcomes[run["name"]]
            result.update(result="failed", lines=outcome["lines"],
                          message=failure_message(run, outcome["lines"]))
            dropped += [(run["interface"], a) for a in outcome["added"]
                        if a not in before.get(run["interface"], {})]
        elif action == "run":
            result["added"] = outcomes[run["name"]]["added"]
        if result["result"] == "failed":
            if old is not None:
                kept.append(values_key(old))
        else:
            kept.append(values_key(run))
            if old is not None and values_key(old) != values_key(run):
                dropped += covers(values_key(old), old["interface"])
        results.append(result)
    for run in runs:
        if run["state"] == "absent":
            dropped += covers(values_key(run), run["interface"])
    for name in removed:
        if name in confs:
            conf = confs[name]
            dropped += covers(values_key(conf), conf["interface"])
        run = next((r for r in runs if r["name"] == name), None)
        results.append(dict(run or confs[name], name=name, result="removed", added=[], lines=[]))
    for name, conf in confs.items():
        if name not in by_name and name not in removed:
            kept.append(values_key(conf))
    for key in kept:
        unknown = unknown or key not in coverage
    if unknown:
        # A conf whose addresses the program could not say: nothing is sure to be unused.
        return results, []
    keep = set()
    for key in kept:
        keep.update(covers(key, key[2]))
    delete = {(interface, address) for interface, address in dropped
              if (interface, address) not in keep and now.get(interface, {}).get(address) == PREFIX}
    return results, sorted(delete, key=lambda pair: (pair[0], int(pair[1])))


def predicted(on, missing, delete):
    """The addresses check mode expects after a play: those on, the missing ones added (as
    /64) and the deleted ones gone."""
    after = {interface: dict(addresses) for interface, addresses in on.items()}
    for interface, addresses in missing:
        for address in addresses:
            after.setdefault(interface, {}).setdefault(address, PREFIX)
    for interface, address in delete:
        after.get(interface, {}).pop(address, None)
    return after


def address_lines(addresses):
    """One interface's addresses as the diff shows them, a line each, in order of value."""
    return "".join("%s/%s\n" % (a, addresses[a]) for a in sorted(addresses, key=int))
