#!/usr/bin/env bash
# Makes sure the root the link hooks' booted tests run in is there and no older than a week
# (see links_root and cached_root), of Debian $IPV6SEQ_TEST_SUITE (bookworm or trixie).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/os_root.sh"

link=${IPV6SEQ_TEST_OS_ROOT:?set IPV6SEQ_TEST_OS_ROOT to where the root is kept}
suite=${IPV6SEQ_TEST_SUITE:?set IPV6SEQ_TEST_SUITE to the Debian release of the root}
((EUID == 0)) || unavailable "building a root needs root"
command -v mmdebstrap >/dev/null || unavailable "mmdebstrap is not installed (Debian package mmdebstrap)"
links_root "$link" "$suite"
