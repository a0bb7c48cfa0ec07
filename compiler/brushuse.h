// What the editors' conventions make of a brush: its entity's class and the
// names of its faces' textures decide whether it is drawn, whether it seals
// the world, and which of its faces are shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/brush.h"
#include "compiler/bsptree.h"

// The meaning of a texture name (any case; a folder such as "special/" or
// "common/" in front of it does not matter).
struct CTextureConvention {
    bool drawn = true;       // false: skip, nodraw and the other tool textures
    bool liquid = false;     // '*' or '!' in front: water, slime, lava
    bool sky = false;        // "sky..." (drawn, and a wall like any other)
    bool toolBrush = false;  // clip, trigger, hint, origin: the brush is no geometry
};
CTextureConvention TextureConvention(const std::string& name);

// How a brush is compiled.
enum class EBrushUse {
    BRUSH_DROPPED,   // a trigger volume, or a brush made of tool textures only
    BRUSH_SOLID,     // world geometry: drawn, splits the tree and seals the world
    BRUSH_PASSABLE,  // drawn where it stands, but never seals (brush entities, detail, liquids)
};

// faceTextures holds the texture name of every face of the brush.
EBrushUse BrushUse(const std::string& className, const std::vector<std::string>& faceTextures);

// Whether a passable brush of an entity (not a liquid) casts shadows in the
// light stage: detail does (func_detail, _wall and _fence; the illusionary
// kind is see-through), other brush entities only when their _shadow is 1.
bool CastsShadow(const std::string& className, const std::string& shadowKey);

// Whether an entity's brushes belong to the world's own structure (the
// world and the groups an editor makes of its brushes).
bool IsWorldBrushEntity(const std::string& className);

// Each face of a liquid (its texture's name, by index in names, says so)
// gets a copy turned round in the set, with the textureIndex hiddenTexture
// and marked passable: the space inside the liquid is then a leaf of the
// tree like the space outside, open to sight and the flood. Returns the
// number of copies.
int32_t AddLiquidInsides(CFaceSet& set, std::vector<uint8_t>& passable,
                         const std::vector<std::string>& names, int32_t hiddenTexture);

// A passable face that lies against a sealing brush (every point near its
// corners and its centre looks into one) is seen from nowhere, and drawn it
// would only flicker with the wall it lies on: it gets the textureIndex
// hiddenTexture. Returns the number of faces hidden.
int32_t HideFacesAgainstSolids(CFaceSet& set, const std::vector<uint8_t>& passable,
                               const std::vector<CConvexBrush>& solids, int32_t hiddenTexture,
                               int threads);
