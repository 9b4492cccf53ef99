#!/usr/bin/env bash
# Sets up the machine, builds the plug-in, installs the VST3 bundle into ~/.vst3 (and the LV2
# bundle into ~/.lv2), starts the
# sandbox marketplace on a free loopback port and opens the standalone window pointed at it
# (under Xvfb when there is no display). Closing the window (or Ctrl+C) stops the sandbox.
#
# Environment: RUN_SECONDS=N closes the window after N seconds (for a quick look or a check);
# TOVARINE_BUILD_DIR picks another build tree than build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/setup.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="$(realpath -m "${TOVARINE_BUILD_DIR:-$root/build}")"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" --target TovarineBridge_VST3 TovarineBridge_LV2 TovarineBridge_Standalone tovarine-sandbox

artefacts="$build/TovarineBridge_artefacts/RelWithDebInfo"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tovarine Bridge.vst3"
cp -r "$artefacts/VST3/Tovarine Bridge.vst3" "$HOME/.vst3/"
echo "Installed the VST3 bundle: $HOME/.vst3/Tovarine Bridge.vst3"
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Tovarine Bridge.lv2"
cp -r "$artefacts/LV2/Tovarine Bridge.lv2" "$HOME/.lv2/"
echo "Installed the LV2 bundle: $HOME/.lv2/Tovarine Bridge.lv2"

# The sandbox keeps its catalogue and accounts between runs, like a real service would.
data="${XDG_DATA_HOME:-$HOME/.local/share}/tovarine-sandbox"
mkdir -p "$data"
sandbox_log="$data/sandbox.log"
sandbox_pid=""
app_pid=""
xvfb_pid=""

stop_all() {
    for pid in $app_pid $sandbox_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $app_pid $sandbox_pid $xvfb_pid; do
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT
trap 'exit 130' INT TERM

echo "Starting the sandbox marketplace (data in $data; the first start builds its catalogue)"
"$build/tools/sandbox/tovarine-sandbox" --port 0 --data "$data" > "$sandbox_log" 2>&1 &
sandbox_pid=$!

url=""
for _ in $(seq 1 1200); do
    url=$(sed -n 's/^tovarine-sandbox listening on \(http:[^ ]*\)$/\1/p' "$sandbox_log" | head -1)
    [ -n "$url" ] && break
    if ! kill -0 "$sandbox_pid" 2>/dev/null; then
        cat "$sandbox_log" >&2
        echo "The sandbox marketplace did not start." >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$url" ]; then
    echo "The sandbox marketplace did not start within two minutes (log: $sandbox_log)." >&2
    exit 1
fi
account=$(sed -n 's/^demo account: \(.*\) \/ \(.*\)$/\1\n\2/p' "$sandbox_log")
echo "Sandbox marketplace: $url"
echo "Demo account email:    $(echo "$account" | sed -n 1p)"
echo "Demo account password: $(echo "$account" | sed -n 2p)"

export TOVARINE_SERVICE_URL="$url"
standalone="$artefacts/Standalone/Tovarine Bridge"

if [ -z "${DISPLAY:-}" ]; then
    # No display: a virtual one of our own, and a picture of the window once it shows.
    displayfile=$(mktemp)
    Xvfb -displayfd 1 -screen 0 1280x900x24 -nolisten tcp > "$displayfile" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$displayfile" ] && break
        sleep 0.1
    done
    export DISPLAY=":$(head -1 "$displayfile")"
    rm -f "$displayfile"
    echo "No display: running the window on the virtual display $DISPLAY"
    screenshot="$build/standalone.png"
fi

"$standalone" &
app_pid=$!

if [ -n "${screenshot:-}" ]; then
    # Wait for the window, then for the first search answer to be painted.
    for _ in $(seq 1 300); do
        xwininfo -root -tree 2>/dev/null | grep -q '"Tovarine Bridge"' && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    # The first answers arrive within a few seconds: take the picture once the screen settles.
    previous=""
    for _ in $(seq 1 20); do
        sleep 0.5
        current=$(import -window root rgb:- 2>/dev/null | md5sum)
        [ "$current" = "$previous" ] && break
        previous="$current"
    done
    import -window root "$screenshot"
    echo "Screenshot of the window saved: $screenshot"
fi

echo "Close the window (or press Ctrl+C) to stop the window and the sandbox."
if [ -n "${RUN_SECONDS:-}" ]; then
    ( sleep "$RUN_SECONDS"; kill "$app_pid" 2>/dev/null ) &
fi
wait "$app_pid" || true
app_pid=""
