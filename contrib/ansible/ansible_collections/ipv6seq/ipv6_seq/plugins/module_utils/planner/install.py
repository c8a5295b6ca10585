# -*- coding: utf-8 -*-
# Copyright: (c) 2026, the ipv6-seq authors
# MIT License (see https://opensource.org/licenses/MIT)
"""How the install module brings a host to the program: from what is installed and what
the source is, the one step to take. Pure, so that a table can give it any host."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

# What the package depends on and a tree brings nothing of.
TREE_NEEDS = ("sudo", "iproute2")


def plan_install(source, copied, facts):
    """The step for SOURCE ("deb" or "tree") on a host with FACTS, as (step, why): step is
    None, "apt" (apt-get install of the packages named), or "dpkg" (dpkg --install of the
    .deb), with the packages or the .deb it takes.

    COPIED: the .deb was copied anew in this play (so in check mode what is on the host is
    not the new one). FACTS: "status" and "version" of the installed ipv6-seq (status
    None when it is not), "deb_version" of the .deb on the host (None when unknown),
    "same_files" (the .deb's md5sums are the installed ones), "installed" (the packages of
    TREE_NEEDS that are installed)."""
    if source == "tree":
        lacking = [name for name in TREE_NEEDS if name not in facts["installed"]]
        if not lacking:
            return None, [], "sudo and iproute2 are installed"
        return "apt", lacking, "%s not installed" % " and ".join(lacking)
    # apt keeps an installed version as it is, so the .deb is told from the installed build
    # by its files: the md5sums it holds against the ones dpkg recorded at install. A package
    # removed with its config files kept is not installed, whatever dpkg still holds of it.
    if not copied and facts["same_files"] and facts["status"] == "installed":
        return None, [], "the installed build is the .deb's"
    # A rebuild of the installed version goes in with dpkg, as apt would leave it out, and
    # what it depends on is there already. Everything else goes in with apt-get itself: the
    # apt module wants python3-apt, which a fresh host often lacks and, without package
    # lists, cannot even install.
    rebuilt = (facts["status"] == "installed" and facts["deb_version"] is not None
               and facts["deb_version"] == facts["version"])
    if rebuilt:
        return "dpkg", ["deb"], "the .deb is a rebuild of the installed version %s" % facts["version"]
    if facts["status"] == "installed":
        return "apt", ["deb"], "the .deb is not the installed version %s" % facts["version"]
    return "apt", ["deb"], "ipv6-seq is not installed"
