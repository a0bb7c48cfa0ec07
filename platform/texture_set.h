// Texture surfaces made by the thousand, such as a map's lightmaps: one call
// makes and paints them all, with one block for all of their pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ddraw.h"

namespace Platform {

// Makes `count` texture surfaces as IDirectDraw7::CreateSurface would from
// `desc` (a texture of one level, without a colour key), each painted from
// its block of RGB texels (width x height, three bytes each, rows without
// gaps) as WriteRgbTexels converts them. Their pixels share one block, kept
// until the last of them is released. On failure none is made and every
// entry of `surfaces` is null.
HRESULT CreateRgbTextureSet(IDirectDraw7* directDraw, const DDSURFACEDESC2& desc, size_t count,
                            const uint8_t* const* texels, IDirectDrawSurface7** surfaces);

}  // namespace Platform
