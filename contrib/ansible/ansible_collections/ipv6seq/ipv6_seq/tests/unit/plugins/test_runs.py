# The runs module against the host of host.py: what it runs, in check mode and not, the
# diff it gives, the confs it writes and the units it sets.
import ipaddress
import os

import pytest

from ansible_collections.ipv6seq.ipv6_seq.tests.unit.plugins.host import MARKER, Failed, runs_module

A = ipaddress.IPv6Address
WEB = {"name": "web", "start": "2001:db8:1::ff", "count": 3, "interface": "eth0"}
ON = {"2001:db8:1::100": 64, "2001:db8:1::101": 64, "2001:db8:1::102": 64, "fe80::1": 64}
OLD_WEB = "# %s\nIPV6=2001:db8:1::ff\nCOUNT=3\nINTERFACE=eth0\n" % MARKER
# The old run goes to count 1 and a new one lacks three addresses: three to add, two to delete.
NEW = {"name": "new", "start": "2001:db8:9::", "count": 3, "interface": "eth0"}
LOWERED = dict(on=ON, confs={"web": OLD_WEB}, runs=[dict(WEB, count=1), NEW])
BEFORE = "2001:db8:1::100/64\n2001:db8:1::101/64\n2001:db8:1::102/64\nfe80::1/64\n"
AFTER = "2001:db8:1::100/64\n2001:db8:9::1/64\n2001:db8:9::2/64\n2001:db8:9::3/64\nfe80::1/64\n"
NEW_CONF = "# %s; read by ipv6-seq@new.service, see ipv6-seq(1).\nIPV6=2001:db8:9::\nCOUNT=3\nINTERFACE=eth0\n" % MARKER


def test_check_mode_runs_no_real_add_and_no_delete_and_shows_the_diff(host):
    target = host(check_mode=True, **LOWERED)
    result = target.execute()
    assert target.real_adds() == [] and target.deletes() == [] and target.confs() == {"web.conf": OLD_WEB}
    assert result["changed"]
    assert result["diff"][0] == {"before_header": "addresses on eth0", "after_header": "addresses on eth0",
                                 "before": BEFORE, "after": AFTER}
    assert result["diff"][2] == {"before_header": target.conf_dir + "/new.conf",
                                 "after_header": target.conf_dir + "/new.conf", "before": "", "after": NEW_CONF}
    assert result["deleted"] == ["2001:db8:1::101/64 dev eth0", "2001:db8:1::102/64 dev eth0"]
    # Every address missing, not only the first.
    assert {r["name"]: r["added"] for r in result["runs"]} == {
        "web": [], "new": ["2001:db8:9::1", "2001:db8:9::2", "2001:db8:9::3"]}


def test_a_real_play_does_what_check_mode_said(host):
    target = host(**LOWERED)
    result = target.execute()
    assert [(argv, env) for argv, env in target.real_adds()] == [
        ([target.program, "-v6_n", "3", "-interface", "eth0"], {"IPV6": "2001:db8:9::", "IPV6SEQ_VIA": "netlink"})]
    assert target.deletes() == ["2001:db8:1::101/64", "2001:db8:1::102/64"]
    assert result["diff"][0]["before"] == BEFORE and result["diff"][0]["after"] == AFTER
    assert {r["name"]: r["conf"] for r in result["runs"]} == {
        "web": ["IPV6=2001:db8:1::ff", "COUNT=1", "INTERFACE=eth0"],
        "new": ["IPV6=2001:db8:9::", "COUNT=3", "INTERFACE=eth0"]}
    assert target.confs()["new.conf"] == NEW_CONF
    assert target.units == {"ipv6-seq@%s.service" % n: {"enabled": True, "active": True} for n in ("web", "new")}


def test_a_converged_host_changes_nothing_and_asks_nothing(host):
    target = host(**LOWERED)
    target.execute()
    target.calls = []
    result = target.execute()
    assert not result["changed"] and result["diff"] == [] and target.deletes() == []
    assert target.asked() == [] and target.real_adds() == []
    assert [argv[1] for argv, _ in target.calls if argv[0] == "/sbin/systemctl"] == ["--version"] + ["is-enabled", "is-active"] * 2


def test_the_preview_never_adds_whatever_the_plays_environment_says(host):
    target = host(check_mode=True, environ={"IPV6SEQ_VIA": "netlink"}, **LOWERED)
    target.execute()
    assert target.asked() == ["3", "3"] and target.real_adds() == []


