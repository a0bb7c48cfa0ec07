// The lightmap lump: each face's 16 x 16 texel block, lit by the glowing
// textures of a light file (through the lightmapper's passes), by the map's
// lights, sun and sky dome, darkened in corners and raised to a floor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/bsptree.h"
#include "compiler/lightsight.h"
#include "compiler/lightsources.h"
#include "compiler/mapparser.h"
#include "core/vector.h"

// How the faces of a texture take light: lit, drawn as they are (sky) or
// not drawn at all (left black, nothing spent on them).
constexpr uint8_t LIGHT_TEXTURE_LIT = 0;
constexpr uint8_t LIGHT_TEXTURE_SKY = 1;
constexpr uint8_t LIGHT_TEXTURE_HIDDEN = 2;

struct CLightSettings {
    std::string lightFile;  // empty: no glowing textures
    float ambient = 0;      // 0..255
    int threads = 1;
    std::vector<uint8_t> textureKinds;    // by texture index, LIGHT_TEXTURE_*; absent: lit
    std::vector<CConvexBrush> occluders;  // open to the flood but casting shadows (detail)
};

struct CLightStats {
    int32_t glowingFaces = 0;
    int32_t pointLights = 0;
    int64_t rays = 0;  // line-of-sight tests
    int32_t suns = 0;  // the sun and the dome's lights
    int32_t skyFaces = 0;
};

// Blocks for the faces of leaves, leaf by leaf in the order given, each
// leaf's faces in order: 768 bytes per face. rows are the leaves' visibility
// rows (rowBytes each); they decide whose light reaches whom. The leaves'
// receivers and lightmaps are set as a side effect.
std::vector<uint8_t> ComputeLightBlocks(CBuildNode* root, const std::vector<CBuildNode*>& leaves,
                                        const std::vector<uint8_t>& rows, int32_t rowBytes,
                                        CNameNode* nameTree, const CLightScene& scene,
                                        const CLightSettings& settings,
                                        CLightStats* stats = nullptr);

// Where the texel (column, row) of a face samples its light: the texel's
// centre in the face's lightmap frame, moved inside the polygon when the
// centre falls outside it, and lifted off the surface along the normal.
CVector TexelSamplePoint(const CFace& face, int32_t column, int32_t row);
