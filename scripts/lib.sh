# Shared helpers for the scripts in this folder. Sourced, not run.

# ensure_packages PKG...: installs with apt-get whichever of the Debian packages are missing.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # A package's maintainer scripts may start its service (openssh-server's sshd, which the
  # tests need only inside containers): a policy-rc.d that denies every start keeps this
  # machine as it was, unless the machine has a policy of its own.
  local policy=/usr/sbin/policy-rc.d made=0 status=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 0755 "$policy" && made=1
  fi
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >&2 || status=$?
  [ "$made" -eq 0 ] || rm -f "$policy"
  return "$status"
}

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }
