# The role's module against a host made of canned command output: what it runs, in check
# mode and not, and the diff it gives.
import ipaddress
import json
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROLE = os.path.join(HERE, "..", "..", "contrib", "ansible", "ipv6_seq")
sys.path.insert(0, os.path.join(ROLE, "module_utils"))
sys.path.insert(0, os.path.join(ROLE, "library"))
import ipv6_seq_plan  # noqa: E402

# The module imports its planner as Ansible ships it to a host.
sys.modules["ansible.module_utils.ipv6_seq_plan"] = ipv6_seq_plan
import ipv6_seq_runs  # noqa: E402

A = ipaddress.IPv6Address


class Failed(Exception):
    pass


class Host:
    """What the module sees of a host: the addresses on eth0, the program's answers (the
    addresses after start, or a refusal for a start that is no address) and every command
    it was given."""

    def __init__(self, on, program=True, check_mode=False, confs=None, tmp=None, **params):
        self.on = {A(text): prefix for text, prefix in on.items()}
        self.calls = []
        self.warnings = []
        self.check_mode = check_mode
        conf_dir = str(tmp / "confs")
        os.mkdir(conf_dir)
        for name, text in (confs or {}).items():
            with open(os.path.join(conf_dir, name + ".conf"), "w") as conf:
                conf.write(text)
        # Never run: run_command answers for it.
        (tmp / "ipv6-seq").write_text("")
        (tmp / "ipv6-seq").chmod(0o755)
        self.params = dict(runs=[], remove_unlisted=False, deb="x.deb", install_tree="", check_only=False,
                           program=str(tmp / ("ipv6-seq" if program else "none")), conf_dir=conf_dir,
                           marker="Written by the Ansible role ipv6_seq")
        self.params.update(params)
        self.program = self.params["program"]

    def fail_json(self, **result):
        raise Failed(result)

    def warn(self, text):
        self.warnings.append(text)

    def get_bin_path(self, name, required=False):
        return "/sbin/" + name

    def run_command(self, argv, environ_update=None):
        env = dict(environ_update or {})
        self.calls.append((list(argv), env))
        if argv == ["/sbin/systemctl", "--version"]:
            return 0, "systemd 252 (252.39-1~deb12u2)\n+PAM\n", ""
        if argv == ["/sbin/ip", "-j", "-6", "addr", "show"]:
            info = [{"family": "inet6", "local": str(a), "prefixlen": p} for a, p in self.on.items()]
            return 0, json.dumps([{"ifname": "eth0", "addr_info": info}]), ""
        if argv[:4] == ["/sbin/ip", "-6", "addr", "del"]:
            address, prefix = argv[4].split("/")
            assert self.on.pop(A(address)) == int(prefix)
            return 0, "", ""
        assert argv[0] == self.program and argv[1] == "-v6_n" and argv[3] == "-interface"
        try:
            first = int(A(env["IPV6"]))
        except ValueError:
            return 1, "Error parsing IPv6 address from environment variable\n", ""
        preview = "PATH" in env
        if preview:
            assert os.readlink(os.path.join(env["PATH"], "sudo")) == "/bin/true"
            assert env.get("IPV6SEQ_VIA", "sudo") == "sudo"
        lines = []
        for address in (A(first + i) for i in range(1, int(argv[2]) + 1)):
            if preview or address not in self.on:
                lines.append("Added IPv6 address %s to interface %s\n" % (address, argv[4]))
                if not preview:
                    self.on[address] = 64
            else:
                lines.append("Address %s already exists, skipping...\n" % address)
        return 0, "".join(lines), ""

    def real_adds(self):
        return [(argv, env) for argv, env in self.calls if argv[0] == self.program and "PATH" not in env]

    def deletes(self):
        return [argv[4] for argv, _ in self.calls if argv[:4] == ["/sbin/ip", "-6", "addr", "del"]]


WEB = {"name": "web", "start": "2001:db8:1::ff", "count": 3, "interface": "eth0"}
ON = {"2001:db8:1::100": 64, "2001:db8:1::101": 64, "2001:db8:1::102": 64, "fe80::1": 64}
OLD_WEB = "# Written by the Ansible role ipv6_seq\nIPV6=2001:db8:1::ff\nCOUNT=3\nINTERFACE=eth0\n"
# The old run goes to count 1 and a new one lacks its address: one address to add, two to delete.
LOWERED = dict(on=ON, confs={"web": OLD_WEB},
               runs=[dict(WEB, count=1), {"name": "new", "start": "2001:db8:9::", "count": 1, "interface": "eth0"}])
