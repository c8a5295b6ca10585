# The runs module over inputs and host states drawn at random, with a fixed budget and a
# fixed seed: no exception but the role's own failure, which changes nothing, and never a
# deleted address that the play did not add or drop, or that a conf left on the host covers.
import ipaddress
import os
import pathlib
import subprocess
import tempfile

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from ansible_collections.ipv6seq.ipv6_seq.tests.unit.plugins.host import MARKER, PROGRAM, Failed, Host

A = ipaddress.IPv6Address
LINKS = {"lo": (1, []), "eth0": (2, ["enp0s3"])}
# Runs of good values, and now and then one bad value put into one of them, so that most
# plays get past the checks.
STARTS = ["2001:db8:1::ff", "2001:db8:1::", "2001:db8:1::101"]
BAD = {"start": ["zz", "", "2001:db8::\ud800", "1" * 300, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "fe80::1%eth0",
                  "2001:db8:1::ff%eth0", "10.0.0.1", "::ffff:10.0.0.1"],
       "count": ["2", "+2", -1, "x", None, 10001, 10 ** 9, True],
       "interface": ["nosuch", ".", "x y", None, "eth\ud800"], "state": [None, "", "gone"], "name": ["", "a/b", None]}
ADDRESSES = ["2001:db8:1::%x" % n for n in range(0xfe, 0x106)] + ["2001:db8:1::%x" % n for n in range(1, 5)]

good_runs = st.lists(st.fixed_dictionaries(
    {"name": st.sampled_from(["web", "api", "db"]), "start": st.sampled_from(STARTS),
     "count": st.integers(0, 4), "interface": st.sampled_from(["eth0", "enp0s3", "lo"]),
     "state": st.sampled_from(["present", "absent"])}), max_size=3, unique_by=lambda run: run["name"])
one_bad = st.sampled_from(sorted(BAD)).flatmap(lambda key: st.tuples(st.just(key), st.sampled_from(BAD[key])))
runs = st.tuples(good_runs, st.one_of(st.none(), one_bad)).map(
    lambda drawn: [dict(run, **dict([drawn[1]])) if drawn[1] and i == 0 else run for i, run in enumerate(drawn[0])])
conf_counts = st.sampled_from(["0", "1", "3", "4"] * 2 + ["010", "0x10", "1000000000000", "-1", ""])
confs = st.dictionaries(st.sampled_from(["web", "api", "hand", "db"]), st.tuples(
    st.sampled_from(STARTS[:3] + ["zz", "1" * 200000]), conf_counts, st.sampled_from(["eth0", "enp0s3", "lo", "nosuch"]),
    st.booleans()), max_size=3)
on = st.dictionaries(st.tuples(st.sampled_from(["eth0", "lo"]), st.sampled_from(ADDRESSES)),
                     st.sampled_from([64, 64, 128]), max_size=8)


def conf_text(start, count, interface, managed):
    return "%sIPV6=%s\nCOUNT=%s\nINTERFACE=%s\n" % ("# %s\n" % MARKER if managed else "", start, count, interface)


def covers(start, count, interface, index, address):
    """Whether a unit with these values adds ADDRESS on link INDEX at boot, as far as a test
    can say: an address after the start, within the count, on that link."""
    try:
        first = int(A(start.split("%", 1)[0]))
        count = int(count)
    except ValueError:
        return False
    link = {name: number for number, names in ((n, [k] + alt) for k, (n, alt) in LINKS.items()) for name in names}
    return link.get(interface) == index and first < int(address) <= first + count


