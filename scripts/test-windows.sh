#!/usr/bin/env bash
# Builds the Windows bundles and their tests (scripts/build-windows.sh) and runs them under Wine:
#   1. the test programs that need no display (service, engine, media, the Windows platform
#      pieces, the VST3 in a Windows host), through ctest with Wine as the emulator;
#   2. the screen tests on X servers of their own: the VST3 in a Windows host playing a loop,
#      the standalone window buying a sample; the sandbox marketplace runs natively on loopback.
# The screen tests are a program of the Linux tree (build/, or TOVARINE_NATIVE_BUILD_DIR), which
# must be configured already (scripts/test.sh builds it first).
#
# Wine prefixes: one is made per Wine version and kept under TOVARINE_WINDOWS_CACHE (default
# /var/cache/tovarine-windows); every run works on a fresh copy of it in the Windows tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
native="$(realpath -m "${TOVARINE_NATIVE_BUILD_DIR:-$root/build}")"
# A tree of its own, apart from the shipped bundles' (build-windows/).
build="$(realpath -m "${TOVARINE_WINDOWS_TEST_DIR:-$root/build-windows-tests}")"
cache="${TOVARINE_WINDOWS_CACHE:-/var/cache/tovarine-windows}"
export TOVARINE_WINDOWS_BUILD_DIR="$build"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

stage() { echo "== windows: $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

stage "bundles and tests"
# Not the shipped build: optimised enough for the audio to keep real-time pace under Wine,
# without the minutes that full optimisation and debug information cost on two cores.
"$root/scripts/build-windows.sh" -DTOVARINE_BUILD_TESTS=ON -DTOVARINE_NATIVE_BUILD_DIR="$native" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG"
cmake --build "$build" -j 2
cmake --build "$native" -j 2 --target tovarine-sandbox WineWindowsTests

stage "Wine prefix"
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all
# No Mono or Gecko (nothing here needs them, and their installers would ask), and no menu
# entries written into this machine's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
key=$( ("$wine" --version; cat "$0") | sha256sum | cut -c1-16)
template="$cache/wine-$key"
if [ ! -f "$template/.complete" ]; then
    rm -rf "$cache"/wine-*
    making="$cache/wine-making-$$"
    env -u DISPLAY WINEPREFIX="$making" "$wine" wineboot --init
    WINEPREFIX="$making" /usr/lib/wine/wineserver -w
    # The user's folders (Downloads among them) stay inside the prefix, never linked to this
    # machine's home.
    for link in "$making"/drive_c/users/*/*; do
        if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
    done
    touch "$making/.complete"
    mv "$making" "$template"
fi
export WINEPREFIX="$build/wine-prefix"
rm -rf "$WINEPREFIX"
cp -a "$template" "$WINEPREFIX"

stage "tests under Wine"
# Without a display Wine makes no windows at all, not even the framework's hidden message window
# (messages posted from other threads would then be lost): the headless run uses Wine's null
# graphics driver. One Wine server serves the whole run, started with the prefix's services
# before the tests. They run one at a time: what a case changes in the prefix (the Downloads
# known folder it moves into a temporary home of its own, credentials) is seen by every program
# in it, and two cases at once moved each other's folder.
drivers='HKCU\Software\Wine\Drivers'
export -n DISPLAY
/usr/lib/wine/wineserver -p
"$wine" reg add "$drivers" /v Graphics /d null /f > /dev/null
# The first program to make a window starts Wine's desktop process, which inherits its output:
# ctest then waited for the desktop to end before that case finished (near two minutes, close to
# its time-out). A window of Wine's own, open for the whole run, starts it here instead.
"$wine" notepad.exe > "$build/wine-desktop.log" 2>&1 &
for _ in $(seq 100); do
    grep -qsaz 'explorer\.exe' /proc/[0-9]*/cmdline && break
    sleep 0.1
done
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -LE display || status=$?
"$wine" reg delete "$drivers" /v Graphics /f > /dev/null
# The screen tests' programs start a server of their own, on their own X servers.
/usr/lib/wine/wineserver -k || true
/usr/lib/wine/wineserver -w
[ "$status" -eq 0 ] || exit "$status"

stage "screen tests under Wine"
ctest --test-dir "$build" --output-on-failure --no-tests=error -L display
/usr/lib/wine/wineserver -w
