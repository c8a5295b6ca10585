#!/usr/bin/env bash
# lintian finds no error in the binary and source packages, and no warning but those that
# only concern an upload to Debian's own archive (lintian.sh).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/lintian.sh"

command -v lintian >/dev/null || unavailable "lintian is not installed"
package_deb
dscs=("$package_build"/out/*.dsc)
[[ -f ${dscs[0]} ]] || { fail "no source package (.dsc) in $package_build/out (made by packaging.package)"; finish; }
lintian_clean "the amd64 and source packages" "$deb" "${dscs[0]}"
finish
