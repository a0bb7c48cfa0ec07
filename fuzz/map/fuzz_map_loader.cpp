// Fuzzes the compiled map loader: the reader's checks, then the world built
// from what it accepts, walked and cleared. Lightmaps are not made (no
// device), so one run is quick.
#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "map/mapreader.h"
#include "world/bsptree.h"
#include "world/texturesize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMapContents map;
    try {
        if (ReadMapImage(data, size, map) != MAP_READ_OK) return 0;
    } catch (const CError&) {
        return 0;  // "Invalid index"
    }
    CTextureSizeIndex sizes;
    for (size_t i = 0; i < map.textureNames.size(); ++i)
        sizes.InsertOrFind(map.textureNames[i], static_cast<int32_t>(i), 16, 16);
    CBspNode root;
    BuildWorld(root, map, &sizes, nullptr);
    // Probe the point test at the vertices and the origin.
    CVector origin(0, 0, 0);
    root.ContainsPoint(&origin);
    for (size_t i = 0; i < map.vertices.size() && i < 64; ++i) root.ContainsPoint(&map.vertices[i]);
    root.DrawAll(nullptr);
    root.DrawFromPoint(nullptr, &origin);
    root.Clear();
    return 0;
}
