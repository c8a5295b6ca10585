# The role's planning without a host: inputs, readers and plans as tables.
import ipaddress
import json
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "contrib", "ansible", "ipv6_seq", "module_utils"))
import ipv6_seq_plan as plan  # noqa: E402

A = ipaddress.IPv6Address
MARKER = "Written by the Ansible role ipv6_seq"


def program(key):
    """What the program says with a sudo that only succeeds: the addresses after start, or
    a refusal for a start that is no address (as a stand-in for everything it refuses)."""
    start, count, interface = key
    try:
        first = int(A(start))
    except ValueError:
        return {"addresses": [], "refused": True, "lines": ["Error parsing IPv6 address from environment variable"]}
    return {"addresses": [A(first + i) for i in range(1, int(count) + 1)], "refused": False, "lines": []}


def addrs(*texts, prefix=64):
    return {A(text): prefix for text in texts}


def web(**more):
    return dict(dict(name="web", start="2001:db8:1::ff", count=3, interface="eth0"), **more)


def api(**more):
    return dict(dict(name="api", start="2001:db8:2::", count=2, interface="eth0"), **more)


def conf(run, managed=True):
    return {"start": run["start"], "count": str(run["count"]), "interface": run["interface"], "managed": managed}


WEB3 = ("2001:db8:1::100", "2001:db8:1::101", "2001:db8:1::102")
API2 = ("2001:db8:2::1", "2001:db8:2::2")


def play(runs, confs=None, on=None, remove_unlisted=False, found=True, fails=None):
    """A play against a host with CONFS and the addresses ON eth0, as the module goes
    about it; FAILS maps a run's name to how many of its addresses its lines say it added
    before its real run failed. Returns the actions, the results by name and the addresses deleted."""
    problems, runs, unlisted = plan.check_inputs(runs, remove_unlisted, deb="x.deb")
    assert problems == []
    confs = confs or {}
    before = {"eth0": dict(on or {})}
    keys = {plan.values_key(r) for r in runs} | {plan.values_key(c) for c in confs.values()}
    coverage = {key: program(key) for key in keys} if found else {}
    actions, missing = plan.plan_runs(runs, coverage, before)
    now = {"eth0": dict(before["eth0"])}
    outcomes = {}
    for run in runs:
        if actions.get(run["name"]) != "run":
            continue
        ok = run["name"] not in (fails or {})
        added = missing[run["name"]]
        if not ok:
            # What the lines of a failed run claim, an address that was on already too.
            added = coverage[plan.values_key(run)]["addresses"][:fails[run["name"]]]
        now["eth0"].update({a: 64 for a in added or []})
        outcomes[run["name"]] = {"ok": ok, "added": added, "lines": [] if ok else ["Error running command"]}
    results, delete = plan.settle(runs, unlisted, confs, coverage, before, now, outcomes)
    return actions, {r["name"]: r for r in results}, {str(a) for _, a in delete}


PLANS = [
    # name, play arguments, actions, results, deleted
    ("fresh host", dict(runs=[web()]), {"web": "run"}, {"web": "ok"}, set()),
    ("check mode without the program: every run to run, nothing deleted",
     dict(runs=[web(), api(state="absent")], confs={"api": conf(api())}, on=addrs(*API2), found=False),
     {"web": "run"}, {"web": "ok", "api": "removed"}, set()),
    ("converged", dict(runs=[web()], confs={"web": conf(web())}, on=addrs(*WEB3)),
     {"web": "none"}, {"web": "ok"}, set()),
    ("an address deleted by hand", dict(runs=[web()], confs={"web": conf(web())}, on=addrs(WEB3[0], WEB3[2])),
     {"web": "run"}, {"web": "ok"}, set()),
    ("count lowered", dict(runs=[web(count=1)], confs={"web": conf(web())}, on=addrs(*WEB3)),
     {"web": "none"}, {"web": "ok"}, set(WEB3[1:])),
    ("start moved", dict(runs=[api(start="2001:db8:3::")], confs={"api": conf(api())}, on=addrs(*API2)),
     {"api": "run"}, {"api": "ok"}, set(API2)),
    ("absent: its conf's addresses and its values'",
     dict(runs=[web(count=1, state="absent")], confs={"web": conf(web())}, on=addrs(*WEB3)),
     {}, {"web": "removed"}, set(WEB3)),
    ("absent without a conf: every /64 address its values cover",
     dict(runs=[api(state="absent")], on=addrs(*API2)), {}, {"api": "removed"}, set(API2)),
    ("unlisted runs go, not a listed one, nor a conf written by hand nor what it covers",
     dict(runs=[api()], remove_unlisted=True, on=addrs(*WEB3, *API2),
          confs={"web": conf(web()), "api": conf(api()), "hand": conf(web(count=1), managed=False)}),
     {"api": "none"}, {"web": "removed", "api": "ok"}, set(WEB3[1:])),
    ("unlisted runs stay unless asked",
     dict(runs=[], on=addrs(*API2), confs={"api": conf(api())}), {}, {}, set()),
    ("values the program refuses: failed, and its old conf's addresses stay",
     dict(runs=[web(start="2001:db8:1::zz")], confs={"web": conf(web())}, on=addrs(*WEB3)),
     {"web": "refused"}, {"web": "failed"}, set()),
    ("a partial failure: only what the failed run added goes; the other run settles",
     dict(runs=[web(count=1), api(start="2001:db8:3::")], confs={"web": conf(web()), "api": conf(api())},
          on=addrs(*WEB3, *API2), fails={"api": 1}),
     {"web": "none", "api": "run"}, {"web": "ok", "api": "failed"}, {"2001:db8:3::1", *WEB3[1:]}),
    ("a failed run keeps what was on before it ran, and what a conf covers",
     dict(runs=[web(count=4)], confs={"hand": conf(web(count=4, start="2001:db8:1::101"), managed=False)},
          on=addrs(WEB3[1]), fails={"web": 3}),
     {"web": "run"}, {"web": "failed"}, {"2001:db8:1::100"}),
    ("a failed run's old conf still covers its addresses",
     dict(runs=[api(start="2001:db8:3::"), api(name="gone", state="absent")], confs={"api": conf(api())},
          on=addrs(*API2), fails={"api": 0}),
     {"api": "run"}, {"api": "failed", "gone": "removed"}, set()),
    ("an address covered by two confs stays while one of them does",
     dict(runs=[api(state="absent")], confs={"api": conf(api()), "other": conf(dict(api(), count=1))},
          on=addrs(*API2)),
     {}, {"api": "removed"}, {API2[1]}),
    ("an address that is not /64 is never deleted",
     dict(runs=[api(state="absent")], on={**addrs(API2[0], prefix=128), **addrs(API2[1])}),
     {}, {"api": "removed"}, {API2[1]}),
]


