#!/bin/sh
# Rebuilds the sample maps from their brush map sources with nvmc.
#   scripts/make-samples.sh [OUTPUT-FOLDER]   (default: samples/)
# The folder is laid out like drive C: worlds/*.nvm with their texture
# bitmaps, and the viewer's start-up bitmaps at its top. (maps/ beside it
# holds the levels of the grid generator, norvik-samplegen.) NVMC_BUILD names
# the build folder that holds nvmc and norvik-samplegen (default build/).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/samples"}
build=${NVMC_BUILD:-"$root/build"}
nvmc="$build/nvmc"
corpus="$root/tests/corpus/maps"
if [ ! -x "$nvmc" ]; then
    echo "make-samples: $nvmc not found; build the nvmc target first" >&2
    exit 1
fi
mkdir -p "$out/worlds"

# Our own sources: lit by their light entities and by the glowing fixtures of
# the light file, every map recentred on its player start.
for source in "$root"/sources/*.map; do
    name=$(basename "$source" .map)
    "$nvmc" --quiet --leaktest --recentre --ambient 24 --lights "$root/sources/lights.txt" \
        "$source" "$out/worlds/$name.nvm"
    echo "make-samples: worlds/$name.nvm"
done

# A level from the public corpus, with placeholder textures.
if [ -f "$corpus/ericw-tools/qbspfeatures.map" ]; then
    "$nvmc" --quiet --leaktest --recentre --ambient 32 \
        "$corpus/ericw-tools/qbspfeatures.map" "$out/worlds/qbspfeatures.nvm"
    echo "make-samples: worlds/qbspfeatures.nvm"
fi

# The viewer's start-up bitmaps.
if [ -x "$build/norvik-samplegen" ]; then
    scratch=$(mktemp -d)
    "$build/norvik-samplegen" "$scratch" > /dev/null
    cp "$scratch/test.bmp" "$scratch/lightmaptest.bmp" "$out/"
    rm -rf "$scratch"
fi
