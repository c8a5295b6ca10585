# The runs module against the host of conftest.py: what it runs, in check mode and not, the
# diff it gives, the confs it writes and the units it sets.
import pytest

from conftest import MARKER, Failed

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
