// Reading a brush map: every entity's keys, and the brushes the editors'
// conventions keep, as the faces of one face list, with the solid brushes
// for sealing and the faces that seal nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compiler/brush.h"
#include "compiler/brushuse.h"
#include "compiler/mapparser.h"
#include "core/vector.h"

// The most planes one brush may have. Sealing against a brush grows with
// the cube of its planes (a prism of 512 sides takes 3 s, 1,000 sides 21 s,
// 2,000 sides three minutes); a brush of more is an error naming it.
constexpr size_t BRUSH_MAX_PLANES = 1024;

// One entity of the map: its key/value pairs, unquoted, in file order.
struct CMapEntity {
    std::vector<std::pair<std::string, std::string>> keys;
    int32_t brushCount = 0;  // brushes kept as world geometry

    // The value of key, or empty.
    std::string Value(const std::string& key) const;
    // Parses three numbers of a key into v (file order, no axis swap).
    bool VectorValue(const std::string& key, CVector& v) const;
};

// The file's second and third coordinates are exchanged: z up becomes y up.
inline CVector MapToWorld(const CVector& v) {
    return CVector(v.x, v.z, v.y);
}
// The file's coordinates of a world position (z up again), for messages
// that a level maker compares with the editor.
inline CVector WorldToMap(const CVector& v) {
    return CVector(v.x, v.z, v.y);
}

// A token's text without its surrounding quotes (empty for none).
std::string UnquotedText(const char* text);

// A brush kept as geometry.
struct CKeptBrush {
    CConvexBrush volume;  // planes facing out; none when its faces enclose nothing
    EBrushUse use = EBrushUse::BRUSH_SOLID;
    bool liquid = false;    // some face has a liquid texture
    int32_t faceCount = 0;  // its faces: the next ones of the face list in file order
};

// What a brush map holds.
struct CBrushMap {
    std::vector<CMapEntity> entities;
    CFaceList faces;                   // of the brushes kept, newest first, indexes numbered
    std::vector<CKeptBrush> brushes;   // every brush kept, in file order
    std::vector<CConvexBrush> solids;  // the brushes that seal, planes facing out
    std::unordered_set<const CFaceListNode*> passableFaces;  // of brushes that seal nothing
    std::vector<std::string> messages;  // "file:line:column: error: ..." or "...: warning: ..."
    int32_t errorCount = 0;             // of the messages; a map with errors is not compiled
};

// Reads the brush map at path (a host path) into map. False when the file
// cannot be opened; damage is counted in errorCount.
bool ReadBrushMap(const std::string& path, CBrushMap& map);
