# The runs module's decisions as a table of plays, each driven through the module against
# the host of host.py, and the readers of what a host says.
import ipaddress
import json

import pytest

from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner import plan, readers

A = ipaddress.IPv6Address
MARKER = "Written by the Ansible role ipv6_seq"


def web(**more):
    return dict(dict(name="web", start="2001:db8:1::ff", count=3, interface="eth0"), **more)


def api(**more):
    return dict(dict(name="api", start="2001:db8:2::", count=2, interface="eth0"), **more)


def conf(run, managed=True):
    return "%sIPV6=%s\nCOUNT=%s\nINTERFACE=%s\n" % ("# %s\n" % MARKER if managed else "", run["start"],
                                                   run["count"], run["interface"])


def addrs(*texts, prefix=64):
    return {text: prefix for text in texts}


WEB3 = ("2001:db8:1::100", "2001:db8:1::101", "2001:db8:1::102")
API2 = ("2001:db8:2::1", "2001:db8:2::2")

PLANS = [
    # name, host arguments, the runs that ran, results, deleted
    ("fresh host", dict(runs=[web()]), ["web"], {"web": "ok"}, set()),
    ("check mode without the program: every run to run, nothing deleted",
     dict(runs=[web(), api(state="absent")], confs={"api": conf(api())}, on=addrs(*API2), program=False,
          check_mode=True), [], {"web": "ok", "api": "removed"}, set()),
    ("converged", dict(runs=[web()], confs={"web": conf(web())}, on=addrs(*WEB3)), [], {"web": "ok"}, set()),
    ("an address deleted by hand", dict(runs=[web()], confs={"web": conf(web())}, on=addrs(WEB3[0], WEB3[2])),
     ["web"], {"web": "ok"}, set()),
    ("count lowered", dict(runs=[web(count=1)], confs={"web": conf(web())}, on=addrs(*WEB3)),
     [], {"web": "ok"}, set(WEB3[1:])),
    ("start moved", dict(runs=[api(start="2001:db8:3::")], confs={"api": conf(api())}, on=addrs(*API2)),
     ["api"], {"api": "ok"}, set(API2)),
    ("absent: its conf's addresses and its values'",
     dict(runs=[web(count=1, state="absent")], confs={"web": conf(web())}, on=addrs(*WEB3)),
     [], {"web": "removed"}, set(WEB3)),
    ("absent without a conf: every /64 address its values cover",
     dict(runs=[api(state="absent")], on=addrs(*API2)), [], {"api": "removed"}, set(API2)),
    ("unlisted runs go, not a listed one, nor a conf written by hand nor what it covers",
     dict(runs=[api()], remove_unlisted=True, on=addrs(*WEB3, *API2),
          confs={"web": conf(web()), "api": conf(api()), "hand": conf(web(count=1), managed=False)}),
     [], {"web": "removed", "api": "ok"}, set(WEB3[1:])),
    ("unlisted runs go when -e says true", dict(runs=[], remove_unlisted="True", on=addrs(*API2),
                                                confs={"api": conf(api())}), [], {"api": "removed"}, set(API2)),
    ("unlisted runs stay unless asked",
     dict(runs=[], on=addrs(*API2), confs={"api": conf(api())}), [], {}, set()),
    ("unlisted runs stay when -e says false", dict(runs=[], remove_unlisted="false", on=addrs(*API2),
                                                   confs={"api": conf(api())}), [], {}, set()),
    ("values the program refuses: failed, and its old conf's addresses stay",
     dict(runs=[web(start="2001:db8:1::zz")], confs={"web": conf(web())}, on=addrs(*WEB3)),
     [], {"web": "failed"}, set()),
    ("a partial failure: only what the failed run added goes; the other run settles",
     dict(runs=[web(count=1), api(start="2001:db8:3::")], confs={"web": conf(web()), "api": conf(api())},
          on=addrs(*WEB3, *API2), fails={"2001:db8:3::": 1}),
     ["api"], {"web": "ok", "api": "failed"}, {"2001:db8:3::1", *WEB3[1:]}),
    ("a failed run keeps what was on before it ran, and what a conf covers",
     dict(runs=[web(count=4)], confs={"hand": conf(web(count=4, start="2001:db8:1::101"), managed=False)},
          on=addrs(WEB3[1]), fails={"2001:db8:1::ff": 3}, present_as_added=True),
     ["web"], {"web": "failed"}, {"2001:db8:1::100"}),
    ("a failed run's old conf still covers its addresses",
     dict(runs=[api(start="2001:db8:3::"), api(name="gone", state="absent")], confs={"api": conf(api())},
          on=addrs(*API2), fails={"2001:db8:3::": 0}),
     ["api"], {"api": "failed", "gone": "removed"}, set()),
    ("an address covered by two confs stays while one of them does",
     dict(runs=[api(state="absent")], confs={"api": conf(api()), "other": conf(dict(api(), count=1))},
          on=addrs(*API2)), [], {"api": "removed"}, {API2[1]}),
    ("an address that is not /64 is never deleted",
     dict(runs=[api(state="absent")], on={**addrs(API2[0], prefix=128), **addrs(API2[1])}),
     [], {"api": "removed"}, {API2[1]}),
    # Interfaces by the kernel's link: an alternative name is the same link.
    ("a run by the link's altname on a host converged by its name",
     dict(runs=[web(interface="enp0s3")], confs={"web": conf(web())}, on=addrs(*WEB3)), [], {"web": "ok"}, set()),
    ("absent by the altname removes what the name's conf had",
     dict(runs=[web(interface="enp0s3", state="absent")], confs={"web": conf(web())}, on=addrs(*WEB3)),
     [], {"web": "removed"}, set(WEB3)),
    ("a conf by the altname keeps what it covers on the name",
     dict(runs=[api(state="absent")], confs={"hand": conf(api(interface="enp0s3"), managed=False)},
          on=addrs(*API2)), [], {"api": "removed"}, set()),
    ("a missing interface: the run fails, nothing deleted",
     dict(runs=[web(interface="nosuch")], confs={"web": conf(web())}, on=addrs(*WEB3)),
     ["web"], {"web": "failed"}, set()),
    # A hand-written conf beyond what the role looks at: not asked about, and it keeps its link's addresses.
    ("a huge hand-written COUNT beside a normal run",
     dict(runs=[web()], confs={"hand": conf(api(count=10 ** 12), managed=False)}, on=addrs(*API2)),
     ["web"], {"web": "ok"}, set()),
    ("a huge hand-written COUNT keeps what a removed run had on its link",
     dict(runs=[web(state="absent")], confs={"hand": conf(web(start="2001:db8:1::", count=10 ** 12), managed=False)},
          on=addrs(*WEB3)),
     [], {"web": "removed"}, set()),
    ("a huge COUNT on another link keeps nothing here",
     dict(runs=[web(state="absent")],
          confs={"hand": conf(web(start="2001:db8:1::", count=10 ** 12, interface="lo"), managed=False)},
          on=addrs(*WEB3)), [], {"web": "removed"}, set(WEB3)),
    ("a huge old COUNT of a run the play changes: its addresses stay",
     dict(runs=[api()], confs={"api": conf(api(count=10 ** 12))}, on=addrs(*API2, "2001:db8:2::3")),
     [], {"api": "ok"}, set()),
    ("a hand-written COUNT the role cannot read keeps all on its link",
     dict(runs=[web(state="absent")], confs={"hand": conf(web(start="2001:db8:9::", count="0x10"), managed=False)},
          on=addrs(*WEB3)), [], {"web": "removed"}, set()),
    ("a hand-written 200 KB IPV6 beside a normal run",
     dict(runs=[web()], confs={"hand": conf(api(start="1" * 200000), managed=False)}), ["web"], {"web": "ok"}, set()),
    ("files that are no conf are not read as confs",
     dict(runs=[api(state="absent")], files={"api.conf.bak": conf(api()), "api": conf(api()),
                                               "api.conf~": conf(api())}, on=addrs(*API2)),
     [], {"api": "removed"}, set(API2)),
]


