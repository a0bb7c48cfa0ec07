// Writes a compiled map from in-memory tables: the fixture maker of the
// tests and the output stage of the map tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/texmapping.h"
#include "core/vector.h"
#include "map/mapformat.h"

struct CMapWriterFace {
    int32_t mappingIndex = 0;
    int32_t textureIndex = 0;
    std::vector<int32_t> vertexIndices;  // fan order
};

struct CMapTables {
    std::vector<CVector> vertices;
    std::vector<CTexMapping> mappings;
    std::vector<std::string> textureNames;  // cut to 31 characters when written
    std::vector<CMapWriterFace> faces;
    std::vector<MapLeafRecord> leaves;
    std::vector<MapNodeRecord> nodes;
    std::vector<uint8_t> visibility;  // written as given; see SetVisible
    std::vector<uint8_t> lightmaps;   // written as given, 768 bytes per face
};

// The file image: the header, then every non-empty table as a lump, in header
// order, one after the other. Empty tables are absent lumps (offset and
// length 0). Empty when the file would exceed the header's 32-bit offsets.
std::vector<uint8_t> WriteMapImage(const CMapTables& tables);

// Writes the same bytes to path through the file layer, lump by lump, without
// building the image in memory; false when the file cannot be created or
// written, or would exceed the header's 32-bit offsets.
bool WriteMapFile(const char* path, const CMapTables& tables);

// Marks leaf `to` visible from leaf `from`, sizing the matrix for leafCount
// leaves when it is smaller.
void SetVisible(std::vector<uint8_t>& visibility, int32_t leafCount, int32_t from, int32_t to);

MapLeafRecord MakeLeafRecord(int32_t firstFace, int32_t faceCount);
MapNodeRecord MakeNodeRecord(const CPlane& plane, int32_t front, int32_t back);
// Child references for node and leaf indices.
inline int32_t NodeReference(int32_t node) {
    return node + 1;
}
inline int32_t LeafReference(int32_t leaf) {
    return -leaf - 1;
}
