# The install module: its one decision, as a table of hosts, and the module itself driven
# against a stand-in host, as a table of hosts too.
import pytest

from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.install import plan_install
from ansible_collections.ipv6seq.ipv6_seq.plugins.modules import install as install_module


def facts(status=None, version=None, deb_version="0.1.0-1", same_files=False, installed=("sudo", "iproute2")):
    return {"status": status, "version": version, "deb_version": deb_version, "same_files": same_files,
            "installed": list(installed)}


INSTALLED = dict(status="installed", version="0.1.0-1")
INSTALLS = [
    # what the host has, source, copied anew, facts, step, what it takes
    ("a fresh host", "deb", True, facts(deb_version=None), "apt", ["deb"]),
    ("a fresh host that had the .deb copied before", "deb", False, facts(), "apt", ["deb"]),
    ("the .deb's build installed", "deb", False, facts(same_files=True, **INSTALLED), None, []),
    ("a rebuild of the installed version", "deb", False, facts(**INSTALLED), "dpkg", ["deb"]),
    ("another version installed", "deb", False, facts(status="installed", version="0.0.9-1"), "apt", ["deb"]),
    ("a new copy, in check mode not on the host to look into", "deb", True,
     facts(deb_version=None, **INSTALLED), "apt", ["deb"]),
    ("a new copy of the same build", "deb", True, facts(same_files=True, **INSTALLED), "dpkg", ["deb"]),
    ("removed but its config files kept", "deb", False, facts(status="config-files", version="0.1.0-1"),
     "apt", ["deb"]),
    ("removed but its config files kept, and the same files recorded", "deb", False,
     facts(status="config-files", version="0.1.0-1", same_files=True), "apt", ["deb"]),
    ("a tree on a host with sudo and iproute2", "tree", False, facts(), None, []),
    ("a tree on a host without sudo", "tree", False, facts(installed=["iproute2"]), "apt", ["sudo"]),
    ("a tree on a bare host", "tree", False, facts(installed=[]), "apt", ["sudo", "iproute2"]),
]


@pytest.mark.parametrize("what,source,copied,host,step,takes", INSTALLS, ids=[row[0] for row in INSTALLS])
def test_the_step_for_each_host(what, source, copied, host, step, takes):
    got_step, got_takes, why = plan_install(source, copied, host)
    assert (got_step, got_takes) == (step, takes) and why


class Failed(Exception):
    pass


class Installer:
    """What the install module sees of a host. STATUS and VERSION: dpkg's ipv6-seq (STATUS
    None: not known to dpkg); NEEDS: {package: dpkg state} of sudo and iproute2; the .deb's
    version and md5sums, and those dpkg recorded (INSTALLED_MD5, None: none); LISTS: apt has
    package lists (without them it knows no package until apt-get update); FAILING: the
    install commands that fail ("apt", "dpkg")."""

    def __init__(self, tmp, source="deb", copied=False, check_mode=False, status=None, version=None,
                 needs=None, deb_version="0.1.0-1", installed_md5=None, lists=True, failing=()):
        self.params = {"source": source, "deb": "/var/cache/ipv6-seq/ipv6-seq.deb" if source == "deb" else None,
                       "copied": copied}
        self.check_mode, self.status, self.version, self.lists, self.failing = check_mode, status, version, lists, failing
        self.needs = {"sudo": "installed", "iproute2": "installed"} if needs is None else needs
        self.deb_version, self.calls = deb_version, []
        self.md5 = tmp / "md5sums"
        if installed_md5 is not None:
            self.md5.write_text(installed_md5)

    def get_bin_path(self, name, required=False):
        return name

    def fail_json(self, **result):
        raise Failed(result)

    def run_command(self, argv, environ_update=None):
        self.calls.append(argv)
        deb = self.params["deb"]
        if argv[:2] == ["dpkg-query", "-W"]:
            return (0, "%s %s" % (self.status, self.version), "") if self.status else (1, "", "no packages found\n")
        if argv[:2] == ["dpkg-query", "--show"]:
            known = [name for name in argv[3:] if name in self.needs]
            return (0 if len(known) == len(argv[3:]) else 1,
                    "".join("%s %s\n" % (self.needs[name], name) for name in known), "")
        if argv == ["dpkg-query", "--control-path", "ipv6-seq", "md5sums"]:
            return (0, "%s\n" % self.md5, "") if self.status and self.md5.exists() else (1, "", "")
        if argv == ["dpkg-deb", "--field", deb, "Version"]:
            return 0, self.deb_version + "\n", ""
        if argv == ["dpkg-deb", "--info", deb, "md5sums"]:
            return 0, DEB_MD5, ""
        assert not self.check_mode, "%s in check mode" % argv
        assert environ_update == {"DEBIAN_FRONTEND": "noninteractive"} or argv[0] == "dpkg", argv
        if argv == ["apt-get", "update"]:
            self.lists = True
            return 0, "", ""
        if argv[:2] == ["apt-get", "install"]:
            if not self.lists:
                return 100, "", "E: Unable to locate package %s\n" % argv[-1]
            return (100, "", "E: Broken packages\n") if "apt" in self.failing and "--yes" in argv else (0, "", "")
        if argv[:2] == ["dpkg", "--install"]:
            return (1, "", "dpkg: error processing archive\n") if "dpkg" in self.failing else (0, "", "")
        raise AssertionError("unknown command %s" % argv)

    def installs(self):
        return [" ".join(argv[:3]) for argv in self.calls if argv[0] in ("apt-get", "dpkg")]


