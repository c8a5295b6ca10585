# The checks of the role's inputs, as a table: each bad input named, quoted and cut short.
import pytest

from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner import inputs


def web(**more):
    return dict(dict(name="web", start="2001:db8:1::ff", count=3, interface="eth0"), **more)


def api(**more):
    return dict(dict(name="api", start="2001:db8:2::", count=2, interface="eth0"), **more)


def problems(runs, remove_unlisted=False, deb="x.deb", tree=""):
    return inputs.check_inputs(runs, remove_unlisted, deb, tree)[0]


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
    ("interface of 128 bytes", [web(interface="i" * 128)], "has 128 bytes, not 1 to 127"),
    ("interface of 128 bytes in 64 letters", [web(interface="é" * 64)], "has 128 bytes"),
    ("empty interface", [web(interface="")], "has 0 bytes"),
    ("interface ..", [web(interface="..")], "is . or .."),
    ("interface .", [web(interface=".")], "is . or .."),
    ("interface with a zero-width space", [web(interface="eth\u200b0")], "holds"),
    ("interface with a lone surrogate", [web(interface="eth\ud8000")], 'the interface "eth\\ud8000" holds'),
    ("interface left out", [{"name": "web", "start": "2001:db8::", "count": 1}], 'Run 1 ("web") has no interface.'),
    ("interface null, as a sub-option left out reaches the module", [web(interface=None)], "has no interface"),
    ("start with a zone holding a newline", [web(start="fe80::1%x\nLD_PRELOAD=/x.so", count=0)],
     'the start "fe80::1%x\\nLD_PRELOAD=/x.so" holds whitespace'),
    ("start with a tab", [web(start="2001:db8::\t")], "holds whitespace"),
    ("start with a lone surrogate, as JSON extra vars give it", [web(start="2001:db8::\ud800")],
     'the start "2001:db8::\\ud800" holds whitespace or a control character'),
    ("start of 200 KB, quoted and cut short", [web(start="1" * 200000)],
     'the start "' + "1" * 59 + '... (200000 long) has 200000 characters, more than 100'),
    ("empty start", [web(start="")], "is not a word"),
    ("start that is a number", [web(start=5)], "is not a word"),
    ("count as a word", [web(count="three")], 'the count "three" is not a whole number'),
    ("count with a newline", [web(count="3\n")], 'the count "3\\n" is not a whole number'),
    ("count with a plus", [web(count="+2")], 'the count "+2" is not a whole number'),
    ("count with a minus", [web(count="-1")], 'the count "-1" is not a whole number'),
    ("count negative", [web(count=-1)], "the count -1 is beyond what the role supports, 0 to 10000."),
    ("count of a billion", [web(count=1000000000)], "the count 1000000000 is beyond what the role supports, 0 to 10000."),
    ("count of a billion, in digits", [web(count="1000000000")], 'the count "1000000000" is beyond'),
    ("count just beyond", [web(count=10001)], "the count 10001 is beyond"),
    ("count true", [web(count=True)], "the count true is not a whole number"),
    ("count as a float", [web(count=1.5)], "the count 1.5 is not a whole number"),
    ("state gone", [web(state="gone")], 'the state is present or absent, not "gone"'),
    ("state empty", [web(state="")], 'the state is present or absent, not ""'),
    ("state null", [web(state=None)], "the state is present or absent, not null"),
    ("state in capitals", [web(state="Absent")], 'not "Absent"'),
    ("a key missing", [{"name": "web", "start": "2001:db8::", "interface": "eth0"}], 'Run 1 ("web") has no count'),
    ("a key misspelt", [web(interfce="eth0")], 'keys the role does not know: "interfce"'),
    ("a run that is no mapping", ["web"], 'Run 1 is not a mapping: "web"'),
    ("runs that are no list", {"web": web()}, "ipv6_seq_runs must be a list"),
    ("one name twice", [web(), web()], "given more than once: web"),
    # (runs, remove_unlisted)
    ("remove_unlisted neither true nor false", ([web()], "maybe"), 'ipv6_seq_remove_unlisted is true or false, not "maybe".'),
]


@pytest.mark.parametrize("what,runs,words", BAD, ids=[row[0] for row in BAD])
def test_each_bad_input_is_named(what, runs, words):
    found = problems(*runs) if isinstance(runs, tuple) else problems(runs)
    assert len(found) == 1 and words in found[0], found
    assert all(len(problem) < 400 for problem in found)


@pytest.mark.parametrize("runs", [[web(), api(state="absent")], [web(count="3", name=5)], [web(count=0)],
                                  [web(count=10000)], [web(count="10000")], [web(interface="enp0s3")],
                                  [web(interface="i" * 15)], [web(interface="i" * 16)], [web(interface="é" * 63 + "i")],
                                  []])
def test_good_inputs_have_no_problem(runs):
    assert problems(runs) == []


# -e gives strings: each word, in any case, means what it says.
UNLISTED = [(True, True), (False, False), ("true", True), ("false", False), ("False", False), ("TRUE", True),
            ("yes", True), ("No", False), ("on", True), ("off", False), ("1", True), ("0", False)]


@pytest.mark.parametrize("given,means", UNLISTED, ids=[repr(row[0]) for row in UNLISTED])
def test_remove_unlisted_as_extra_vars_give_it(given, means):
    found, _, unlisted = inputs.check_inputs([], given, "x.deb", "")
    assert found == [] and unlisted is means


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


SHOWN = [("web", '"web"'), ("a\nb", '"a\\nb"'), ("\ud800", '"\\ud800"'), ({1, 2}, "{1, 2}"),
         ("x" * 100, '"' + "x" * 59 + "... (100 long)"), (["y" * 70], '["' + "y" * 58 + "... (1 long)")]


@pytest.mark.parametrize("value,text", SHOWN)
def test_values_are_quoted_and_cut_short(value, text):
    assert inputs.shown(value) == text
