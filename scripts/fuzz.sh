#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time on its seed
# corpus (fuzz/corpus/<target>/). Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-30}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNORVIK_FUZZ=ON -DNORVIK_SANITIZE=ON -DNORVIK_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
[ -f build-fuzz/fuzz_targets.txt ] || { echo "no fuzz targets"; exit 0; }
status=0
while read -r name exe; do
    [ -n "$name" ] || continue
    work="build-fuzz/corpus/$name"
    mkdir -p "$work" "build-fuzz/findings/$name"
    if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
    echo "-- $name: ${SECONDS_EACH}s"
    if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$exe" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="build-fuzz/findings/$name/" -print_final_stats=1 "$work" \
        > "build-fuzz/$name.log" 2>&1; then
        echo "FINDING in $name:"; tail -40 "build-fuzz/$name.log"; status=1
    else
        grep -E 'stat::number_of_executed_units|cov:' "build-fuzz/$name.log" | tail -2
    fi
done < build-fuzz/fuzz_targets.txt
exit $status