def program_addresses(start, count, interface):
    """The addresses the program's own lines name for these values, with a sudo that only
    succeeds, or None where it stops or names one that is no IPv6 address without a zone."""
    with tempfile.TemporaryDirectory() as standin:
        os.symlink("/bin/true", os.path.join(standin, "sudo"))
        done = subprocess.run([PROGRAM, "-v6_n", str(count), "-interface", interface], capture_output=True,
                              env={"PATH": standin, "IPV6": start, "IPV6SEQ_VIA": "sudo"})
    if done.returncode != 0:
        return None
    found = []
    for line in done.stdout.decode().splitlines():
        text = line[len("Added IPv6 address "):-len(" to interface " + interface)]
        if "%" in text:
            return None
        try:
            found.append(A(text))
        except ValueError:
            return None
    return found


# No example database: nothing is written where the tests run.
@settings(max_examples=150, deadline=None, derandomize=True, database=None, suppress_health_check=list(HealthCheck))
@given(runs=runs, confs=confs, on=on, unlisted=st.sampled_from([True, False, "false", "Yes"]),
       check_mode=st.booleans(), fails=st.sampled_from([{}, {"2001:db8:1::ff": 1}, {"2001:db8:1::": 3}]),
       present_as_added=st.booleans())
def test_no_input_crashes_and_nothing_sure_is_deleted(runs, confs, on, unlisted, check_mode, fails, present_as_added):
    with tempfile.TemporaryDirectory() as folder:
        by_link = {}
        for (link, address), prefix in on.items():
            by_link.setdefault(link, {})[address] = prefix
        host = Host(pathlib.Path(folder), on=by_link, links=LINKS, check_mode=check_mode, fails=fails,
                    present_as_added=present_as_added,
                    confs={name: conf_text(*values) for name, values in confs.items()},
                    runs=runs, remove_unlisted=unlisted)
        before = {index: dict(addresses) for index, addresses in host.on.items()}
        texts = host.confs()
        try:
            result = host.execute()
        except Failed as failed:
            assert host.calls == [] and failed.args[0]["msg"], failed.args
            assert host.confs() == texts
            return
        if check_mode:
            assert host.deletes() == [] and host.real_adds() == [] and host.confs() == texts
        # A run is ok only where the program's own lines are of addresses it can add, one for
        # each of its count; those it said it added, or would, are among them, and every one
        # of them is on its link after the play, or would be.
        planned = {}
        for r in result["runs"]:
            if r["result"] != "ok" or r["state"] != "present":
                continue
            real = program_addresses(r["start"], r["count"], r["interface"])
            assert real is not None and len(real) == r["count"], (r, real)
            assert set(A(a) for a in r["added"]) <= set(real), (r, real)
            planned.setdefault(host.index(r["interface"]), set()).update(real)
        for index, addresses in planned.items():
            after = set(host.on.get(index, {})) if not check_mode else set(before.get(index, {}))
            if check_mode:
                after |= {A(a) for r in result["runs"] if r["result"] == "ok" and host.index(r["interface"]) == index
                          for a in r["added"] or []}
            assert addresses <= after, (addresses - after)
        # The confs the host keeps, or would: each run's that succeeded, a failed run's old
        # one, and every other conf but those removed.
        results = {r["name"]: r for r in result["runs"]}
        values = {name: conf[:3] for name, conf in confs.items()}
        left = [(r["start"], str(r["count"]), r["interface"]) for r in results.values() if r["result"] == "ok"]
        left += [v for name, v in values.items() if name not in results or results[name]["result"] == "failed"]
        gone = [(host.index(d.split(" dev ")[1]), A(d.split("/")[0])) for d in result["deleted"]]
        for index, address in gone:
            assert not any(covers(*values, index, address) for values in left), (address, left)
            if address in before.get(index, {}):
                # On before the play: only what an absent run or a conf covered goes, and only as /64.
                assert before[index][address] == 64
                dropped = [(r["start"], r["count"], r["interface"]) for r in runs if r["state"] == "absent"]
                dropped += [values[:3] for values in confs.values()]
                assert any(covers(*values, index, address) for values in dropped), (address, dropped)
            else:
                # Added in this play: only by a real run that failed.
                assert not check_mode and fails
        assert os.path.isdir(host.conf_dir)
