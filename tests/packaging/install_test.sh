#!/usr/bin/env bash
# cmake --install into a DESTDIR: every file lands where a Debian system looks for it, and
# the files that name installed paths follow the prefix chosen at install time.
source "$(dirname "$0")/harness.sh"

check_tree() { # check_tree DESTDIR PREFIX
  local root=$1$2 f
  for f in bin/ipv6-seq libexec/ipv6-seq/start share/man/man1/ipv6-seq.1 share/bash-completion/completions/ipv6-seq \
    lib/systemd/system/ipv6-seq@.service share/doc/ipv6-seq/README.md share/doc/ipv6-seq/HACKING.md \
    share/doc/ipv6-seq/examples/example.conf share/doc/ipv6-seq/examples/ipv6-seq.sudoers \
    share/doc/ipv6-seq/examples/ipv6-seq-pinned.sudoers; do
    assert_path "$2: $f installed" -f "$root/$f"
  done
  assert_path "$2: bin/ipv6-seq" -x "$root/bin/ipv6-seq"
  assert_eq "$2: bin/ipv6-seq's checksum, the built program's" "$(cksum <"$build/ipv6-seq")" "$(cksum <"$root/bin/ipv6-seq")"
  assert_same "$2: the installed README, the project's" "$source_dir/README.md" \
    "$root/share/doc/ipv6-seq/README.md"

  local unit=$root/lib/systemd/system/ipv6-seq@.service
  if [[ -f $unit ]]; then
    assert_in -x "$2: the unit's ExecStart, through start to $2/bin/ipv6-seq" \
      "ExecStart=$2/libexec/ipv6-seq/start .* $2/bin/ipv6-seq .*" "$(grep ExecStart= "$unit")"
  fi
  local page=$root/share/man/man1/ipv6-seq.1
  if [[ -f $page ]]; then
    assert_in -F "$2: the man page, pointing at the installed example conf" \
      "$2/share/doc/ipv6-seq/examples/example.conf" "$(cat "$page")"
  fi
  # The network managers' hooks go where the managers look, under /etc whatever the prefix,
  # each a program of its own (an administrator deletes one to turn it off) that runs the
  # installed link-event.
  assert_path "$2: libexec/ipv6-seq/link-event installed" -x "$root/libexec/ipv6-seq/link-event"
  local hook hooks=()
  for hook in network/if-up.d/ipv6-seq network/if-down.d/ipv6-seq NetworkManager/dispatcher.d/90-ipv6-seq \
    networkd-dispatcher/configured.d/ipv6-seq networkd-dispatcher/configuring.d/ipv6-seq \
    networkd-dispatcher/off.d/ipv6-seq networkd-dispatcher/degraded.d/ipv6-seq \
    networkd-dispatcher/routable.d/ipv6-seq; do
    assert_path "$2: /etc/$hook, a file" -f "$1/etc/$hook"
    assert_path "$2: /etc/$hook, no link" ! -L "$1/etc/$hook"
    assert_path "$2: /etc/$hook, a program" -x "$1/etc/$hook"
    assert_in -xF "$2: /etc/$hook, running the installed link-event" \
      "exec $2/libexec/ipv6-seq/link-event \"\$@\"" "$(cat "$1/etc/$hook")"
    hooks+=("$1/etc/$hook")
  done
  # A placeholder left unfilled would reach the user verbatim.
  assert_not_in "$2: placeholders left in the installed files" '@[A-Z][A-Z_]*@' \
    "$(cat "$unit" "$page" "${hooks[@]}" 2>/dev/null)"
}

stage_install "$tmp/usr" /usr
check_tree "$tmp/usr" /usr
stage_install "$tmp/opt" /opt/ipv6-seq
check_tree "$tmp/opt" /opt/ipv6-seq
finish
