#!/usr/bin/env bash
# cpack -G DEB from the build directory: the package's fields and file list, and the program
# from the extracted package runs.
source "$(dirname "$0")/lib.sh"

command -v cpack >/dev/null || skip "cpack is not installed"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"

# -B keeps CPack's staging and the package in the temporary folder.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  fail "cpack -G DEB failed"
  finish
fi
debs=("$tmp"/out/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || {
  fail "expected one .deb, found: ${debs[*]}"
  finish
}
deb=${debs[0]}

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
for f in usr/bin/ipv6-seq usr/share/man/man1/ipv6-seq.1 \
  usr/share/bash-completion/completions/ipv6-seq usr/lib/systemd/system/ipv6-seq@.service \
  usr/share/doc/ipv6-seq/README.md usr/share/doc/ipv6-seq/examples/example.conf; do
  grep -qx "\./$f" <<<"$listing" || fail "the package lacks /$f"
done

root=$tmp/x
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin/ipv6-seq
err=$("$bin" -h 2>&1 >/dev/null) && status=0 || status=$?
((status == 0)) || fail "extracted ipv6-seq -h exited with $status"
grep -q "^Usage of $bin:" <<<"$err" || fail "extracted ipv6-seq -h printed: $err"

# The unit must start the packaged program, not the one under the build's own prefix.
grep -q '^ExecStart=/usr/bin/ipv6-seq ' "$root/usr/lib/systemd/system/ipv6-seq@.service" ||
  fail "the packaged unit: $(grep ExecStart= "$root/usr/lib/systemd/system/ipv6-seq@.service")"

# A dynamically linked program needs the C library from the package's dependencies.
if command -v readelf >/dev/null && readelf -l "$bin" | grep -q 'program interpreter'; then
  [[ ", $depends," == *", libc6"[\ ,]* ]] || fail "dynamic program, but Depends lacks libc6: $depends"
fi
finish
