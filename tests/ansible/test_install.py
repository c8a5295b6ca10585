# The install module's one decision, as a table of hosts.
import pytest

from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.install import plan_install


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
    ("a tree on a host with sudo and iproute2", "tree", False, facts(), None, []),
    ("a tree on a host without sudo", "tree", False, facts(installed=["iproute2"]), "apt", ["sudo"]),
    ("a tree on a bare host", "tree", False, facts(installed=[]), "apt", ["sudo", "iproute2"]),
]


@pytest.mark.parametrize("what,source,copied,host,step,takes", INSTALLS, ids=[row[0] for row in INSTALLS])
def test_the_step_for_each_host(what, source, copied, host, step, takes):
    got_step, got_takes, why = plan_install(source, copied, host)
    assert (got_step, got_takes) == (step, takes) and why
