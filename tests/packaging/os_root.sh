# shellcheck shell=bash
# The system the booted tests run: this machine's own (/) by default, or another root on
# disk named by IPV6SEQ_TEST_OS_ROOT, such as the Debian 13 root trixie_root_test.sh builds.
# Sourced after harness.sh.

os_root=${IPV6SEQ_TEST_OS_ROOT:-/}

# debian_mirror: the Debian archive this machine's apt uses for its own release, as a URI.
debian_mirror() {
  local codename uri
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$codename" '
    /^[[:space:]]*$/ { if (uris != "" && hit) { print uris; exit } uris = ""; hit = 0; next }
    $1 == "URIs:" { uris = $2 }
    $1 == "Suites:" { for (i = 2; i <= NF; i++) if ($i == suite) hit = 1 }
    END { if (uris != "" && hit) print uris }' | head -n 1)
  [[ -n $uri ]] || uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -E 's/\[[^]]*\] *//' | awk -v suite="$codename" '$1 == "deb" && $3 == suite { print $2; exit }')
  echo "${uri:-http://deb.debian.org/debian}"
}

# cached_root LINK SUITE HOSTNAME WHAT PACKAGE...: makes sure LINK is a root of Debian SUITE
# (mmdebstrap's variant $root_variant, minbase by default; of the dpkg architectures
# $root_architectures, a comma-separated list, where set, whose packages are named
# PACKAGE:ARCH) with the packages, no older than a week, building it with mmdebstrap where it is
# not. It lives in this machine's cache, not in the clone: LINK is a link to the folder of the
# latest build, a build goes into a folder of its own and the link moves to it only once it
# is whole, so no test ever sees half a root. Its package lists are kept, so that a test has
# a host with them and, by removing them, one without. WHAT names the root in what it says.
# shellcheck disable=SC2154 # $tmp is the harness's
cached_root() {
  local link=$1 suite=$2 name=$3 what=$4
  shift 4
  local packages=("$@")
  # The name an installed system has in /etc/hosts, so that sudo can resolve it as it does
  # there; mmdebstrap copies this machine's /etc/hostname, which the hosts file lacks.
  # shellcheck disable=SC2016 # mmdebstrap's hooks expand "$1" themselves
  local hooks=("echo $name >\"\$1/etc/hostname\""
    "sed -i \"1a 127.0.1.1\t$name\" \"\$1/etc/hosts\"")
  local variant=${root_variant:-minbase}
  local want="$suite ${packages[*]} ${hooks[*]}${root_variant:+ $variant}${root_architectures:+ $root_architectures}"
  local stamp=.ipv6-seq-test-root
  mkdir -p "$(dirname "$link")"
  exec 9>"$link.lock"
  flock 9
  if [[ -f $link/$stamp && $(cat "$link/$stamp") == "$want" ]] &&
    [[ -z $(find "$link/$stamp" -mmin +$((7 * 24 * 60))) ]]; then
    echo "$what at $link is from $(date -u -r "$link/$stamp" '+%F %R UTC'); kept"
    os_root_versions "$link"
    exec 9>&-
    return 0
  fi
  local mirror=${IPV6SEQ_DEBIAN_MIRROR:-$(debian_mirror)} new log=$tmp/mmdebstrap.log start=$SECONDS
  new=$(mktemp -d "$link.XXXXXX")
  echo "building $what from $mirror into $new"
  if ! mmdebstrap --variant="$variant" ${root_architectures:+--architectures="$root_architectures"} --include="$(
    IFS=,
    echo "${packages[*]}"
  )" "${hooks[@]/#/--customize-hook=}" --skip=cleanup/apt/lists "$suite" "$new" "$mirror" >"$log" 2>&1; then
    rm -rf --one-file-system "$new"
    tail -n 20 "$log" >&2
    # mmdebstrap's own words: its errors, and apt's warnings that say what went wrong.
    unavailable "mmdebstrap could not build $what from $mirror: $(grep -E '^(E: |W: Failed)' "$log" |
      tr '\n' ' ')"
  fi
  echo "$want" >"$new/$stamp"
  chmod 0755 "$new"
  local old=
  [[ -L $link ]] && old=$(dirname "$link")/$(readlink "$link")
  ln -sfn "$(basename "$new")" "$link.new"
  mv -T "$link.new" "$link"
  [[ -z $old ]] || rm -rf --one-file-system "$old"
  exec 9>&-
  echo "built $what in $((SECONDS - start)) s"
  os_root_versions "$link"
}

