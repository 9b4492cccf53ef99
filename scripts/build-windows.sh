#!/usr/bin/env bash
# Builds the Windows x86_64 plug-in from this Linux machine: "Tovarine Bridge.vst3" (the
# Windows bundle layout, Contents/x86_64-win/) and "Tovarine Bridge.exe" (the standalone window).
#
#   TOVARINE_RUBBERBAND_TARBALL=/path/to/rubberband-3.1.2.tar.gz ./scripts/build-windows.sh
#
# It installs the cross toolchain (scripts/packages-windows.txt, beside the project's own list),
# builds the static third-party libraries from Debian's source packages into a cached prefix
# (scripts/windows-third-party.sh) and cross-builds the bundles into build-windows/ (another
# folder with TOVARINE_WINDOWS_BUILD_DIR). Extra arguments go to CMake's configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/setup.sh" "$root/scripts/packages-windows.txt"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

prefix=$("$root/scripts/windows-third-party.sh")
build="$(realpath -m "${TOVARINE_WINDOWS_BUILD_DIR:-$root/build-windows}")"
# A new prefix invalidates every library CMake found in the old one.
if ! grep -qs "^TOVARINE_WINDOWS_PREFIX:[A-Z]*=$prefix\$" "$build/CMakeCache.txt"; then
    rm -f "$build/CMakeCache.txt"
fi

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-x86_64-toolchain.cmake" \
    -DTOVARINE_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DTOVARINE_BUILD_BENCHMARKS=OFF -DTOVARINE_BUILD_TOOLS=OFF -DTOVARINE_BUILD_TESTS=OFF \
    "$@" > /dev/null
cmake --build "$build" -j 2 --target TovarineBridge_VST3 TovarineBridge_Standalone

artefacts="$build/TovarineBridge_artefacts/$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
echo "VST3 bundle:       $artefacts/VST3/Tovarine Bridge.vst3"
echo "Standalone window: $artefacts/Standalone/Tovarine Bridge.exe"