def test_check_mode_without_the_program_asks_nothing_and_counts_every_run(host):
    target = host(program=False, check_mode=True, **LOWERED)
    result = target.execute()
    assert [argv for argv, _ in target.calls if argv[0] == target.program] == [] and target.deletes() == []
    assert result["changed"] and not result["program_found"]
    assert {r["name"]: r["added"] for r in result["runs"]} == {"web": None, "new": None}


def test_a_refused_run_fails_and_its_old_conf_keeps_its_addresses(host):
    target = host(on=ON, confs={"web": OLD_WEB}, runs=[dict(WEB, start="2001:db8:1::zz")])
    result = target.execute()
    assert [r["result"] for r in result["runs"]] == ["failed"]
    assert "ipv6-seq said: Error parsing IPv6 address" in result["runs"][0]["message"]
    assert target.real_adds() == [] and target.deletes() == [] and target.confs() == {"web.conf": OLD_WEB}


def test_a_failed_real_run_keeps_its_old_conf_and_unit(host):
    target = host(on={}, confs={"web": OLD_WEB}, runs=[dict(WEB, interface="nosuch")])
    result = target.execute()
    assert [r["result"] for r in result["runs"]] == ["failed"] and len(target.real_adds()) == 1
    assert target.confs() == {"web.conf": OLD_WEB} and target.units == {}


@pytest.mark.parametrize("runs", [
    [dict(WEB, name="nl\n"), dict(WEB, name="b", interface="x\nPATH=/d")],
    [dict(WEB, start="2001:db8::\ud800"), dict(WEB, name="b", start="1" * 200000)],
    [dict(WEB, count=1000000000), dict(WEB, name="b", count="1000000000")],
])
def test_bad_inputs_fail_before_any_command_with_the_values_cut_short(host, runs):
    target = host(on={}, runs=runs)
    with pytest.raises(Failed) as failed:
        target.execute()
    said = failed.value.args[0]
    assert len(said["problems"]) == 2 and target.calls == [] and len(said["msg"]) < 800
    said["msg"].encode("utf-8")


def test_only_checking_does_nothing_else(host):
    target = host(check_only=True, **LOWERED)
    assert target.execute() == {"changed": False} and target.calls == []


def test_deleting_alone_is_a_change(host):
    target = host(on=ON, runs=[dict(WEB, state="absent")])
    result = target.execute()
    assert result["changed"] and len(target.deletes()) == 3
    assert target.units == {"ipv6-seq@web.service": {"enabled": False, "active": False}}


def test_a_file_no_unit_can_read_is_left_alone(host):
    target = host(on=ON, confs={"nl\n": OLD_WEB, "hand": "IPV6=2001:db8:1::ff\nCOUNT=3\nINTERFACE=eth0\n"},
                  runs=[dict(WEB, state="absent")])
    result = target.execute()
    assert len(target.warnings) == 1 and "nl\\n.conf" in target.warnings[0]
    # The hand-written conf covers what the absent run would delete.
    assert target.deletes() == [] and [r["result"] for r in result["runs"]] == ["removed"]


def test_a_run_by_an_altname_converges_previews_nothing_and_goes_when_absent(host):
    target = host(on=ON, confs={"web": OLD_WEB}, runs=[dict(WEB, interface="enp0s3")])
    target.execute()
    assert target.real_adds() == [] and target.deletes() == []
    for check_mode in (False, True):
        target.check_mode, target.calls = check_mode, []
        result = target.execute()
        assert not result["changed"] and result["diff"] == [] and target.asked() == [], check_mode
    target.check_mode, target.params["runs"] = False, [dict(WEB, interface="enp0s3", state="absent")]
    result = target.execute()
    assert target.addresses() == {"fe80::1"} and target.confs() == {} and result["changed"]
    assert result["deleted"] == ["2001:db8:1::%s/64 dev eth0" % n for n in ("100", "101", "102")]


def test_a_removed_runs_unit_is_stopped_and_its_conf_deleted(host):
    target = host(on=ON, confs={"web": OLD_WEB}, runs=[WEB])
    target.execute()
    target.params["runs"] = [dict(WEB, state="absent")]
    target.execute()
    assert target.units == {"ipv6-seq@web.service": {"enabled": False, "active": False}}
    assert target.confs() == {} and target.addresses() == {"fe80::1"}


def test_a_huge_hand_written_count_is_never_asked_about(host):
    hand = "IPV6=2001:db8:5::\nCOUNT=1000000000\nINTERFACE=eth0\n"
    target = host(on=ON, confs={"hand": hand, "web": OLD_WEB}, runs=[dict(WEB, count=2)])
    result = target.execute()
    assert target.asked() == ["3"] and result["deleted"] == ["2001:db8:1::102/64 dev eth0"]
    target.params["runs"] = [dict(WEB, state="absent")]
    target.write("web.conf", hand.replace("5", "1"))
    target.execute()
    assert target.warnings and "beyond what the role looks at" in target.warnings[-1]


