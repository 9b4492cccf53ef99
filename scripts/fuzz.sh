#!/usr/bin/env bash
# Builds the fuzz tree (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every target: first each committed corpus file once, then fuzzing for a bounded time.
#   scripts/fuzz.sh [target ...]     all targets when none is named (names as in fuzz/corpus)
#   FUZZ_SECONDS=N                   seconds of fuzzing per target (default 20)
#   FUZZ_JOBS=N                      targets fuzzed at once (default 1)
# New inputs found while fuzzing go to build-fuzz/corpus/<target>, never into the tree;
# a crashing input is written to build-fuzz/crashes/<target>/ and the script fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_JOBS:-1}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARINE_FUZZ=ON > /dev/null
cmake --build build-fuzz --target tovarine_fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-suppressions.txt:print_suppressions=0"
# A single input may take 10 s and 2 GB at most; artwork decodes never allocate beyond their budget.
limits=(-timeout=10 -rss_limit_mb=2048)

run_target() {
    local target="$1" binary="build-fuzz/fuzz/fuzz_$1"
    local corpus="build-fuzz/corpus/$target" crashes="build-fuzz/crashes/$target" log="build-fuzz/logs/$target.log"
    local extra=()
    # Artwork: no single allocation near a full-size picture, and mutations kept to 8 KB, so
    # the large seed pictures (decoded whole when replayed) do not eat the fuzzing time.
    [ "$target" = artwork ] && extra=(-malloc_limit_mb=96)
    local mutate=()
    [ "$target" = artwork ] && mutate=(-max_len=8192)
    mkdir -p "$corpus" "$crashes" "$(dirname "$log")"

    # Every committed input, once each: the regressions.
    if ! "$binary" "${limits[@]}" "${extra[@]}" fuzz/corpus/"$target"/* > "$log" 2>&1; then
        echo "FAIL $target: a committed corpus file fails (see $log)"; return 1
    fi

    if ! "$binary" "${limits[@]}" "${extra[@]}" "${mutate[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$corpus" "fuzz/corpus/$target" >> "$log" 2>&1; then
        echo "FAIL $target: see $log and $crashes/"; return 1
    fi

    # Speed and coverage as libFuzzer reports them.
    local rate cov
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    cov=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
    echo "ok   $target: ${rate:-?} exec/s, ${cov:-no coverage line}"
}

status=0
running=0
for target in "${targets[@]}"; do
    if [ ! -x "build-fuzz/fuzz/fuzz_$target" ]; then
        echo "no fuzz target named $target"; status=1; continue
    fi
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit $status
