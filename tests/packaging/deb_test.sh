#!/usr/bin/env bash
# The package that packaging.package built: its fields and file list, the Debian documents
# it carries, and the program from the extracted package runs.
source "$(dirname "$0")/harness.sh"

command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
package_deb

field() { dpkg-deb -f "$deb" "$1"; }
assert_eq Package ipv6-seq "$(field Package)"
# The version names the release built for: Debian 12's 0.1.0-2 is 0.1.0-2~deb12u1, so that a
# package built on 13 can be told apart by its name and version from one built on 12.
release=$(. /etc/os-release && echo "${VERSION_ID%%.*}")
source_version=$(field Source | sed -n 's/^ipv6-seq (\(.*\))$/\1/p')
assert_ne "the version of the package's Source ($(field Source))" "" "$source_version"
if [[ -n $release ]]; then
  assert_eq "Version, of Debian $release" "$source_version~deb${release}u1" "$(field Version)"
else
  assert_eq "Version, of a release without a number" "$source_version" "$(field Version)"
fi
assert_eq "the package's file name" "ipv6-seq_$(field Version)_$(dpkg --print-architecture).deb" \
  "$(basename "$deb")"
assert_in -z Maintainer '^[^<]+ <[^>]+@[^>]+>$' "$(field Maintainer)"
assert_ne "the package's Description" "" "$(field Description)"
depends=$(field Depends)
for dep in sudo iproute2; do
  assert_match "Depends, for $dep" ".*, ${dep}[ ,].*" ", $depends,"
done

listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in usr/bin/ipv6-seq usr/share/man/man1/ipv6-seq.1.gz \
  usr/share/bash-completion/completions/ipv6-seq usr/lib/systemd/system/ipv6-seq@.service \
  usr/share/doc/ipv6-seq/README.md.gz usr/share/doc/ipv6-seq/HACKING.md.gz \
  usr/share/doc/ipv6-seq/examples/example.conf \
  usr/share/doc/ipv6-seq/examples/ipv6-seq.sudoers \
  usr/share/doc/ipv6-seq/examples/ipv6-seq-pinned.sudoers \
  usr/share/doc/ipv6-seq/changelog.Debian.gz usr/share/doc/ipv6-seq/copyright \
  usr/libexec/ipv6-seq/start usr/libexec/ipv6-seq/link-event usr/libexec/ipv6-seq/link-watch \
  usr/lib/systemd/system/ipv6-seq-links.service \
  usr/share/lintian/overrides/ipv6-seq; do
  assert_in -xF "the package's files, for /$f" "./$f" "$listing"
done

# Nothing of a debug build: the symbols stay in the build, as does dwz's shared file.
assert_not_in "the package's files, debug ones" '^\./usr/lib/debug' "$listing"

# The hooks in the managers' folders, and nothing else, are conffiles.
hooks=(/etc/network/if-up.d/ipv6-seq /etc/network/if-down.d/ipv6-seq
  /etc/NetworkManager/dispatcher.d/90-ipv6-seq /etc/networkd-dispatcher/configured.d/ipv6-seq
  /etc/networkd-dispatcher/off.d/ipv6-seq /etc/networkd-dispatcher/configuring.d/ipv6-seq
  /etc/networkd-dispatcher/degraded.d/ipv6-seq /etc/networkd-dispatcher/routable.d/ipv6-seq)
dpkg-deb -e "$deb" "$tmp/control"
assert_eq "the conffiles" "$(printf '%s\n' "${hooks[@]}" | sort)" "$(sort "$tmp/control/conffiles")"
# No maintainer script starts another package's service.
for script in "$tmp"/control/{preinst,postinst,prerm,postrm}; do
  assert_not_in "$(basename "$script"), acting on another package's service" \
    '(deb-systemd-invoke|systemctl|invoke-rc\.d|service) .*(networkd-dispatcher|NetworkManager|networking|systemd-networkd)' \
    "$(cat "$script" 2>/dev/null)"
done

root=$tmp/x
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin/ipv6-seq
err=$("$bin" -h 2>&1 >/dev/null) && status=0 || status=$?
assert_eq "extracted ipv6-seq -h, its exit status" 0 "$status"
assert_in -G "extracted ipv6-seq -h" "^Usage of $bin:" "$err"

# The unit must start the packaged program, not the one under the build's own prefix.
assert_in "the packaged unit's ExecStart" '^ExecStart=/usr/libexec/ipv6-seq/start .* /usr/bin/ipv6-seq ' \
  "$(grep ExecStart= "$root/usr/lib/systemd/system/ipv6-seq@.service")"

# The packaged program is linked dynamically, and its libraries are among the dependencies,
# with the versions dpkg-shlibdeps found.
if command -v readelf >/dev/null; then
  assert_in "the packaged program's headers (linked dynamically)" 'program interpreter' "$(readelf -l "$bin")"
  # The unit's start has no loader to read a conf's variables, and no library to load.
  start=$root/usr/libexec/ipv6-seq/start
  assert_not_in "the packaged start's headers (no loader)" 'program interpreter' "$(readelf -l "$start")"
  assert_not_in "the packaged start's dynamic section (no library needed)" NEEDED "$(readelf -d "$start")"
fi
for dep in libc6 libstdc++6; do
  assert_match "Depends, for a versioned $dep" ".*, ${dep//+/\\+} \\(>= [0-9][^)]*\\),.*" ", $depends,"