# Starts the real run would refuse or could never add, though a dry run with a stand-in sudo
# prints a line for each of their addresses: each is refused by name, before anything
# changes. The host has the old run's addresses, and (for the zoned start) every address the
# zoned start's values name without their zone.
REFUSED = [
    ("an IPv4 start", "10.0.0.1", 3, 'its start "10.0.0.1" is no IPv6 address that can be added, without a zone: '
                                     'the program would add "10.0.0.2"'),
    ("a zoned start", "2001:db8:1::ff%eth0", 3, 'its start "2001:db8:1::ff%eth0" is no IPv6 address that can be '
                                                'added, without a zone: the program would add "2001:db8:1::100%eth0"'),
    ("a run past the top", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", 3,
     "its run would pass the top of the address space, ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
]


@pytest.mark.parametrize("check_mode", [False, True])
@pytest.mark.parametrize("what,start,count,why", REFUSED, ids=[row[0] for row in REFUSED])
def test_a_start_the_program_cannot_add_is_refused_and_changes_nothing(host, what, start, count, why, check_mode):
    target = host(on=ON, confs={"web": OLD_WEB}, check_mode=check_mode,
                  runs=[dict(WEB, start=start, count=count), dict(NEW, start=start, count=count)])
    result = target.execute()
    for run in result["runs"]:
        assert run["result"] == "failed" and run["added"] == []
        assert run["message"] == ("Run %s (start %s, count %d, interface eth0) is refused, and nothing is "
                                  "changed for it: %s." % (run["name"], start, count, why))
    assert target.real_adds() == [] and target.deletes() == [] and result["deleted"] == []
    assert target.confs() == {"web.conf": OLD_WEB} and target.units == {} and result["diff"] == []
    assert target.addresses() == set(ON)


def test_a_v4_mapped_start_is_an_ipv6_one(host):
    target = host(on={}, runs=[dict(NEW, start="::ffff:10.0.0.1", count=2)])
    result = target.execute()
    assert [r["result"] for r in result["runs"]] == ["ok"]
    # As values: Python 3.13 writes a v4-mapped address as ::ffff:10.0.0.2, older ones in hex.
    assert target.addresses() == {str(ipaddress.ip_address(a)) for a in ("::ffff:10.0.0.2", "::ffff:10.0.0.3")}


def secret(tmp_path):
    path = tmp_path / "secret"
    path.write_text("root:$6$SECRETHASH:19000:0:99999:7:::\n")
    return str(path)


# What may be at a conf's path but a regular file: the play fails by name before it changes
# anything, and leaves no copy of a conf behind.
ODD = [
    ("a directory", lambda path, tmp: os.mkdir(path)),
    ("a symbolic link", lambda path, tmp: os.symlink(secret(tmp), path)),
    ("a symbolic link", lambda path, tmp: os.symlink("nowhere", path)),
    ("a FIFO", lambda path, tmp: os.mkfifo(path)),
]


@pytest.mark.parametrize("check_mode", [False, True])
@pytest.mark.parametrize("kind,make", ODD, ids=["directory", "link", "dangling link", "fifo"])
def test_a_conf_path_that_is_no_regular_file_fails_the_play_by_name(host, tmp_path, kind, make, check_mode):
    target = host(on={}, check_mode=check_mode, runs=[NEW])
    path = os.path.join(target.conf_dir, "new.conf")
    make(path, tmp_path)
    with pytest.raises(Failed) as failed:
        target.execute()
    assert failed.value.args[0]["problems"] == [
        'Run 1 ("new"): %s is %s, not a regular file; the role reads and writes a conf only as one, so nothing '
        "is changed." % (path, kind)]
    assert target.asked() == [] and target.real_adds() == [] and target.deletes() == []
    assert [argv[1] for argv, _ in target.calls if argv[0] == "/sbin/systemctl"] == ["--version"]
    assert sorted(os.listdir(target.conf_dir)) == ["new.conf"]
    assert "SECRET" not in repr(failed.value.args)


def test_a_link_no_run_names_is_never_read_into_the_diff(host, tmp_path):
    target = host(on=ON, check_mode=True, confs={"web": OLD_WEB}, runs=[dict(WEB, count=1)])
    os.symlink(secret(tmp_path), os.path.join(target.conf_dir, "other.conf"))
    result = target.execute()
    assert "SECRET" not in repr(result) and result["deleted"]


def test_a_conf_that_cannot_be_put_in_place_leaves_no_copy(host):
    target = host(on={}, runs=[NEW])

    def refuse(src, dest):
        raise Failed({"msg": "Could not replace file: %s to %s" % (src, dest)})
    target.atomic_move = refuse
    with pytest.raises(Failed):
        target.execute()
    assert os.listdir(target.conf_dir) == []


# A host where the conf and the units are as the play leaves them, and only an address was
# deleted by hand: putting it back is the one change.
def test_a_readded_address_is_a_change_when_the_units_are_active(host):
    target = host(on=ON, runs=[WEB])
    target.execute()
    assert target.units == {"ipv6-seq@web.service": {"enabled": True, "active": True}}
    del target.on[2][A("2001:db8:1::101")]
    result = target.execute()
    assert result["changed"] and [r["added"] for r in result["runs"]] == [["2001:db8:1::101"]]
    assert result["diff"] == [{"before_header": "addresses on eth0", "after_header": "addresses on eth0",
                               "before": BEFORE.replace("2001:db8:1::101/64\n", ""), "after": BEFORE}]


@pytest.mark.parametrize("verb", ["enable", "start"])
def test_a_failed_systemctl_fails_the_play(host, verb):
    target = host(on={}, runs=[NEW], failing={verb: "Failed to %s unit: Unit file is masked." % verb})
    with pytest.raises(Failed) as failed:
        target.execute()
    assert failed.value.args[0]["msg"] == (
        "systemctl %s ipv6-seq@new.service failed: Failed to %s unit: Unit file is masked." % (verb, verb))
    assert failed.value.args[0]["changed"]


# A hand-written COUNT of digits that are not ASCII ones, which the program refuses: kept
# beside a run removed, or replaced by a run's new values. Never asked about, and what it
# may cover stays.
@pytest.mark.parametrize("count", ["²", "٣", "1²", "³"])
def test_a_hand_written_count_of_other_digits_is_left_to_the_program(host, count):
    hand = "IPV6=2001:db8:1::ff\nCOUNT=%s\nINTERFACE=eth0\n" % count
    target = host(on=ON, confs={"hand": hand, "web": OLD_WEB}, runs=[dict(WEB, state="absent")])
    result = target.execute()
    assert target.asked() == ["3"] and result["deleted"] == []
    target = host(on=ON, confs={"web": hand}, runs=[dict(WEB, count=1)])
    result = target.execute()
    assert target.asked() == [] and result["deleted"] == [] and [r["result"] for r in result["runs"]] == ["ok"]
    assert "beyond what the role looks at" in target.warnings[-1]


# A run of the most addresses the role asks about, lowered by one, as 10,000 to 9,999: its old
# values are asked about too, and the last address goes. The most is lowered to 10 here, as
# a dry run of 10,000 addresses starts the stand-in sudo 10,000 times.
def test_a_run_of_the_most_addresses_lowered_by_one_deletes_the_last(host, monkeypatch):
    monkeypatch.setattr(runs_module, "MAX_COUNT", 10)
    start = int(A("2001:db8:7::"))
    last = str(A(start + 10))
    old = "# %s\nIPV6=2001:db8:7::\nCOUNT=10\nINTERFACE=eth0\n" % MARKER
    target = host(on={last: 64}, confs={"big": old},
                  runs=[{"name": "big", "start": "2001:db8:7::", "count": 9, "interface": "eth0"}])
    result = target.execute()
    assert sorted(target.asked()) == ["10", "9"]
    assert result["deleted"] == [last + "/64 dev eth0"] and last not in target.addresses()


# A link by an alternative name as long as the kernel allows (127 bytes), and by one of the
# longest a link's own name can be: the dry run, the real run and the conf all name it.
@pytest.mark.parametrize("altname", ["a" * 15, "b" * 100, "c" * 127])
def test_a_run_by_a_long_altname_adds_and_converges(host, altname):
    target = host(on={}, links={"lo": (1, []), "eth0": (2, ["enp0s3", altname])},
                  runs=[dict(NEW, interface=altname)])
    result = target.execute()
    assert [r["result"] for r in result["runs"]] == ["ok"] and target.asked() == ["3"]
    assert target.addresses() == {"2001:db8:9::1", "2001:db8:9::2", "2001:db8:9::3"}
    assert target.confs()["new.conf"].endswith("INTERFACE=%s\n" % altname)
    target.calls = []
    assert not target.execute()["changed"] and target.asked() == []
