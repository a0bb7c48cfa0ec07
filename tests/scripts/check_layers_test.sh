#!/usr/bin/env bash
# scripts/check-layers.sh over small planted trees: each bad dependency must
# fail the check and name its file, and a tree of allowed ones must pass.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# name | file | its text | expected: pass, or a piece of the message
cases=(
    'core includes framework|core/polygon.cpp|#include "framework/error.h"|core/ may not include framework/'
    'core includes platform|core/error.h|#include "platform/win32.h"|core/ may not include platform/'
    'world includes viewer|world/draw.cpp|#include "viewer/viewerapp.h"|world/ may not include viewer/'
    'framework probes textures|framework/access.cpp|#if __has_include("textures/texture.h")|framework/ may not include textures/'
    'map includes world|map/reader.h|  #  include "world/bsptree.h"|map/ may not include world/'
    'compiler includes framework|compiler/nvmc.cpp|#include "framework/application.h"|compiler/ may not include framework/'
    'host header above platform|viewer/main.cpp|#include <SDL2/SDL.h>|host header <SDL2/SDL.h>'
    'POSIX header above platform|tools/main.cpp|#include <unistd.h>|host header <unistd.h>'
    'quoted foreign header|world/draw.cpp|#include "png.h"|"png.h" is not one of our headers'
    'link back to a higher library|world/CMakeLists.txt|target_link_libraries(norvik_world PUBLIC norvik_map\n    norvik_viewer)|norvik_world (world/) may not link norvik_viewer'
    'lower target linked from a higher folder|textures/CMakeLists.txt|target_link_libraries(norvik_framework PUBLIC norvik_textures)|norvik_framework (framework/) may not link norvik_textures'
    'allowed includes|viewer/app.cpp|#include "world/bsptree.h"\n#include "core/vector.h"\n#include <vector>|pass'
    'platform uses host headers|platform/sdl.cpp|#include <SDL.h>\n#include <unistd.h>|pass'
    'allowed links|viewer/CMakeLists.txt|target_link_libraries(norvik_viewer PUBLIC norvik_world norvik_framework)\ntarget_link_libraries(norvik PRIVATE norvik_viewer)|pass'
)

for entry in "${cases[@]}"; do
    IFS='|' read -r name file text expected <<<"$entry"
    tree="$work/tree"
    rm -rf "$tree"
    mkdir -p "$tree/$(dirname "$file")"
    printf '%b\n' "$text" >"$tree/$file"
    output=$(bash "$check" "$tree" 2>&1)
    status=$?
    if [ "$expected" = pass ]; then
        if [ $status -ne 0 ]; then
            echo "FAIL $name: refused: $output"
            failed=1
        fi
    elif [ $status -eq 0 ] || [[ "$output" != *"$file"* || "$output" != *"$expected"* ]]; then
        echo "FAIL $name: status $status, output: $output"
        failed=1
    fi
done

# The repository itself passes.
if ! output=$(bash "$check" 2>&1); then
    echo "FAIL the source tree: $output"
    failed=1
fi
[ $failed -eq 0 ] && echo "all cases passed"
exit $failed