@pytest.mark.parametrize("name,args,actions,results,deleted", PLANS, ids=[row[0] for row in PLANS])
def test_plan(name, args, actions, results, deleted):
    got_actions, got_results, got_deleted = play(**args)
    assert got_actions == actions
    assert {n: r["result"] for n, r in got_results.items()} == results
    assert got_deleted == deleted


def test_a_failure_says_the_run_and_the_programs_lines():
    _, results, _ = play(runs=[web(start="nonsense")])
    assert results["web"]["message"] == (
        "Run web (start nonsense, count 3, interface eth0) failed, and its conf and unit are left as they "
        "were. ipv6-seq said: Error parsing IPv6 address from environment variable")


def test_check_mode_without_the_program_says_it_cannot_tell_which():
    _, results, _ = play(runs=[web()], found=False)
    assert results["web"]["added"] is None


def problems(runs, remove_unlisted=False, deb="x.deb", tree=""):
    return plan.check_inputs(runs, remove_unlisted, deb, tree)[0]


BAD = [
    # what is wrong, the inputs, words of the one problem it gives
    ("name ending in a newline", [web(name="nl\n")], 'not "nl\\n"'),
    ("name with a slash", [web(name="w/b")], 'not "w/b"'),
    ("empty name", [web(name="")], 'not ""'),
    ("name too long for a unit", [web(name="n" * 239)], "a name is 1 to 238"),
    ("name that is a list", [web(name=["web"])], 'not ["web"]'),
    ("interface with a newline and a variable", [web(interface="x\nPATH=/some/dir")],
     'the interface "x\\nPATH=/some/dir" holds'),
    ("interface with a blank", [web(interface="e th0")], "holds"),
    ("interface with a colon", [web(interface="eth0:1")], "holds"),
    ("interface with a slash", [web(interface="a/b")], "holds"),
    ("interface of 16 bytes", [web(interface="i" * 16)], "has 16 bytes"),
    ("interface of 16 bytes in 8 letters", [web(interface="é" * 8)], "has 16 bytes"),
    ("empty interface", [web(interface="")], "has 0 bytes"),
    ("interface ..", [web(interface="..")], "is . or .."),
    ("interface with a zero-width space", [web(interface="eth\u200b0")], "holds"),
    ("start with a zone holding a newline", [web(start="fe80::1%x\nLD_PRELOAD=/x.so", count=0)],
     'the start "fe80::1%x\\nLD_PRELOAD=/x.so" holds whitespace'),
    ("start with a tab", [web(start="2001:db8::\t")], "holds whitespace"),
    ("empty start", [web(start="")], "is not a word"),
    ("start that is a number", [web(start=5)], "is not a word"),
    ("count as a word", [web(count="three")], 'the count "three" is not an integer'),
    ("count with a newline", [web(count="3\n")], 'the count "3\\n" is not an integer'),
    ("count true", [web(count=True)], "the count true is not an integer"),
    ("count as a float", [web(count=1.5)], "the count 1.5 is not an integer"),
    ("state gone", [web(state="gone")], 'the state is present or absent, not "gone"'),
    ("a key missing", [{"name": "web", "start": "2001:db8::", "interface": "eth0"}], 'Run 1 ("web") has no count'),
    ("a key misspelt", [web(interfce="eth0")], "keys the role does not know: interfce"),
    ("a run that is no mapping", ["web"], 'Run 1 is not a mapping: "web"'),
    ("runs that are no list", {"web": web()}, "ipv6_seq_runs must be a list"),
    ("one name twice", [web(), web()], "given more than once: web"),
]


