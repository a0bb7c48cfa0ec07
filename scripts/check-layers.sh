#!/usr/bin/env bash
# Checks that the libraries depend on each other one way only:
#   viewer -> world -> map, textures -> framework -> platform -> core
#   compiler -> map, platform, core; tools may use every library.
# Fails on an include (or __has_include) of a folder a library may not use,
# on a link line naming such a library in CMake, and on any header above
# platform/ that is not our own or the C++ standard library's (SDL, GL,
# POSIX ...). tests/, bench/ and fuzz/ sit on top and are not checked.
#
# Usage: scripts/check-layers.sh [SOURCE_ROOT]   (default: this checkout)
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2

declare -A allowed=(
    [platform]="platform core"
    [core]="core"
    [framework]="framework core platform"
    [textures]="textures framework core platform"
    [map]="map core platform"
    [world]="world map textures framework core platform"
    [viewer]="viewer world map textures framework core platform"
    [compiler]="compiler map core platform"
    [tools]="tools viewer world map textures framework compiler core platform"
)
ours="platform core framework textures map world viewer compiler tools"

failures=0
fail() {
    echo "$1" >&2
    failures=$((failures + 1))
}

may_use() {  # folder, used folder
    [[ " ${allowed[$1]} " == *" $2 "* ]]
}

for folder in "${!allowed[@]}"; do
    [ -d "$folder" ] || continue
    while IFS= read -r file; do
        lineno=0
        while IFS= read -r line || [ -n "$line" ]; do
            lineno=$((lineno + 1))
            [[ "$line" =~ ^[[:space:]]*#[[:space:]]*(include|if|elif) ]] || continue
            # Quoted names: one of our folders, and one this folder may use.
            if [[ "$line" =~ (include|__has_include)[[:space:]]*\(?[[:space:]]*\"([^\"]+)\" ]]; then
                name=${BASH_REMATCH[2]}
                top=${name%%/*}
                if [[ "$name" != */* || " $ours " != *" $top "* ]]; then
                    fail "$file:$lineno: \"$name\" is not one of our headers"
                elif ! may_use "$folder" "$top"; then
                    fail "$file:$lineno: $folder/ may not include $top/ (\"$name\")"
                fi
            fi
            # Angle names above the platform: the C++ standard library only
            # (names without a dot or a slash).
            if [ "$folder" != platform ] &&
                [[ "$line" =~ (include|__has_include)[[:space:]]*\(?[[:space:]]*\<([^\>]+)\> ]]; then
                name=${BASH_REMATCH[2]}
                if [[ "$name" == *.* || "$name" == */* ]]; then
                    fail "$file:$lineno: host header <$name> above platform/"
                fi
            fi
        done <"$file"
    done < <(find "$folder" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

    # Link lines: what each target links, checked against the folder the
    # target belongs to (norvik_<folder>, or else the CMakeLists' folder).
    cmakelists="$folder/CMakeLists.txt"
    [ -f "$cmakelists" ] || continue
    while read -r target libraries; do
        owner=$folder
        [[ "$target" == norvik_* && -n "${allowed[${target#norvik_}]+x}" ]] && owner=${target#norvik_}
        for library in $(grep -o 'norvik_[a-z]*' <<<"$libraries"); do
            may_use "$owner" "${library#norvik_}" ||
                fail "$cmakelists: $target ($owner/) may not link $library"
        done
    done < <(tr '\n' ' ' <"$cmakelists" | grep -o 'target_link_libraries([^)]*)' |
        sed 's/^target_link_libraries( *//; s/)$//')
done

if [ "$failures" -gt 0 ]; then
    echo "check-layers: $failures dependencies point the wrong way" >&2
    exit 1
fi
echo "check-layers: every dependency points down"