BEFORE = "2001:db8:1::100/64\n2001:db8:1::101/64\n2001:db8:1::102/64\nfe80::1/64\n"
AFTER = "2001:db8:1::100/64\n2001:db8:9::1/64\nfe80::1/64\n"


def test_check_mode_runs_no_real_add_and_no_delete_and_shows_the_diff(tmp_path):
    host = Host(check_mode=True, tmp=tmp_path, **LOWERED)
    result = ipv6_seq_runs.execute(host)
    assert host.real_adds() == [] and host.deletes() == []
    assert result["changed"]
    assert result["diff"] == [{"before_header": "addresses on eth0", "after_header": "addresses on eth0",
                               "before": BEFORE, "after": AFTER}]
    assert result["deleted"] == ["2001:db8:1::101/64 dev eth0", "2001:db8:1::102/64 dev eth0"]
    assert {r["name"]: r["added"] for r in result["runs"]} == {"web": [], "new": ["2001:db8:9::1"]}


def test_a_real_play_does_what_check_mode_said(tmp_path):
    host = Host(tmp=tmp_path, **LOWERED)
    result = ipv6_seq_runs.execute(host)
    assert [(argv, env) for argv, env in host.real_adds()] == [
        ([host.program, "-v6_n", "1", "-interface", "eth0"], {"IPV6": "2001:db8:9::", "IPV6SEQ_VIA": "netlink"})]
    assert host.deletes() == ["2001:db8:1::101/64", "2001:db8:1::102/64"]
    assert result["diff"][0]["before"] == BEFORE and result["diff"][0]["after"] == AFTER
    assert {r["name"]: r["conf"] for r in result["runs"]} == {
        "web": ["IPV6=2001:db8:1::ff", "COUNT=1", "INTERFACE=eth0"],
        "new": ["IPV6=2001:db8:9::", "COUNT=1", "INTERFACE=eth0"]}


def test_a_converged_host_changes_nothing(tmp_path):
    host = Host(on=ON, confs={"web": OLD_WEB}, runs=[WEB], tmp=tmp_path)
    result = ipv6_seq_runs.execute(host)
    assert not result["changed"] and result["diff"] == [] and host.real_adds() == [] and host.deletes() == []


def test_check_mode_without_the_program_asks_nothing_and_counts_every_run(tmp_path):
    host = Host(program=False, check_mode=True, tmp=tmp_path, **LOWERED)
    result = ipv6_seq_runs.execute(host)
    assert [argv for argv, _ in host.calls if argv[0] == host.program] == [] and host.deletes() == []
    assert result["changed"] and not result["program_found"]
    assert {r["name"]: r["added"] for r in result["runs"]} == {"web": None, "new": None}


def test_a_refused_run_fails_and_its_old_conf_keeps_its_addresses(tmp_path):
    host = Host(on=ON, confs={"web": OLD_WEB}, runs=[dict(WEB, start="2001:db8:1::zz")], tmp=tmp_path)
    result = ipv6_seq_runs.execute(host)
    assert [r["result"] for r in result["runs"]] == ["failed"]
    assert "ipv6-seq said: Error parsing IPv6 address" in result["runs"][0]["message"]
    assert host.real_adds() == [] and host.deletes() == []


def test_bad_inputs_fail_before_any_command(tmp_path):
    host = Host(on={}, tmp=tmp_path, runs=[dict(WEB, name="nl\n"), dict(WEB, name="b", interface="x\nPATH=/d")])
    with pytest.raises(Failed) as failed:
        ipv6_seq_runs.execute(host)
    assert len(failed.value.args[0]["problems"]) == 2 and host.calls == []


def test_a_file_no_unit_can_read_is_left_alone(tmp_path):
    host = Host(on=ON, confs={"nl\n": OLD_WEB, "hand": "IPV6=2001:db8:1::ff\nCOUNT=3\nINTERFACE=eth0\n"},
                runs=[dict(WEB, state="absent")], tmp=tmp_path)
    result = ipv6_seq_runs.execute(host)
    assert len(host.warnings) == 1 and "nl\\n.conf" in host.warnings[0]
    # The hand-written conf covers what the absent run would delete.
    assert host.deletes() == [] and [r["result"] for r in result["runs"]] == ["removed"]
