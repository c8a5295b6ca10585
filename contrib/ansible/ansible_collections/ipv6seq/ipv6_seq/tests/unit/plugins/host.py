# The one stand-in for a host that the role's tests drive the modules against: its links
# (by index, with alternative names), the addresses on them, its confs (in a real folder),
# its units, and the program, ip and systemctl as run_command answers for them. The tests
# import it by its full name, as they import the collection's code (conftest.py makes that
# name importable where ansible-test does not).
import ipaddress
import json
import os
import shutil
import subprocess

from ansible_collections.ipv6seq.ipv6_seq.plugins.modules import runs as runs_module

A = ipaddress.IPv6Address
MARKER = "Written by the Ansible role ipv6_seq"
# The most addresses the fake program is ever asked about: more means a play that hangs.
ASK_LIMIT = 10000
# The program itself, which answers every dry run: the one IPV6SEQ_TEST_PROGRAM names (pytest.sh
# names the build's), or else the one on PATH (as the suite's ansible-test units puts the build's).
PROGRAM = os.environ.get("IPV6SEQ_TEST_PROGRAM") or shutil.which("ipv6-seq") or "ipv6-seq"
if not os.access(PROGRAM, os.X_OK):
    raise RuntimeError("no program at %s to answer the dry runs: build it, and set IPV6SEQ_TEST_PROGRAM or PATH"
                       % PROGRAM)


def dry_run(count, interface, env):
    """What the program says for a dry run, with the stand-in sudo the module made."""
    done = subprocess.run([PROGRAM, "-v6_n", count, "-interface", interface], capture_output=True,
                          env={"PATH": env["PATH"], "IPV6": env["IPV6"], "IPV6SEQ_VIA": env["IPV6SEQ_VIA"]})
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


class Failed(Exception):
    pass


