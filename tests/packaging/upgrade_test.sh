#!/usr/bin/env bash
# An administrator's deleted hook stays deleted: in a booted container, the package of the
# commit before debian/ (packaging.previous) is installed, two of its hooks deleted, and the
# package built here installed over it, then once more over itself. The hooks deleted stay
# deleted through both (the second by dpkg's own handling of conffiles), the rest are the
# new scripts, and the watcher runs again after the upgrade.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/boot.sh"

require_boot
[[ $os_root == / ]] || unavailable "the previous package was built on this machine's release"
package_deb
previous=("$build"/previous/out/ipv6-seq_0.1.0-1_*.deb)
[[ -f ${previous[0]} ]] || { fail "no previous package in $build/previous/out (made by packaging.previous)"; finish; }
units=$tmp/units debs_dir=$tmp/debs out=$tmp/out
mkdir -p "$debs_dir" "$out"
quiet_units "$units"
cp "${previous[0]}" "$debs_dir/previous.deb"
cp "$deb" "$debs_dir/new.deb"
hooks=(/etc/network/if-up.d/ipv6-seq /etc/network/if-down.d/ipv6-seq
  /etc/NetworkManager/dispatcher.d/90-ipv6-seq /etc/networkd-dispatcher/configured.d/ipv6-seq
  /etc/networkd-dispatcher/off.d/ipv6-seq /etc/networkd-dispatcher/configuring.d/ipv6-seq
  /etc/networkd-dispatcher/degraded.d/ipv6-seq /etc/networkd-dispatcher/routable.d/ipv6-seq)
# One of ifupdown's and NetworkManager's: deleted before the upgrade.
deleted=(/etc/network/if-down.d/ipv6-seq /etc/NetworkManager/dispatcher.d/90-ipv6-seq)
printf '%s\n' "${hooks[@]}" >"$out/hooks"
printf '%s\n' "${deleted[@]}" >"$out/deleted"

cat >"$tmp/probe.sh" <<'PROBE'
set -u
# what each hook is now: "link", "script" (calling link-event) or "absent"
hooks() {
  local hook
  while read -r hook; do
    if [ -L "$hook" ]; then echo "$hook link"
    elif [ -f "$hook" ] && grep -q '^exec /usr/libexec/ipv6-seq/link-event "\$@"$' "$hook"; then echo "$hook script"
    elif [ -e "$hook" ]; then echo "$hook other"
    else echo "$hook absent"; fi
  done </out/hooks
}
dpkg -i /debs/previous.deb >/out/previous.log 2>&1 || { echo "dpkg -i previous.deb failed"; exit 1; }
hooks >/out/before
xargs rm -f </out/deleted
dpkg -i /debs/new.deb >/out/upgrade.log 2>&1 || { echo "dpkg -i new.deb failed"; exit 1; }
hooks >/out/upgraded
systemctl is-active ipv6-seq-links.service >/out/watcher
dpkg -i /debs/new.deb >/out/again.log 2>&1 || { echo "dpkg -i new.deb again failed"; exit 1; }
hooks >/out/again
# nothing left of the note the upgrade took
ls -A /var/lib/ipv6-seq >/out/note 2>&1
dpkg-query -W -f='${Version}\n' ipv6-seq >/out/version
PROBE

writable_root upgrade
# This machine's policy-rc.d, if it has one (an apt-get of the suite's, while it runs), would
# keep the watcher from being started again by the upgrade.
rm -f "$root/usr/sbin/policy-rc.d"
boot 300 "$units" "$tmp/probe.sh" multi-user.target --directory="$root" --bind-ro="$debs_dir:/debs"

# want STATE_OF_DELETED STATE_OF_THE_REST: the hooks as they should be.
want() {
  local hook
  for hook in "${hooks[@]}"; do
    if printf '%s\n' "${deleted[@]}" | grep -qxF "$hook"; then echo "$hook $1"; else echo "$hook $2"; fi
  done
}
assert_eq "the previous package's hooks" "$(want link link)" "$(cat "$out/before")"
assert_eq "the hooks after the upgrade" "$(want absent script)" "$(cat "$out/upgraded")" \
  "$(cat "$out/upgrade.log")"
assert_eq "the hooks after installing the package again" "$(want absent script)" "$(cat "$out/again")"
assert_eq "the watcher after the upgrade" active "$(cat "$out/watcher")"
assert_in "the upgrade's note of the deleted hooks, gone" 'No such file or directory' "$(cat "$out/note")"
assert_eq "the version installed" "$(dpkg-deb -f "$deb" Version)" "$(cat "$out/version")"
finish
