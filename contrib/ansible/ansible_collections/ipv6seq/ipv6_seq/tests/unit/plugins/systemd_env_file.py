# Checks the conf reader against systemd itself, in a booted container: each case of
# env_file_cases.json as the EnvironmentFile= of a transient unit that prints its
# environment, compared with what the role's reader, the unit's check-conf (--env) and the
# table say. Run as
#   python3 systemd_env_file.py CASES PLANNER_DIR CHECK_CONF
# (PLANNER_DIR: the collection's plugins/module_utils/planner), prints a line for each case
# that disagrees and exits with 1 if any does.
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, sys.argv[2])
from conf import read_env_file  # noqa: E402

PER_START = ("INVOCATION_ID", "SYSTEMD_EXEC_PID")


def unit_environment(conf):
    """The environment systemd gives a unit whose EnvironmentFile= is CONF, or None where it
    does not start the unit."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "env")
        if subprocess.run(["systemd-run", "--quiet", "--wait", "--collect",
                           "--property=EnvironmentFile=" + conf,
                           "--property=StandardOutput=file:" + out, "/usr/bin/env", "-0"]).returncode != 0:
            return None
        with open(out, "rb") as text:
            pairs = text.read().decode().split("\0")
    return dict(pair.split("=", 1) for pair in pairs if pair)


def checker_environment(conf, before_254):
    """The environment the unit's check-conf says a unit gets from CONF."""
    argv = [sys.argv[3], "--env"] + (["--comments-continue"] if before_254 else []) + [conf]
    done = subprocess.run(argv, capture_output=True)
    if done.returncode != 0:
        return None
    return dict(pair.split("=", 1) for pair in done.stdout.decode().split("\0") if pair)


def main():
    version = int(re.match(r"systemd (\d+)", subprocess.run(
        ["systemctl", "--version"], capture_output=True, text=True, check=True).stdout).group(1))
    before_254 = version < 254
    with tempfile.TemporaryDirectory() as folder:
        conf = os.path.join(folder, "case.conf")
        open(conf, "w").close()
        baseline = unit_environment(conf)
        wrong = 0
        for case in json.load(open(sys.argv[1])):
            with open(conf, "w", newline="") as text:
                text.write(case["text"])
            env = unit_environment(conf)
            # What systemd sets anew for every start is no part of the conf.
            got = None if env is None else {key: value for key, value in env.items()
                                            if baseline.get(key) != value and key not in PER_START}
            want = case["want_before_254"] if before_254 and "want_before_254" in case else case["want"]
            read = read_env_file(case["text"], before_254)
            checked = checker_environment(conf, before_254)
            if got != want or read != got or checked != got:
                wrong += 1
                print("%s: systemd %d gives %r, the table %r, the reader %r, check-conf %r"
                      % (case["case"], version, got, want, read, checked))
    print("systemd %d: %d case(s) disagree" % (version, wrong))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
