#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the normal build, all tests;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer over the tests;
#   3. ThreadSanitizer over the concurrency tests;
#   4. every fuzz target for a short while (scripts/fuzz.sh);
#   5. the Windows build under Wine (scripts/test-windows.sh), given the Rubber Band tarball
#      (TOVARINE_RUBBERBAND_TARBALL, see the README).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/setup.sh"
jobs=$(nproc)
# Build trees in any checkout share ccache's objects.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

# Each stage's heading says how long the run has taken so far.
stage() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

run_ctest() {
    # One X server for every test that needs a display.
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" \
        ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs" "${@:2}"
}

stage "build and test"
# No benchmarks in the test tree: nothing here runs them, and they cost minutes to build.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARINE_BUILD_BENCHMARKS=OFF
run_ctest build

stage "AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOVARINE_SANITIZE=address,undefined \
    -DTOVARINE_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build-asan -LE "no-sanitizer"

stage "ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARINE_SANITIZE=thread \
    -DTOVARINE_BUILD_BENCHMARKS=OFF -DTOVARINE_BUILD_TOOLS=OFF > /dev/null
cmake --build build-tsan --target tovarine_concurrency_tests
if ctest --test-dir build-tsan -N -L concurrency | grep -q "Total Tests: [1-9]"; then
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan-suppressions.txt" run_ctest build-tsan -L concurrency
fi
stage "fuzzing"
# Every libFuzzer target for FUZZ_SECONDS (20 by default) after replaying its committed corpus.
scripts/fuzz.sh

stage "Windows build under Wine"
if [ -n "${TOVARINE_RUBBERBAND_TARBALL:-}" ]; then
    scripts/test-windows.sh
else
    echo "SKIPPED: set TOVARINE_RUBBERBAND_TARBALL to the Rubber Band 3.1.2 release tarball to build and test for Windows"
fi

stage "all tests passed"
