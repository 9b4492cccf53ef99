#!/bin/sh
# Renders the browser window against a fresh sandbox marketplace.
# Usage: tools/render-window/render-window.sh [BUILD_DIR] [OUT_DIR]
set -eu
build=${1:-build}
out=${2:-window-pictures}
data=$(mktemp -d)
log="$data/sandbox.log"

: > "$log"
"$build/tools/sandbox/tovarine-sandbox" --data "$data/sandbox" > "$log" 2>&1 &
sandbox=$!
trap 'kill $sandbox 2>/dev/null; wait $sandbox 2>/dev/null; rm -rf "$data"' EXIT

# The sandbox prints its address once the catalogue is built.
for _ in $(seq 1 600); do
    url=$(sed -n 's/^tovarine-sandbox listening on \(http[^ ]*\).*/\1/p' "$log")
    [ -n "$url" ] && break
    kill -0 $sandbox 2>/dev/null || { cat "$log"; exit 1; }
    sleep 0.1
done
[ -n "$url" ] || { echo "the sandbox did not start" >&2; exit 1; }

"$build/tools/render-window/tovarine-render-window" --url "$url" --out "$out"
