#!/usr/bin/env bash
# No ordinary user can make a link hook write through a link, block in an open, or wait on a
# lock: link-event (run as root, as the managers run it) under strace, in a mount namespace
# of its own with a /run of its own, after a user (nobody) planted a symlink to a root-owned
# canary, a FIFO and a file whose lock the user holds at every name the hook ever opened in
# the world-writable /run/lock, and tried to plant them in the hook's own folder. And where
# something other than a plain file of root's is at the lock's name in that folder (only root
# could put it there), the hook neither writes through it nor waits on it. Nor does it open
# anything in /etc/ipv6-seq, where a FIFO or a 3 MB conf would hold it up.
source "$(dirname "$0")/harness.sh"

((EUID == 0)) || unavailable "running the hook as root and planting as another user needs root"
command -v strace >/dev/null || unavailable "strace is not installed (Debian package strace)"
for tool in unshare setpriv flock mkfifo; do
  command -v "$tool" >/dev/null || unavailable "$tool is not installed"
done
# The kernel's protections (fs.protected_symlinks, fs.protected_fifos) are the machine's,
# not a namespace's: the test holds whatever they are, and says what they were.
echo "fs.protected_symlinks=$(cat /proc/sys/fs/protected_symlinks) fs.protected_fifos=$(cat /proc/sys/fs/protected_fifos)"

hook=$source_dir/packaging/link-event
out=$tmp/out
mkdir -p "$out"
chmod 0755 "$tmp" "$out"
echo canary >"$tmp/canary"
cat >"$tmp/inner.sh" <<'INNER'
set -u
hook=$1 out=$2 canary=$3
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/systemd/system /run/lock
chmod 1777 /run/lock
# The user's plants, where the hook used to keep its lock: KIND per link.
as_user ln -s "$canary" /run/lock/ipv6-seq-link-tl0
as_user mkfifo /run/lock/ipv6-seq-link-tl1
as_user touch /run/lock/ipv6-seq-link-tl2
# One process, the user's, holding the lock for as long as it lives.
setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \
  'exec 8<>/run/lock/ipv6-seq-link-tl2 && flock -x 8 && exec sleep 600' </dev/null >/dev/null 2>&1 &
holder=$!
# The hook makes its folder at its first run; the user cannot make it first, nor plant in it.
as_user mkdir /run/ipv6-seq 2>/dev/null && echo "user-made-folder" >>"$out/facts"
# A run on each link, so that the hook goes all the way to asking systemd (in the folder its
# first run made).
"$hook" down tl9 >/dev/null 2>&1
mkdir -m 0700 /run/ipv6-seq/runs
for link in tl0 tl1 tl2 tl3 tl4; do printf %s "$link" >"/run/ipv6-seq/runs/r-$link"; done
for link in tl0 tl1 tl2; do
  timeout 60 strace -f -qq -e trace=open,openat,creat,truncate,ftruncate -o "$out/strace-$link" \
    "$hook" down "$link" >/dev/null 2>&1
  echo "$link status=$?" >>"$out/facts"
done
for name in link-tl0 runs/x; do
  as_user sh -c ": >/run/ipv6-seq/$name" 2>/dev/null && echo "user-planted $name" >>"$out/facts"
  as_user flock -n "/run/ipv6-seq/$name" true 2>/dev/null && echo "user-locked $name" >>"$out/facts"
done
echo "folder $(stat -c '%a %u' /run/ipv6-seq)" >>"$out/facts"
# What only root could put at the lock's name: a link to the canary, a FIFO.
ln -s "$canary" /run/ipv6-seq/link-tl3
mkfifo /run/ipv6-seq/link-tl4
for link in tl3 tl4; do
  timeout 60 strace -f -qq -e trace=open,openat,creat,truncate,ftruncate -o "$out/strace-$link" \
    "$hook" down "$link" >/dev/null 2>&1
  echo "$link status=$?" >>"$out/facts"
done
kill "$holder"
wait "$holder" 2>/dev/null || true
INNER
unshare --mount --propagation private bash "$tmp/inner.sh" "$hook" "$out" "$tmp/canary"
facts=$(cat "$out/facts" 2>/dev/null || true)
echo "$facts"

assert_eq "the canary, after the hooks" canary "$(cat "$tmp/canary")"
for link in tl0 tl1 tl2 tl3 tl4; do
  # 124: timeout's, for a hook that blocked for good.
  assert_in -xF "$link: the hook ended by itself, with 0" "$link status=0" "$facts"
  trace=$(cat "$out/strace-$link" 2>/dev/null || true)
  assert_ne "$link: the trace of the hook" "" "$trace"
  # Every file the hook opened to write or make, but the terminal's and its own output's.
  writes=$(grep -E 'open(at)?\(|creat\(|truncate\(' <<<"$trace" | grep -E 'O_(WRONLY|RDWR|CREAT|TRUNC)|creat\(|truncate\(' |
    grep -vE '"/dev/(null|tty)"' || true)
  assert_not_in "$link: a file opened to write in /run/lock" '"/run/lock/' "$writes"
  assert_not_in "$link: a file opened to write through the canary" "\"$tmp/canary\"" "$writes"
  assert_not_in "$link: a file truncated" 'O_TRUNC|truncate\(' "$writes"
  assert_not_in "$link: a file opened to write outside the hook's folder" '"/(r[^u]|[^r])' "$writes"
  # A run's link is its record's: no conf is read, so nothing there can hold a hook up.
  assert_not_in "$link: the confs looked at" '"/etc/ipv6-seq' "$trace"
done
# The lock of a link the user planted nothing at, taken in the hook's own folder.
assert_in "tl0: the lock, in the hook's folder" '"/run/ipv6-seq/link-tl0", O_RDWR\|O_CREAT' "$(cat "$out/strace-tl0")"
assert_not_in "tl3, tl4: what is not a plain file of root's, opened" '"/run/ipv6-seq/link-tl[34]"' \
  "$(cat "$out/strace-tl3" "$out/strace-tl4")"
assert_in -xF "the hook's folder: root's, for root alone" "folder 700 0" "$facts"
assert_not_in "what the user could make or lock" '^user-' "$facts"
finish
