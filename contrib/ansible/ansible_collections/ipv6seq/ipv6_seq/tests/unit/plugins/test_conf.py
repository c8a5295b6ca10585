# The conf reader and writer: systemd's EnvironmentFile= rules as a table (env_file_cases.json,
# which systemd_env_file.py checks against a real systemd in a booted test).
import json
import os

import pytest

from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner import conf

HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = "Written by the Ansible role ipv6_seq"

with open(os.path.join(HERE, "env_file_cases.json")) as cases:
    ENV_FILE_CASES = json.load(cases)


@pytest.mark.parametrize("case", ENV_FILE_CASES, ids=[case["case"] for case in ENV_FILE_CASES])
@pytest.mark.parametrize("before_254", [False, True])
def test_confs_read_as_systemd_reads_them(case, before_254):
    want = case.get("want_before_254", case["want"]) if before_254 else case["want"]
    assert conf.read_env_file(case["text"], before_254) == want


# The version where a comment's backslash stopped joining lines, and what is no version.
VERSIONS = [("systemd 252 (252.39-1~deb12u2)\n+PAM", True), ("systemd 253 (253)", True),
            ("systemd 254 (254)", False), ("systemd 257 (257.9-1~deb13u1)", False), ("", False), ("nonsense", False)]


@pytest.mark.parametrize("version,continues", VERSIONS)
def test_a_comments_backslash_joins_lines_before_systemd_254(version, continues):
    assert conf.backslash_continues_comments(version) is continues


def test_a_conf_leaves_out_what_the_unit_gives():
    assert conf.conf_values("IPV6=2001:db8::\n", MARKER) == {
        "start": "2001:db8::", "count": "1", "interface": "eth0", "managed": False}
    assert conf.conf_values("# %s\nIPV6=a\n" % MARKER, MARKER)["managed"]
    assert not conf.conf_values("IPV6=a # %s\n" % MARKER, MARKER)["managed"]


@pytest.mark.parametrize("start", ["2001:db8::ff", "fe80::1%a\"b", "fe80::1%a\\b$`c", "#x", "a;b", "'q'",
                                   "fe80::1%a'b", "x=y", "fe80::1%a\\", "a\\nb"])
def test_a_conf_reads_back_as_its_values(start):
    run = {"name": "web", "start": start, "count": 3, "interface": "eth0"}
    text = conf.conf_text(run, MARKER)
    assert conf.read_env_file(text) == {"IPV6": start, "COUNT": "3", "INTERFACE": "eth0"}
    assert conf.conf_values(text, MARKER)["managed"]