@pytest.mark.parametrize("what,runs,words", BAD, ids=[row[0] for row in BAD])
def test_each_bad_input_is_named(what, runs, words):
    found = problems(runs)
    assert len(found) == 1 and words in found[0], found


@pytest.mark.parametrize("runs", [[web(), api(state="absent")], [web(count="3", name=5)], []])
def test_good_inputs_have_no_problem(runs):
    assert problems(runs) == []


def test_every_problem_at_once():
    found = problems([web(name="a\n", interface="x y"), api(count="2x", state="on")], remove_unlisted="maybe",
                     deb="x.deb", tree="/srv/tree")
    assert len(found) == 6, found
    assert [p.split(":")[0] for p in found] == [
        "Set exactly one of ipv6_seq_deb and ipv6_seq_install_tree", "ipv6_seq_remove_unlisted is true or false, not "
        '"maybe".', 'Run 1 ("a\\n")', 'Run 1 ("a\\n")', 'Run 2 ("api")', 'Run 2 ("api")']


@pytest.mark.parametrize("deb,tree,said", [("", "", "neither is set"), ("x.deb", "/t", "both are set"),
                                            ("", "/t", None)])
def test_one_source(deb, tree, said):
    found = problems([], deb=deb, tree=tree)
    assert found == ([] if said is None else ["Set exactly one of ipv6_seq_deb and ipv6_seq_install_tree: %s." % said])


with open(os.path.join(HERE, "env_file_cases.json")) as cases:
    ENV_FILE_CASES = json.load(cases)


@pytest.mark.parametrize("case", ENV_FILE_CASES, ids=[case["case"] for case in ENV_FILE_CASES])
@pytest.mark.parametrize("before_254", [False, True])
def test_confs_read_as_systemd_reads_them(case, before_254):
    want = case.get("want_before_254", case["want"]) if before_254 else case["want"]
    assert plan.read_env_file(case["text"], before_254) == want


def test_a_conf_leaves_out_what_the_unit_gives():
    assert plan.conf_values("IPV6=2001:db8::\n", MARKER) == {
        "start": "2001:db8::", "count": "1", "interface": "eth0", "managed": False}
    assert plan.conf_values("# %s\nIPV6=a\n" % MARKER, MARKER)["managed"]
    assert not plan.conf_values("IPV6=a # %s\n" % MARKER, MARKER)["managed"]


@pytest.mark.parametrize("start", ["2001:db8::ff", "fe80::1%a\"b", "fe80::1%a\\b$`c", "#x", "a;b", "'q'"])
def test_a_conf_reads_back_as_its_values(start):
    run = web(start=start)
    lines = plan.conf_lines(run)
    assert plan.read_env_file("\n".join(lines) + "\n") == {"IPV6": start, "COUNT": "3", "INTERFACE": "eth0"}


ADDED = [
    ("Added IPv6 address 2001:db8::1 to interface eth0", ["2001:db8::1"]),
    ("Added IPv6 address 2001:DB8:0:0:0:0:0:1 to interface eth0", ["2001:db8::1"]),
    ("Added IPv6 address fe80::2%eth0 to interface eth0", ["fe80::2"]),
    ("Added IPv6 address 2001:db8::1 to interface eth1", []),
    ("Added IPv6 address 2001:db8::1 to interface eth0 and more", []),
    ("Added IPv6 address 2001:db8::1 to interface eth0\r", []),
    (" Added IPv6 address 2001:db8::1 to interface eth0", []),
    ("Added IPv6 address nonsense to interface eth0", []),
    ("Added IPv6 address 192.0.2.1 to interface eth0", []),
    ("Address 2001:db8::1 already exists, skipping...", []),
    ("Error running command for address 2001:db8::2: exit status 1\nOutput: x\n"
     "Added IPv6 address 2001:db8::3 to interface eth0\n", ["2001:db8::3"]),
]


@pytest.mark.parametrize("output,want", ADDED)
def test_only_whole_added_lines_of_the_runs_interface_count(output, want):
    assert plan.added_addresses(output, "eth0") == [A(text) for text in want]


def test_ip_json_is_read_as_values():
    text = json.dumps([
        {"ifindex": 1, "ifname": "lo", "addr_info": [
            {"family": "inet6", "local": "::1", "prefixlen": 128},
            {"family": "inet6", "local": "2001:DB8:0::1", "prefixlen": 64}]},
        {},
        {"ifindex": 2, "ifname": "eth0", "addr_info": [{"family": "inet", "local": "192.0.2.1", "prefixlen": 24}]},
    ])
    assert plan.interface_addresses(text) == {"lo": {A("::1"): 128, A("2001:db8::1"): 64}, "eth0": {}}