class Host:
    """What the runs module sees of a host. LINKS: {name: (index, [altnames])}, by default
    eth0 (index 2, altname "enp0s3") and lo; ON: {address text: prefix} on eth0, or
    {link name: {address text: prefix}}; CONFS: {file name without .conf: text}; FAILS:
    {start: n}, a real run of that start that fails after its first N addresses;
    PRESENT_AS_ADDED: a real run reports an address that was on already as added, as the
    program does when ip says "File exists" and succeeds; FAILING: {systemctl verb: what it
    says}, a verb that fails for every unit."""

    def __init__(self, tmp, on=None, program=True, check_mode=False, confs=None, links=None, fails=None,
                 environ=None, files=None, present_as_added=False, failing=None, **params):
        self.links = links or {"lo": (1, []), "eth0": (2, ["enp0s3"])}
        on = on or {}
        if on and not isinstance(next(iter(on.values())), dict):
            on = {"eth0": on}
        self.on = {self.links[name][0]: {A(t): p for t, p in addresses.items()} for name, addresses in on.items()}
        self.calls = []
        self.warnings = []
        self.check_mode = check_mode
        self.fails = fails or {}
        self.present_as_added = present_as_added
        self.failing = failing or {}
        self.units = {}
        self.environ = environ or {}
        self.conf_dir = str(tmp / "confs")
        os.mkdir(self.conf_dir)
        for name, text in (confs or {}).items():
            self.write(name + ".conf", text)
        for name, text in (files or {}).items():
            self.write(name, text)
        # Never run: run_command answers for it.
        (tmp / "ipv6-seq").write_text("")
        (tmp / "ipv6-seq").chmod(0o755)
        self.params = dict(runs=[], remove_unlisted=False, deb="x.deb", install_tree="", check_only=False,
                           program=str(tmp / ("ipv6-seq" if program else "none")), conf_dir=self.conf_dir,
                           marker=MARKER)
        self.params.update(params)
        self.program = self.params["program"]

    def write(self, name, text):
        with open(os.path.join(self.conf_dir, name), "w") as conf:
            conf.write(text)

    def confs(self):
        found = {}
        for entry in sorted(os.listdir(self.conf_dir)):
            with open(os.path.join(self.conf_dir, entry)) as conf:
                found[entry] = conf.read()
        return found

    # --- what an AnsibleModule gives ---------------------------------------------------

    def fail_json(self, **result):
        raise Failed(result)

    def warn(self, text):
        self.warnings.append(text)

    def get_bin_path(self, name, required=False):
        return "/sbin/" + name

    def atomic_move(self, src, dest):
        os.rename(src, dest)

    def index(self, name):
        for link, (number, altnames) in self.links.items():
            if name == link or name in altnames:
                return number
        return None

    def run_command(self, argv, environ_update=None):
        # As Ansible does: the play's environment, then what the module sets.
        env = dict(self.environ, **(environ_update or {}))
        self.calls.append((list(argv), env))
        if argv == ["/sbin/systemctl", "--version"]:
            return 0, "systemd 252 (252.39-1~deb12u2)\n+PAM\n", ""
        if argv[0] == "/sbin/systemctl":
            return self.systemctl(argv[1], argv[2])
        if argv == ["/sbin/ip", "-j", "link", "show"]:
            return 0, json.dumps([{"ifindex": n, "ifname": name, "altnames": alt} if alt else
                                  {"ifindex": n, "ifname": name} for name, (n, alt) in self.links.items()]), ""
        if argv == ["/sbin/ip", "-j", "-6", "addr", "show"]:
            return 0, json.dumps([{"ifindex": n, "ifname": name, "addr_info": [
                {"family": "inet6", "local": str(a), "prefixlen": p} for a, p in self.on.get(n, {}).items()]}
                for name, (n, _alt) in self.links.items()]), ""
        if argv[:4] == ["/sbin/ip", "-6", "addr", "del"]:
            address, prefix = argv[4].split("/")
            assert argv[5] == "dev"
            assert self.on[self.index(argv[6])].pop(A(address)) == int(prefix)
            return 0, "", ""
        return self.ipv6_seq(argv, env)

    def systemctl(self, verb, unit):
        state = self.units.setdefault(unit, {"enabled": False, "active": False})
        if verb == "is-enabled":
            return (0, "enabled\n", "") if state["enabled"] else (1, "disabled\n", "")
        if verb == "is-active":
            return (0, "active\n", "") if state["active"] else (3, "inactive\n", "")
        assert not self.check_mode, "systemctl %s in check mode" % verb
        if verb in self.failing:
            return 1, "", self.failing[verb] + "\n"
        state.update({"enable": {"enabled": True}, "disable": {"enabled": False},
                      "start": {"active": True}, "stop": {"active": False}}[verb])
        return 0, "", ""

    def ipv6_seq(self, argv, env):
        """The program: a dry run, with the stand-in sudo, is the real program's; the netlink
        way adds to this host, refusing what the real one refuses, stopping at a missing
        interface."""
        assert argv[0] == self.program and argv[1] == "-v6_n" and argv[3] == "-interface", argv
        count, interface = int(argv[2]), argv[4]
        env["IPV6"].encode("utf-8")
        assert len(env["IPV6"]) < 100000, "Argument list too long"
        if "PATH" in env:
            assert os.readlink(os.path.join(env["PATH"], "sudo")) == "/bin/true"
            assert env["IPV6SEQ_VIA"] == "sudo", "a preview that could add for real"
            assert count <= ASK_LIMIT, "asked about %d addresses" % count
            return dry_run(argv[2], interface, env)
        assert not self.check_mode, "a real run in check mode"
        assert env["IPV6SEQ_VIA"] == "netlink"
        start, _, zone = env["IPV6"].partition("%")
        try:
            first = int(A(start))
        except ValueError:
            try:
                after = ipaddress.IPv4Address(start) + 1
            except ValueError:
                return 1, "Error parsing IPv6 address from environment variable\n", ""
            return 1, "Error adding address %s to interface %s: not an IPv6 address\n" % (after, interface), ""
        if zone and count:
            return 1, ("Error adding address %s%%%s to interface %s: an address with a zone cannot be added\n"
                       % (A(first + 1), zone, interface)), ""
        index = self.index(interface)
        lines = []
        for i in range(1, count + 1):
            if first + i >= 1 << 128:
                return 1, "".join(lines) + "Error: address space exhausted after %s\n" % A(first + i - 1), ""
            address = A(first + i)
            if index is None:
                return 1, "".join(lines) + 'Error: no interface named "%s"\n' % interface, ""
            if i > self.fails.get(env["IPV6"], count):
                return 1, "".join(lines) + "Error adding address %s to interface %s: exists\n" % (address, interface), ""
            on = self.on.setdefault(index, {})
            if address in on and not self.present_as_added:
                lines.append("Address %s already exists, skipping...\n" % address)
            else:
                on.setdefault(address, 64)
                lines.append("Added IPv6 address %s to interface %s\n" % (address, interface))
        return 0, "".join(lines), ""

    # --- what the tests look at ----------------------------------------------------------

    def asked(self):
        return [argv[2] for argv, env in self.calls if argv[0] == self.program and "PATH" in env]

    def real_adds(self):
        return [(argv, env) for argv, env in self.calls if argv[0] == self.program and "PATH" not in env]

    def deletes(self):
        return [argv[4] for argv, _ in self.calls if argv[:4] == ["/sbin/ip", "-6", "addr", "del"]]

    def addresses(self, name="eth0"):
        return {str(a) for a, p in self.on.get(self.index(name), {}).items()}

    def execute(self):
        return runs_module.execute(self)
