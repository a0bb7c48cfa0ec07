#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time on its seed
# corpus (fuzz/corpus/<target>/). Targets run side by side, at most half the
# cores at once, so a minute each costs about a minute of wall time.
# Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNORVIK_FUZZ=ON -DNORVIK_SANITIZE=ON -DNORVIK_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
[ -f build-fuzz/fuzz_targets.txt ] || { echo "no fuzz targets"; exit 0; }
slots=$(( $(nproc) / 2 ))
[ "$slots" -ge 1 ] || slots=1

run_one() {
    local name="$1" exe="$2" work="build-fuzz/corpus/$1" rc
    mkdir -p "$work" "build-fuzz/findings/$name"
    if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
    rm -f "build-fuzz/$name.status"
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$exe" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="build-fuzz/findings/$name/" -print_final_stats=1 "$work" \
        > "build-fuzz/$name.log" 2>&1 && rc=0 || rc=$?
    echo "$rc" > "build-fuzz/$name.status"
}

names=()
while read -r name exe; do
    [ -n "$name" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
    echo "-- $name: ${SECONDS_EACH}s"
    run_one "$name" "$exe" &
    names+=("$name")
done < build-fuzz/fuzz_targets.txt

wait
status=0
for name in "${names[@]}"; do
    if [ "$(cat "build-fuzz/$name.status" 2>/dev/null)" = 0 ]; then
        echo "-- $name: $(grep -E 'stat::number_of_executed_units' "build-fuzz/$name.log" | tail -1)" \
            "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "build-fuzz/$name.log" | tail -1)"
    else
        echo "FINDING in $name:"; tail -40 "build-fuzz/$name.log"; status=1
    fi
done
exit $status
