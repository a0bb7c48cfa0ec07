#!/usr/bin/env bash
# Installs what is missing, checks the layers and the formatting, builds
# Norvik twice (plain, and with AddressSanitizer and UndefinedBehaviorSanitizer;
# warnings are errors) and runs every test in both builds. When clang is
# present it also builds the fuzz targets and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
JOBS=$(nproc)

echo "== layers and formatting =="
bash scripts/check-layers.sh
bash scripts/check-format.sh

echo "== plain build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
(cd build && ctest --output-on-failure -j "$JOBS")

echo "== sanitizer build (ASan + UBSan) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVIK_SANITIZE=ON \
      -DNORVIK_BENCH=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
# An impossible allocation (a damaged file's sizes) fails as it would
# without the sanitizer instead of aborting the run.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$JOBS")

if [ -f fuzz/CMakeLists.txt ] && command -v clang++ >/dev/null; then
    echo "== fuzz targets (libFuzzer, ASan + UBSan) =="
    bash scripts/fuzz.sh "${NORVIK_FUZZ_SECONDS:-60}"
fi
