#!/usr/bin/env bash
# The package that packaging.package built: its fields and file list, the Debian documents
# it carries, and the program from the extracted package runs.
source "$(dirname "$0")/harness.sh"

command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
package_deb

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == ipv6-seq ]] || fail "Package: $(field Package)"
[[ -n $(field Version) ]] || fail "no Version"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ -n $(field Description) ]] || fail "no Description"
depends=$(field Depends)
for dep in sudo iproute2; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done

listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in usr/bin/ipv6-seq usr/share/man/man1/ipv6-seq.1.gz \
  usr/share/bash-completion/completions/ipv6-seq usr/lib/systemd/system/ipv6-seq@.service \
  usr/share/doc/ipv6-seq/README.md usr/share/doc/ipv6-seq/examples/example.conf \
  usr/share/doc/ipv6-seq/examples/ipv6-seq.sudoers \
  usr/share/doc/ipv6-seq/examples/ipv6-seq-pinned.sudoers \
  usr/share/doc/ipv6-seq/changelog.Debian.gz usr/share/doc/ipv6-seq/copyright; do
  grep -qx "\./$f" <<<"$listing" || fail "the package lacks /$f"
done

root=$tmp/x
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin/ipv6-seq
err=$("$bin" -h 2>&1 >/dev/null) && status=0 || status=$?
((status == 0)) || fail "extracted ipv6-seq -h exited with $status"
grep -q "^Usage of $bin:" <<<"$err" || fail "extracted ipv6-seq -h printed: $err"

# The unit must start the packaged program, not the one under the build's own prefix.
grep -q '^ExecStart=/usr/bin/env -i .* /usr/bin/ipv6-seq ' "$root/usr/lib/systemd/system/ipv6-seq@.service" ||
  fail "the packaged unit: $(grep ExecStart= "$root/usr/lib/systemd/system/ipv6-seq@.service")"

# The packaged program is linked dynamically, and its libraries are among the dependencies,
# with the versions dpkg-shlibdeps found.
if command -v readelf >/dev/null; then
  readelf -l "$bin" | grep -q 'program interpreter' || fail "the packaged program is linked statically"
fi
for dep in libc6 libstdc++6; do
  [[ ", $depends," == *", $dep (>= "[0-9]*")"[,]* ]] || fail "Depends lacks a versioned $dep: $depends"
done

# The man page compressed, the changelog's latest entry is this version, and the copyright
# file carries the project's licence.
doc=$root/usr/share/doc/ipv6-seq
zcat "$root/usr/share/man/man1/ipv6-seq.1.gz" | grep -q '^\.TH IPV6-SEQ 1 ' ||
  fail "the compressed man page does not read as ipv6-seq(1)"
top=$(zcat "$doc/changelog.Debian.gz" | head -n 1)
[[ $top == "ipv6-seq ($(field Version)) "* ]] || fail "changelog starts with '$top', not version $(field Version)"
grep -qx 'License: Expat' "$doc/copyright" || fail "copyright names no Expat (MIT) licence"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$doc/copyright" ||
  fail "copyright does not name LICENSE's holders"
# Every line of the licence, as the indented text of the License: field.
body=$(sed -n '/^License: /,$p' "$doc/copyright" | tail -n +2 | sed 's/^ \.$//; s/^ //')
[[ $body == "$(sed -n '/^Permission/,$p' "$source_dir/LICENSE")" ]] ||
  fail "copyright's licence text differs from LICENSE"
[[ ! -e $doc/LICENSE ]] || fail "LICENSE shipped besides the copyright file"
finish
