# -*- coding: utf-8 -*-
# Copyright: (c) 2026, the ipv6-seq authors
# MIT License (see https://opensource.org/licenses/MIT)
"""The checks of the role's inputs: every problem named at once, each value quoted and cut
short, and the runs as the rest of the role uses them. Pure: nothing here runs a command."""

from __future__ import absolute_import, division, print_function

import json
import re
import unicodedata

__metaclass__ = type

# The most addresses one run may have. The README calls 10,000 many; a play asks the
# program about every address of a run it changes, so a count far beyond would hang it.
MAX_COUNT = 10000
# The longest start looked at: the longest address text with a zone is far shorter, and a
# start goes into the program's environment, which the kernel caps.
MAX_START = 100
# The longest name of a link: a link's own name has 15 bytes at most, but it may be given
# by an alternative name, which the kernel lets have 127.
MAX_INTERFACE = 127
# How much of a bad value a message quotes.
SHOWN = 60
RUN_KEYS = ("name", "start", "count", "interface", "state")
REQUIRED_KEYS = ("name", "start", "count", "interface")
# A run's name becomes ipv6-seq@NAME.service and /etc/ipv6-seq/NAME.conf: a unit name has
# 255 bytes at most, and "ipv6-seq@" and ".service" take 17 of them.
NAME_SHAPE = re.compile(r"[A-Za-z0-9_.-]{1,238}")
# Plain decimal digits: a sign or another base would mean another count to the program
# than to the role.
COUNT_SHAPE = re.compile(r"[0-9]+")
TRUE_WORDS = ("true", "yes", "on", "1")
FALSE_WORDS = ("false", "no", "off", "0")


def shown(value):
    """A value as the messages show it: quoted, its newlines, control characters and lone
    surrogates escaped, and cut short when long."""
    try:
        text = json.dumps(value)
    except (TypeError, ValueError):
        text = repr(value)
    if len(text) <= SHOWN:
        return text
    size = len(value) if isinstance(value, (str, list, dict)) else len(text)
    return "%s... (%d long)" % (text[:SHOWN], size)


def _unprintable(char):
    # Cs: a lone surrogate, which no text a command or a file takes can hold.
    return char.isspace() or unicodedata.category(char) in ("Cc", "Cf", "Cs", "Zl", "Zp")


def interface_problem(value):
    """Why VALUE cannot be a Linux link name, or None."""
    if not isinstance(value, str):
        return "is not a text"
    if any(char in "/:" or _unprintable(char) for char in value):
        return 'holds "/", ":", whitespace or a control character'
    size = len(value.encode("utf-8"))
    if not 1 <= size <= MAX_INTERFACE:
        return "has %d bytes, not 1 to %d" % (size, MAX_INTERFACE)
    if value in (".", ".."):
        return "is . or .."
    return None


def start_problem(value):
    """Why VALUE cannot be a start, or None; the program says whether it is an address."""
    if not isinstance(value, str) or not value:
        return "is not a word"
    if len(value) > MAX_START:
        return "has %d characters, more than %d" % (len(value), MAX_START)
    if any(_unprintable(char) for char in value):
        return "holds whitespace or a control character"
    return None


def as_count(value):
    """VALUE as a count, or None: an integer, or its decimal digits (as -e gives it)."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, str) and COUNT_SHAPE.fullmatch(value):
        return int(value)
    return None


def as_bool(value):
    """VALUE as a boolean, or None: a boolean, or one of the words for one in any case (as
    -e gives it)."""
    if isinstance(value, bool):
        return value
    if isinstance(value, str) and value.lower() in TRUE_WORDS + FALSE_WORDS:
        return value.lower() in TRUE_WORDS
    return None


def _given(run, key):
    # A sub-option left out reaches the module as null, so null counts as left out.
    return run.get(key) is not None


def _run_problems(said, run):
    problems = []
    lacks = [key for key in REQUIRED_KEYS if not _given(run, key)]
    if lacks:
        problems.append("%s has no %s." % (said, ", ".join(lacks)))
    unknown = sorted(shown(key) for key in run if key not in RUN_KEYS)
    if unknown:
        problems.append("%s has keys the role does not know: %s." % (said, ", ".join(unknown)))
    if _given(run, "name") and not NAME_SHAPE.fullmatch(_name(run)):
        problems.append('%s: a name is 1 to 238 letters, digits, "_", "-" and "." '
                        "(it names a conf and a unit), not %s." % (said, shown(run["name"])))
    if _given(run, "interface"):
        why = interface_problem(run["interface"])
        if why:
            problems.append("%s: the interface %s %s; a Linux link name is 1 to 15 bytes, an alternative "
                            'one 1 to %d, none of them "/", ":", whitespace or a control character, and not '
                            '"." or "..".' % (said, shown(run["interface"]), why, MAX_INTERFACE))
    if _given(run, "start"):
        why = start_problem(run["start"])
        if why:
            problems.append("%s: the start %s %s; it is one word without whitespace or "
                            "control characters." % (said, shown(run["start"]), why))
    if _given(run, "count"):
        count = as_count(run["count"])
        if count is None:
            problems.append("%s: the count %s is not a whole number of decimal digits." % (said, shown(run["count"])))
        elif not 0 <= count <= MAX_COUNT:
            problems.append("%s: the count %s is beyond what the role supports, 0 to %d."
                            % (said, shown(run["count"]), MAX_COUNT))
    state = run.get("state", "present")
    if state not in ("present", "absent"):
        problems.append("%s: the state is present or absent, not %s." % (said, shown(state)))
    return problems


def _name(run):
    name = run.get("name")
    if isinstance(name, int) and not isinstance(name, bool):
        return str(name)
    return name if isinstance(name, str) else ""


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
        said = "Run %d (%s)" % (index, shown(run["name"]) if _given(run, "name") else "no name")
        problems += _run_problems(said, run)
        if _given(run, "name"):
            names.append(_name(run))
        good.append({"name": _name(run), "start": run.get("start"), "count": as_count(run.get("count")),
                     "interface": run.get("interface"), "state": run.get("state", "present")})
    twice = sorted({name for name in names if name and names.count(name) > 1})
    if twice:
        problems.append("Each run needs a name of its own; given more than once: %s." % ", ".join(twice))
    return problems, good, unlisted
