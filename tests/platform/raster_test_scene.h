// Pieces the rasterizer's scene tests share: a one-level texture of
// pseudo-random texels, so that every sample of a picture depends on which
// texels were fetched and how they were weighted, and the viewer's lightmap
// stage.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/raster/raster.h"

inline Raster::CTexture NoiseTexture(int width, int height, uint32_t seed) {
    Raster::CTexture t;
    std::vector<uint32_t> texels(static_cast<size_t>(width) * height);
    for (uint32_t& texel : texels) {
        seed = seed * 1664525u + 1013904223u;
        texel = seed;
    }
    t.storage.push_back(std::move(texels));
    Raster::CTextureLevel level;
    level.texels = t.storage[0].data();
    level.width = width;
    level.height = height;
    // The shift of a power-of-two side, -1 for any other.
    auto log2 = [](int v) {
        int s = 0;
        while ((1 << s) < v) ++s;
        return (1 << s) == v ? s : -1;
    };
    level.widthShift = log2(width);
    level.heightShift = log2(height);
    t.levels.push_back(level);
    return t;
}

// Stage 1 as the viewer sets it: the current colour times a clamped lightmap
// addressed by the second coordinate set.
inline void ModulateByLightmap(Raster::CRasterConfig& cfg, const Raster::CTexture& lightmap) {
    cfg.stages[1].op = Raster::CombineOp::MODULATE;
    cfg.stages[1].arg1 = Raster::Arg::TEXTURE;
    cfg.stages[1].arg2 = Raster::Arg::CURRENT;
    cfg.stages[1].coordSet = 1;
    cfg.stages[1].texture = &lightmap;
    cfg.stages[1].clampU = cfg.stages[1].clampV = true;
}