@pytest.mark.parametrize("name,args,ran,results,deleted", PLANS, ids=[row[0] for row in PLANS])
def test_plan(host, name, args, ran, results, deleted):
    target = host(**args)
    result = target.execute()
    assert [env["IPV6"] for _, env in target.real_adds()] == [r["start"] for r in args["runs"] if r["name"] in ran]
    assert {r["name"]: r["result"] for r in result["runs"]} == results
    assert {d.split("/")[0] for d in result["deleted"]} == deleted
    assert all(int(count) <= 10000 for count in target.asked())


def test_a_failure_says_the_run_and_the_programs_lines(host):
    result = host(runs=[web(start="nonsense")]).execute()
    assert result["runs"][0]["message"] == (
        "Run web (start nonsense, count 3, interface eth0) failed, and its conf and unit are left as they "
        'were. ipv6-seq said: Error parsing IPv6 address from environment variable: ParseAddr("nonsense"): '
        "unable to parse IP")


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
    assert readers.added_addresses(output, "eth0") == [A(text) for text in want]


def test_ip_json_is_read_as_values_by_link():
    text = json.dumps([
        {"ifindex": 1, "ifname": "lo", "addr_info": [
            {"family": "inet6", "local": "::1", "prefixlen": 128},
            {"family": "inet6", "local": "2001:DB8:0::1", "prefixlen": 64}]},
        {},
        {"ifindex": 2, "ifname": "eth0", "addr_info": [{"family": "inet", "local": "192.0.2.1", "prefixlen": 24}]},
    ])
    assert readers.addresses_of(text) == ({1: {A("::1"): 128, A("2001:db8::1"): 64}, 2: {}}, {1: "lo", 2: "eth0"})
    links = json.dumps([{"ifindex": 1, "ifname": "lo"}, {"ifindex": 2, "ifname": "eth0", "altnames": ["enp0s3"]}, {}])
    assert readers.links_of(links) == {"lo": 1, "eth0": 2, "enp0s3": 2}


SPANS = [(("2001:db8::ff", "3", "x"), (int(A("2001:db8::100")), int(A("2001:db8::102")))),
         # A zoned start's run adds nothing, and what its values cover only the program says.
         (("fe80::1%eth0", "1", "x"), None),
         (("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "5", "x"), ((1 << 128) - 1, (1 << 128) - 1)),
         (("2001:db8::", "010", "x"), (int(A("2001:db8::1")), int(A("2001:db8::a")))),
         (("10.0.0.1", "3", "x"), None), (("2001:db8::", "0x10", "x"), None), (("zz", "1", "x"), None)]


@pytest.mark.parametrize("key,want", SPANS)
def test_what_a_conf_covers_without_the_program_is_never_less(key, want):
    assert plan.span(key) == want
