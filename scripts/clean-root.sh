#!/usr/bin/env bash
# Runs a command in this checkout inside a clean Debian 12 root: Debian's minimal base system
# (mmdebstrap --variant=minbase, from this machine's Debian apt sources) plus what
# scripts/setup.sh installs, and nothing else. The root shares only the checkout and the
# ccache folder with this machine (and, for the Windows build, its cache of third-party
# libraries and Wine prefixes, and the folder of the Rubber Band tarball, read-only); every run
# starts from an untouched copy of it.
#
#   scripts/clean-root.sh bash scripts/test.sh
#
# The prepared root is cached under TOVARINE_ROOT_CACHE (default /var/cache/tovarine-root),
# keyed by the package lists, the set-up script, this script and the apt sources, and made
# again whenever one of them changes. CCACHE_DIR (default ~/.cache/ccache) is the shared
# compiler cache; TOVARINE_WINDOWS_CACHE (default /var/cache/tovarine-windows) the Windows
# build's; TOVARINE_RUBBERBAND_TARBALL, when set, names the tarball the Windows build takes.
# Needs root (or sudo): namespaces, an overlay mount and chroot.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=TOVARINE_ROOT_CACHE,CCACHE_DIR,FUZZ_SECONDS,TOVARINE_WINDOWS_CACHE,TOVARINE_RUBBERBAND_TARBALL "$0" "$@"
fi
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

cache="${TOVARINE_ROOT_CACHE:-/var/cache/tovarine-root}"
ccache_dir="${CCACHE_DIR:-$HOME/.cache/ccache}"
windows_cache="${TOVARINE_WINDOWS_CACHE:-/var/cache/tovarine-windows}"
tarball="${TOVARINE_RUBBERBAND_TARBALL:-}"
if [ -n "$tarball" ]; then
    tarball="$(realpath "$tarball")"
fi
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list

if ! command -v mmdebstrap > /dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap > /dev/null
fi

key=$(cat "$root/scripts/packages.txt" "$root/scripts/packages-windows.txt" "$root/scripts/setup.sh" \
          "$root/scripts/clean-root.sh" "$sources" | sha256sum | cut -c1-16)
image="$cache/root-$key"
mkdir -p "$cache" "$ccache_dir" "$windows_cache"

if [ ! -d "$image" ]; then
    echo "== making the clean root ($image)"
    making="$cache/making-$$"
    # In a mount namespace of its own, so that nothing mmdebstrap mounts outlives it; the
    # set-up script then runs inside the minimal root exactly as on a new machine.
    unshare --mount --pid --mount-proc --fork --kill-child -- /bin/bash -euo pipefail -c '
        mount --make-rprivate /
        rm -rf "$1"/root-* "$1"/making-*
        mmdebstrap --quiet --variant=minbase --mode=root \
            --customize-hook="mkdir -p \"\$1/tmp/setup\"" \
            --customize-hook="copy-in \"$3/scripts/setup.sh\" \"$3/scripts/packages.txt\" \"$3/scripts/packages-windows.txt\" /tmp/setup" \
            --customize-hook="chroot \"\$1\" bash /tmp/setup/setup.sh /tmp/setup/packages-windows.txt" \
            --customize-hook="rm -rf \"\$1/tmp/setup\"" \
            bookworm "$2" "$4"
    ' make-root "$cache" "$making" "$root" "$sources"
    # Renamed only once whole: a root cut short by a failure or Ctrl+C is never reused.
    mv "$making" "$image"
fi

run="$cache/run-$$"
mkdir -p "$run/upper" "$run/work" "$run/merged"
cleanup() { rm -rf "$run"; }
trap cleanup EXIT

# A private mount and process namespace: every mount below, and every process the command
# leaves behind, ends with it.
unshare --mount --pid --fork --kill-child -- /bin/bash -euo pipefail -c '
    image=$1 run=$2 checkout=$3 ccache_dir=$4 windows_cache=$5 tarball=$6; shift 6
    merged="$run/merged"
    mount --make-rprivate /
    # The cached root stays untouched below; this run writes into its own upper layer.
    mount -t overlay overlay -o "lowerdir=$image,upperdir=$run/upper,workdir=$run/work" "$merged"
    mount -t proc proc "$merged/proc"
    mount -t sysfs -o ro sysfs "$merged/sys"
    # The root has its own device nodes; terminals and shared memory of its own too.
    mount -t tmpfs -o mode=1777 tmpfs "$merged/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$merged/dev/pts"
    mount --bind "$merged/dev/pts/ptmx" "$merged/dev/ptmx"
    mkdir -p "$merged$checkout" "$merged/var/cache/ccache"
    mount --bind "$checkout" "$merged$checkout"
    mount --bind "$ccache_dir" "$merged/var/cache/ccache"
    mkdir -p "$merged/var/cache/tovarine-windows"
    mount --bind "$windows_cache" "$merged/var/cache/tovarine-windows"
    if [ -n "$tarball" ]; then
        # The tarball at the same path inside, its folder read-only.
        mkdir -p "$merged$(dirname "$tarball")"
        mount --bind "$(dirname "$tarball")" "$merged$(dirname "$tarball")"
        mount -o remount,bind,ro "$merged$(dirname "$tarball")"
    fi
    cp /etc/resolv.conf "$merged/etc/resolv.conf"
    exec chroot "$merged" /usr/bin/env -i \
        HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM="${TERM:-dumb}" CCACHE_DIR=/var/cache/ccache CCACHE_MAXSIZE=30G \
        ${FUZZ_SECONDS:+FUZZ_SECONDS=$FUZZ_SECONDS} \
        TOVARINE_WINDOWS_CACHE=/var/cache/tovarine-windows \
        ${tarball:+TOVARINE_RUBBERBAND_TARBALL=$tarball} \
        /bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$checkout" "$@"
' clean-root "$image" "$run" "$root" "$ccache_dir" "$windows_cache" "$tarball" "$@"
