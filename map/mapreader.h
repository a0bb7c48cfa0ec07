// Reading a compiled map file into validated tables. A map file may be
// truncated, damaged or hostile: every length and index is checked where it
// is read, nothing outside the loaded bytes is ever read, and no buffer is
// larger than the file. A file that fails a check is refused as a whole;
// the caller sees either complete tables or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/texmapping.h"
#include "core/vector.h"
#include "map/mapformat.h"

enum MapReadResult {
    MAP_READ_OK = 0,
    MAP_READ_UNOPENABLE = 1,  // "Unable to open file."
    MAP_READ_INVALID = 2,     // "Invalid file."
};

// Bytes read from a file. New elements are left unset, since the read that
// follows fills them (and a short read refuses the file).
template <class T>
struct CUnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = CUnsetAllocator<U>;
    };
    CUnsetAllocator() = default;
    template <class U>
    CUnsetAllocator(const CUnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using CMapBytes = std::vector<uint8_t, CUnsetAllocator<uint8_t>>;

// The failure text of a result; null for MAP_READ_OK.
const char* MapReadText(MapReadResult result);

// Deepest node chain accepted. Building, drawing and the point test descend
// the tree recursively, so a longer chain is refused rather than allowed to
// exhaust the stack.
constexpr int MAP_MAX_TREE_DEPTH = 4096;

// One face of the face lump; its vertex indices are a run of
// CMapContents::vertexIndices.
struct CMapFace {
    int32_t vertexCount;
    int32_t mappingIndex;  // valid index into mappings
    int32_t textureIndex;  // not checked: faces with no texture keep the previous one
    size_t firstIndex;     // position of the first vertex index
};

// The tables of one map file. Indices between tables are checked: every
// vertex index and mapping index of a face, every leaf's face range and every
// child reference is inside its table, no face is in two leaves, and the
// nodes reachable from node 0 form a tree that links every leaf exactly once.
class CMapContents {
public:
    std::vector<CVector> vertices;  // all coordinates finite
    std::vector<CTexMapping> mappings;
    bool hasTextureNames = false;           // the name lump is present
    std::vector<std::string> textureNames;  // at most 31 characters each
    std::vector<CMapFace> faces;
    std::vector<int32_t> vertexIndices;  // all faces' vertex indices, in face order
    std::vector<MapLeafRecord> leaves;
    std::vector<MapNodeRecord> nodes;
    // Visibility rows of rowBytes bytes each. The lump may be absent (no
    // leaf sees another) or shorter than leaves x rowBytes: bits past its end
    // read as not visible.
    bool hasVisibility = false;
    CMapBytes visibility;
    int32_t rowBytes = 0;
    // 768-byte blocks by face index. A face whose block lies past the end of
    // the lump has no lightmap data.
    CMapBytes lightmaps;

    void Clear();
    // True when leaf `to` is marked in leaf `from`'s visibility row.
    bool IsVisible(int32_t from, int32_t to) const;
    // The face's lightmap block, or null when the lump does not hold it.
    const uint8_t* LightmapBlock(int32_t face) const;
};

// Opens and reads the map file at path (a drive path such as "C:\maps\a.nvm").
// Raises CError("Invalid index") for a negative vertex index. On failure
// `out` is left empty.
MapReadResult ReadMapFile(const char* path, CMapContents& out);

// The same checks on a map image held in memory.
MapReadResult ReadMapImage(const uint8_t* data, size_t size, CMapContents& out);