# links_root LINK SUITE: cached_root of the root the link hooks' booted tests run in, Debian
# SUITE (bookworm or trixie) with all three network managers, of which each test enables one:
# systemd to boot, sudo and ip for the program, procps for ifupdown's sysctl, netbase for
# /etc/hosts (Debian 12's minbase has none, and cached_root names the host there).
links_root() {
  local name=debian
  case $2 in
    bookworm) name=debian12 ;;
    trixie) name=debian13 ;;
  esac
  cached_root "$1" "$2" "$name" "the Debian $2 root with the network managers" systemd systemd-sysv \
    dbus sudo iproute2 util-linux passwd procps netbase ifupdown network-manager networkd-dispatcher
}

# os_root_versions ROOT: the versions of what the tests lean on in ROOT, one line (of those
# ROOT has: the network managers' roots have no compiler).
os_root_versions() {
  { dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Package} ${Version}, ' systemd sudo iproute2 \
    g++ cmake ansible-core python3 2>/dev/null || true; } | sed 's/, $/\n/'
}

# in_root ROOT COMMAND...: runs COMMAND in ROOT, not booted, without network. Under a name of
# its own: nspawn names a container after its folder by default, and containers of one name
# share a folder under /run/systemd/nspawn/propagate/ that the first to end removes from the
# others ("Failed to mount /run/systemd/nspawn/propagate/root").
# shellcheck disable=SC2154 # $tmp is the harness's
in_root() {
  local root=$1
  shift
  systemd-nspawn --register=no --keep-unit --quiet --console=pipe --private-network --link-journal=no \
    --machine="ipv6-seq-root-${tmp##*.}-$BASHPID" --directory="$root" "$@" </dev/null
}

# stage_program: puts the program where a booted test runs it. On this machine, that is a
# `cmake --install` tree under /usr/local, bound into a container of / with a throwaway
# /etc. In another root, it is the .deb that packaging.package built, installed with that
# root's own dpkg into a throwaway copy of it. Sets:
#   $program_root  the systemd-nspawn arguments that boot that system (an array);
#   $unit_dir      where that system's systemd finds the unit;
#   $docs          the package's documentation folder, as seen from here.
# shellcheck disable=SC2154,SC2034 # $tmp and $deb are the harness's; what it sets is the caller's
stage_program() {
  if [[ $os_root == / ]]; then
    stage_install "$tmp/tree" /usr/local
    program_root=(--directory=/ --volatile=yes --overlay=/etc::/etc
      --bind-ro="$tmp/tree/usr/local:/usr/local")
    unit_dir=/usr/local/lib/systemd/system docs=$tmp/tree/usr/local/share/doc/ipv6-seq
    return
  fi
  package_deb
  writable_root program
  local said
  said=$(in_root "$root" --bind-ro="$deb:/tmp/ipv6-seq.deb" dpkg --install /tmp/ipv6-seq.deb 2>&1) ||
    { echo "$said" >&2; fail "dpkg --install $(basename "$deb") in $os_root"; finish; }
  # The package puts the unit where Debian 12 keeps units; where /lib is a link into /usr,
  # as on Debian 13, systemd looks for it under /usr/lib.
  local unit
  unit=$(dpkg-query --admindir="$root/var/lib/dpkg" -L ipv6-seq | grep -m 1 '/systemd/system/ipv6-seq@')
  unit_dir=$(dirname "$(in_root "$root" readlink -f "$unit")")
  program_root=(--directory="$root")
  docs=$root/usr/share/doc/ipv6-seq
}