DEB_MD5 = "0123456789abcdef0123456789abcdef  usr/bin/ipv6-seq\n"
SIMULATE_INSTALL = ["apt-get install --simulate", "apt-get install --yes"]
MODULE_INSTALLS = [
    # what the host has, its arguments, the step, the install commands run, what a failure says
    ("a fresh host", dict(), "apt", SIMULATE_INSTALL, None),
    ("a fresh host without package lists: fetched after the failed simulation", dict(lists=False), "apt",
     ["apt-get install --simulate", "apt-get update", "apt-get install --yes"], None),
    ("a failed apt-get install", dict(failing=("apt",)), "apt", SIMULATE_INSTALL,
     "apt could not install /var/cache/ipv6-seq/ipv6-seq.deb: E: Broken packages"),
    ("the .deb's build installed: the same md5sums", dict(status="installed", version="0.1.0-1",
                                                           installed_md5=DEB_MD5), None, [], None),
    ("a rebuild of the installed version: other md5sums",
     dict(status="installed", version="0.1.0-1", installed_md5=DEB_MD5.replace("0", "f")), "dpkg",
     ["dpkg --install /var/cache/ipv6-seq/ipv6-seq.deb"], None),
    ("a failed dpkg --install", dict(status="installed", version="0.1.0-1", installed_md5="", failing=("dpkg",)),
     "dpkg", ["dpkg --install /var/cache/ipv6-seq/ipv6-seq.deb"],
     "dpkg could not install /var/cache/ipv6-seq/ipv6-seq.deb: dpkg: error processing archive"),
    ("removed, its config files kept", dict(status="config-files", version="0.1.0-1", installed_md5=DEB_MD5),
     "apt", SIMULATE_INSTALL, None),
    ("in check mode, with a step to take", dict(check_mode=True), "apt", [], None),
    ("in check mode, a rebuild", dict(check_mode=True, status="installed", version="0.1.0-1", installed_md5=""),
     "dpkg", [], None),
    ("a tree, with sudo's config files kept", dict(source="tree", needs={"sudo": "config-files", "iproute2": "installed"}),
     "apt", SIMULATE_INSTALL, None),
    ("a tree on a host with neither", dict(source="tree", needs={}), "apt", SIMULATE_INSTALL, None),
    ("a tree on a host with both", dict(source="tree"), None, [], None),
]


@pytest.mark.parametrize("what,arguments,step,installs,failure", MODULE_INSTALLS, ids=[r[0] for r in MODULE_INSTALLS])
def test_the_module_takes_the_step_and_fails_where_it_fails(tmp_path, what, arguments, step, installs, failure):
    host = Installer(tmp_path, **arguments)
    if failure:
        with pytest.raises(Failed) as failed:
            install_module.execute(host)
        assert failed.value.args[0]["msg"] == failure
    else:
        result = install_module.execute(host)
        assert (result["step"], result["changed"]) == (step, step is not None) and result["why"]
    assert host.installs() == installs