done

# The man page compressed, the changelog's latest entry is this version, and the copyright
# file carries the project's licence.
doc=$root/usr/share/doc/ipv6-seq
assert_in "the compressed man page, as ipv6-seq(1)" '^\.TH IPV6-SEQ 1 ' "$(zcat "$root/usr/share/man/man1/ipv6-seq.1.gz")"
top=$(zcat "$doc/changelog.Debian.gz" | head -n 1)
assert_eq "the changelog's first line, up to its version" "ipv6-seq ($source_version) " "${top%%) *}) " "$top"
assert_in -xF "copyright, the Expat (MIT) licence" 'License: Expat' "$(cat "$doc/copyright")"
assert_in -xF "copyright, LICENSE's holders" "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" \
  "$(cat "$doc/copyright")"
# Every line of the licence, as the indented text of the License: field.
body=$(sed -n '/^License: /,$p' "$doc/copyright" | tail -n +2 | sed 's/^ \.$//; s/^ //')
assert_eq "copyright's licence text, as LICENSE's" "$(sed -n '/^Permission/,$p' "$source_dir/LICENSE")" "$body"
assert_path "LICENSE shipped besides the copyright file" ! -e "$doc/LICENSE"

# Removing the package disables every enabled run of its unit, and nothing else, in a
# throwaway root (an overlay of this machine's): dpkg there, systemctl working offline.
if ((EUID != 0)); then
  ((failures == 0)) || finish
  unavailable "installing the package into a throwaway root needs root"
fi
source "$(dirname "$0")/boot.sh"
writable_root removal
cp "$deb" "$root/ipv6-seq.deb"
in_root() {
  chroot "$root" "$@" >"$tmp/in_root.log" 2>&1 && return 0
  cat "$tmp/in_root.log" >&2
  fail "in the throwaway root: $*"
  finish
}
# The links under /etc/systemd/system.
links() { find "$root/etc/systemd/system" -type l -printf '%P -> %l\n' | sort; }
# how: what dpkg does to the package
for how in --remove --purge; do
  in_root dpkg -i /ipv6-seq.deb
  # The watcher comes enabled; the rest is as it was before the package.
  watcher='multi-user.target.wants/ipv6-seq-links.service -> /usr/lib/systemd/system/ipv6-seq-links.service'
  assert_in -xF "$how: the watcher, enabled by the package" "$watcher" "$(links | sed 's| -> /lib/| -> /usr/lib/|')"
  before=$(links | grep -v ipv6-seq-links)
  mkdir -p "$root/etc/ipv6-seq"
  echo IPV6=2001:db8::ff >"$root/etc/ipv6-seq/a.conf"
  in_root systemctl enable ipv6-seq@a.service ipv6-seq@b.service
  # One enabled by hand into a target of its own choosing.
  mkdir -p "$root/etc/systemd/system/network-online.target.wants"
  ln -s /usr/lib/systemd/system/ipv6-seq@.service \
    "$root/etc/systemd/system/network-online.target.wants/ipv6-seq@c.service"
  assert_eq "$how: enabled runs before removal" 3 "$(links | grep -c 'ipv6-seq@')" "$(links)"
  for hook in "${hooks[@]}"; do
    assert_path "$how: before, $hook, a file" -f "$root$hook"
    assert_path "$how: before, $hook, no link" ! -L "$root$hook"
    assert_path "$how: before, $hook, a program" -x "$root$hook"
    assert_in -xF "$how: $hook, calling link-event" 'exec /usr/libexec/ipv6-seq/link-event "$@"' "$(cat "$root$hook")"
  done
  in_root dpkg "$how" ipv6-seq
  # The hooks are conffiles: a removal keeps them, and with link-event gone they do nothing
  # and succeed (ifupdown's ifup fails on a hook that fails); a purge takes them away.
  for hook in "${hooks[@]}"; do
    case $how in
      --remove)
        assert_path "$how: $hook, the administrator's until a purge" -f "$root$hook"
        IFACE=lo MODE=start PHASE=post-up chroot "$root" "$hook" >"$tmp/hook.out" 2>&1 && status=0 || status=$?
        assert_eq "$how: $hook, left behind: its exit status" 0 "$status" "$(cat "$tmp/hook.out")"
        assert_eq "$how: what $hook, left behind, said" "" "$(cat "$tmp/hook.out")"
        ;;
      --purge) assert_eq "$how: what is left at $hook" "" "$(find "$root$hook" -maxdepth 0 2>/dev/null)" ;;
    esac
  done
  # As debhelper keeps a removed package's service's state: its enablement stays until a
  # purge forgets it.
  after=$(links | grep -v ipv6-seq-links)
  case $how in
    --remove) assert_in -xF "$how: the watcher's enablement, kept" "$watcher" "$(links | sed 's| -> /lib/| -> /usr/lib/|')" ;;
    --purge) assert_eq "$how: the watcher, forgotten" "" "$(links | grep ipv6-seq-links)" ;;
  esac
  assert_eq "$how: the links, as before the runs were enabled" "$before" "$after" \
    "$(diff <(echo "$before") <(echo "$after"))"
  assert_path "$how: a run's conf, which is the administrator's" -f "$root/etc/ipv6-seq/a.conf"
  rm -rf "$root/etc/ipv6-seq"
  rm -f "$root/etc/systemd/system/network-online.target.wants/ipv6-seq@c.service"
done
finish
