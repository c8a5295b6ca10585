#!/usr/bin/env bash
# What the link hook and the watcher know of a run's link is the record its unit leaves in
# /run/ipv6-seq/runs/NAME as it starts: systemd's own expansion of the conf's INTERFACE. Held
# against systemd itself, in a booted container with the package installed, on every case of
# the collection's tests/unit/plugins/env_file_cases.json: each case the conf of a run that had
# another link before (stale0), started again; the record is then byte for byte what systemd gives a transient
# unit with the same Environment= default and EnvironmentFile=, whether or not the run's
# check of its conf refuses it. Where systemd reads no conf at all (a NUL), the run does not
# start either.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
stage_program
units=$tmp/units out=$tmp/out
quiet_units "$units"
mkdir -p "$out"
cp "$source_dir/contrib/ansible/ansible_collections/ipv6seq/ipv6_seq/tests/unit/plugins/env_file_cases.json" \
  "$out/cases.json"

cat >"$out/records.py" <<'PYTHON'
import json
import os
import subprocess
import sys
import tempfile


def systemd_interface(conf):
    """INTERFACE as systemd gives it to a unit with the run's default and CONF, or None where
    it starts no unit."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "env")
        if subprocess.run(["systemd-run", "--quiet", "--wait", "--collect",
                           "--property=Environment=INTERFACE=eth0",
                           "--property=EnvironmentFile=" + conf,
                           "--property=StandardOutput=file:" + out, "/usr/bin/env", "-0"]).returncode != 0:
            return None
        with open(out, "rb") as text:
            pairs = text.read().split(b"\0")
    return dict(pair.split(b"=", 1) for pair in pairs if pair).get(b"INTERFACE")


def record(name):
    try:
        with open("/run/ipv6-seq/runs/" + name, "rb") as text:
            return text.read()
    except FileNotFoundError:
        return None


def start(name, text):
    with open("/etc/ipv6-seq/%s.conf" % name, "wb") as conf:
        conf.write(text)
    subprocess.run(["systemctl", "start", "ipv6-seq@%s.service" % name], capture_output=True)
    return subprocess.run(["systemctl", "show", "-P", "ActiveState", "ipv6-seq@%s.service" % name],
                          capture_output=True, text=True).stdout.strip()


os.makedirs("/etc/ipv6-seq", exist_ok=True)
with open("/out/records", "w") as facts:
    for number, case in enumerate(json.load(open(sys.argv[1]))):
        name = "rec-%d" % number
        start(name, b"INTERFACE=stale0\n")
        before = record(name)
        state = start(name, case["text"].encode())
        # One line a case, tab-separated (repr writes a tab or newline as an escape).
        facts.write("\t".join([case["case"], repr(before), state,
                               repr(systemd_interface("/etc/ipv6-seq/%s.conf" % name)),
                               repr(record(name))]) + "\n")
PYTHON

cat >"$tmp/probe.sh" <<'PROBE'
python3 /out/records.py /out/cases.json
PROBE
boot 600 "$units" "$tmp/probe.sh" multi-user.target "${program_root[@]}"

cases=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$out/cases.json")
assert_eq "cases looked at" "$cases" "$(wc -l <"$out/records")"
while IFS=$'\t' read -r case before state systemd record; do
  assert_eq "$case: the record before, of the run's earlier link" "b'stale0'" "$before"
  if [[ $systemd == None ]]; then
    assert_eq "$case: systemd reads no conf, and the run" failed "$state"
  else
    assert_eq "$case: the run's record, as systemd has INTERFACE" "$systemd" "$record"
  fi
done <"$out/records"
finish
