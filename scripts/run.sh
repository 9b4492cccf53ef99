#!/usr/bin/env bash
# Sets up the machine, builds the plug-in, installs the VST3 bundle into ~/.vst3
# and opens the standalone window (under Xvfb when there is no display).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/setup.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

artefacts="$root/build/TovarineBridge_artefacts/RelWithDebInfo"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tovarine Bridge.vst3"
cp -r "$artefacts/VST3/Tovarine Bridge.vst3" "$HOME/.vst3/"
echo "Installed the VST3 bundle: $HOME/.vst3/Tovarine Bridge.vst3"

standalone="$artefacts/Standalone/Tovarine Bridge"
if [ -n "${DISPLAY:-}" ]; then
    exec "$standalone"
fi

# No display: run the window on a virtual one and save a picture of it.
screenshot="$root/build/standalone.png"
echo "No display: running the window under Xvfb; a screenshot goes to $screenshot"
xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" bash -c '
    "$1" & app=$!
    trap "kill $app 2>/dev/null" EXIT INT TERM
    sleep 4
    import -window root "$2" 2>/dev/null || xwd -root -silent | convert xwd:- "$2"
    echo "Screenshot saved: $2 (press Ctrl+C to stop)"
    wait $app' _ "$standalone" "$screenshot"
