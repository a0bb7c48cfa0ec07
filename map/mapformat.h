// The compiled map file: a 68-byte header of eight lumps followed by the
// lumps themselves. These packed records describe the file for both the
// reader (mapreader.h) and the fixture writer (mapwriter.h). All numbers are
// little-endian; records have no padding.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/plane.h"
#include "core/texmapping.h"

// The records are read and written by copying bytes.
static_assert(std::endian::native == std::endian::little);

// "NVBP" read as a little-endian 32-bit word.
constexpr uint32_t MAP_MAGIC = 0x5042564Eu;

// Lumps in header order.
enum MapLumpIndex {
    MAP_LUMP_VERTICES = 0,
    MAP_LUMP_MAPPINGS = 1,
    MAP_LUMP_NAMES = 2,
    MAP_LUMP_FACES = 3,
    MAP_LUMP_LEAVES = 4,
    MAP_LUMP_NODES = 5,
    MAP_LUMP_VISIBILITY = 6,
    MAP_LUMP_LIGHTMAPS = 7,
    MAP_LUMP_COUNT = 8,
};

struct MapLump {
    uint32_t offset;  // absolute position in the file
    uint32_t length;  // bytes; 0 means the lump is absent
};

struct MapHeader {
    uint32_t magic;
    MapLump lumps[MAP_LUMP_COUNT];
};

struct MapVertexRecord {
    float x, y, z;
};

// A texture mapping record is CTexMapping itself (core/texmapping.h).

struct MapTextureName {
    char name[32];  // NUL-terminated within the 32 bytes
};

struct MapLeafRecord {
    int32_t firstFace;
    int32_t faceCount;
    int32_t unused;
    CPlane plane;  // not read by the viewer
};

// Child references: k > 0 is node k - 1, k < 0 is leaf -k - 1, 0 is solid.
struct MapNodeRecord {
    CPlane plane;  // front is normal . p + d > 0
    int32_t front;
    int32_t back;
    int32_t unused;
};

constexpr size_t MAP_HEADER_SIZE = 68;
constexpr size_t MAP_VERTEX_SIZE = 12;
constexpr size_t MAP_MAPPING_SIZE = 44;
constexpr size_t MAP_NAME_SIZE = 32;
constexpr size_t MAP_LEAF_SIZE = 28;
constexpr size_t MAP_NODE_SIZE = 28;
// A face record is three words (vertex count, mapping, texture) and then one
// word per vertex index.
constexpr size_t MAP_FACE_HEADER_WORDS = 3;
// One 16 x 16 block of RGB texels per face.
constexpr int MAP_LIGHTMAP_SIDE = 16;
constexpr size_t MAP_LIGHTMAP_BYTES = MAP_LIGHTMAP_SIDE * MAP_LIGHTMAP_SIDE * 3;

static_assert(sizeof(MapLump) == 8);
static_assert(sizeof(MapHeader) == MAP_HEADER_SIZE);
static_assert(offsetof(MapHeader, lumps) == 4);
static_assert(sizeof(MapVertexRecord) == MAP_VERTEX_SIZE);
static_assert(sizeof(CTexMapping) == MAP_MAPPING_SIZE);
static_assert(sizeof(MapTextureName) == MAP_NAME_SIZE);
static_assert(sizeof(MapLeafRecord) == MAP_LEAF_SIZE);
static_assert(offsetof(MapLeafRecord, plane) == 12);
static_assert(sizeof(MapNodeRecord) == MAP_NODE_SIZE);
static_assert(offsetof(MapNodeRecord, front) == 16);
static_assert(offsetof(MapNodeRecord, back) == 20);
