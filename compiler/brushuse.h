// What the editors' conventions make of a brush: its entity's class and the
// names of its faces' textures decide whether it is drawn, whether it seals
// the world, and which of its faces are shown.
#pragma once

#include <string>
#include <vector>

// The meaning of a texture name (any case; a folder such as "special/" or
// "common/" in front of it does not matter).
struct CTextureConvention {
    bool drawn = true;       // false: skip, nodraw and the other tool textures
    bool liquid = false;     // '*' in front: water, slime, lava
    bool sky = false;        // "sky..." (drawn, and a wall like any other)
    bool toolBrush = false;  // clip, trigger, hint, origin: the brush is no geometry
};
CTextureConvention TextureConvention(const std::string& name);

// How a brush is compiled.
enum class EBrushUse {
    BRUSH_DROPPED,   // a trigger volume, or a brush made of tool textures only
    BRUSH_SOLID,     // world geometry: drawn, splits the tree and seals the world
    BRUSH_PASSABLE,  // drawn where it stands, but never seals (brush entities, liquids)
};

// faceTextures holds the texture name of every face of the brush.
EBrushUse BrushUse(const std::string& className, const std::vector<std::string>& faceTextures);

// Whether an entity's brushes belong to the world's own structure (the
// world, groups an editor makes of its brushes, and solid detail).
bool IsWorldBrushEntity(const std::string& className);
