# -*- coding: utf-8 -*-
# Copyright: (c) 2026, the ipv6-seq authors
# MIT License (see https://opensource.org/licenses/MIT)
"""The confs as their units read them: systemd's EnvironmentFile= reader, and the conf
lines the role writes. Pure, and free of the rest of the planner and of Ansible, so that a
test can check it against a real systemd with nothing else at hand."""

from __future__ import absolute_import, division, print_function

import re

__metaclass__ = type

# What a unit starts with where its conf leaves a value out (the unit's Environment= line).
UNIT_DEFAULTS = {"COUNT": "1", "INTERFACE": "eth0"}
# The systemd version from which a comment ending in a backslash no longer runs on into the
# next line.
COMMENTS_END_AT_LINE_END = 254

NEWLINE = "\n\r"
WHITESPACE = " \t\n\r"
COMMENTS = "#;"
# What a backslash in double quotes keeps as it is rather than as itself.
QUOTED_ESCAPES = '"\\`$'


def read_env_file(text, comment_continues=False):
    """The variables that systemd reads from TEXT as an EnvironmentFile=: KEY=VALUE lines,
    blanks and surrounding whitespace dropped, lines starting with # or ; left out, single
    and double quotes, backslash escapes and continuation lines. Before systemd 254 a
    comment ending in a backslash went on to the next line too (COMMENT_CONTINUES). None for
    a text with a NUL, which systemd refuses whole: the unit does not start."""
    if "\0" in text:
        return None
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


def backslash_continues_comments(version_text):
    """Whether the systemd that printed VERSION_TEXT (`systemctl --version`) still runs a
    comment ending in a backslash on into the next line; False where it cannot be told."""
    match = re.match(r"systemd (\d+)", version_text or "")
    return bool(match) and int(match.group(1)) < COMMENTS_END_AT_LINE_END


def conf_values(text, marker, continues=False):
    """A conf as its unit reads it: start, count and interface as texts, and whether the
    role wrote it (a comment line with MARKER)."""
    env = dict(UNIT_DEFAULTS)
    env.update(read_env_file(text, continues) or {})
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


def conf_text(run, marker):
    """The whole conf the role writes for RUN: a comment with MARKER, then its lines."""
    return "# %s; read by ipv6-seq@%s.service, see ipv6-seq(1).\n%s\n" % (
        marker, run["name"], "\n".join(conf_lines(run)))
