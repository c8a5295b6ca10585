#!/usr/bin/env bash
# systemd-analyze verify finds nothing to say about the installed unit: its syntax, that its
# ExecStart is executable and that its Documentation= man page exists. And its sandbox rates
# 1.2 or better in systemd-analyze security, read off the file alone.
source "$(dirname "$0")/harness.sh"

command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (Debian package systemd)"
root=$tmp/root
stage_install "$root" /usr

# A template is verified as an instance. verify checks that the programs the Exec lines
# start are there and may be run: that is the package's start, which starts the program
# with a clean environment, so the program is looked for in the words that follow; in the
# copy verified, start is the staged one, as it is not installed on this machine.
unit=$tmp/ipv6-seq@verify.service
assert_in "ExecStart, starting /usr/bin/ipv6-seq through /usr/libexec/ipv6-seq/start" \
  '^ExecStart=/usr/libexec/ipv6-seq/start ([A-Z0-9_]+=[^ ]* )+/usr/bin/ipv6-seq ' \
  "$(grep ExecStart= "$root/usr/lib/systemd/system/ipv6-seq@.service")"
sed -E "s#=(\+?)/usr/libexec/ipv6-seq/start #=\1$root/usr/libexec/ipv6-seq/start #" \
  "$root/usr/lib/systemd/system/ipv6-seq@.service" >"$unit"

# Documentation=man:ipv6-seq(1) is looked up with man(1), which finds the staged page here.
man_opt=()
if ! command -v man >/dev/null; then
  echo "note: man is not installed; the Documentation= page is not checked"
  man_opt=(--man=no)
fi
# verify reports some mistakes only as warnings and still exits 0, so any output fails.
out=$(MANPATH=$root/usr/share/man systemd-analyze verify "${man_opt[@]}" "$unit" 2>&1) &&
  status=0 || status=$?
assert_eq "systemd-analyze verify, its exit status" 0 "$status"
assert_eq "what systemd-analyze verify says" "" "$out"

# The threshold is in tenths: above 1.2 the command fails.
out=$(systemd-analyze security --offline=yes --threshold=12 "$unit" 2>&1) && status=0 || status=$?
score=$(exposure <<<"$out")
echo "offline exposure: ${score:-none}"
assert_ne "the score systemd-analyze security printed" "" "$score" "$out"
assert_eq "systemd-analyze security --threshold=12, its exit status" 0 "$status" "$out"
finish
