// Fills a 5-6-5 texture surface and every mip level attached below it.
#pragma once

#include <cstdint>

#include "platform/ddraw.h"

// texel(level, x, y) gives 0x00RRGGBB for each texel of each level. False
// when a level could not be locked (that level stays as it was).
template <class Texel>
bool FillMipChain565(IDirectDrawSurface7* top, Texel texel) {
    IDirectDrawSurface7* level = top;
    if (!level) return false;
    bool lockedAll = true;
    level->AddRef();
    for (int l = 0; level; ++l) {
        DDSURFACEDESC2 locked{};
        locked.dwSize = sizeof(locked);
        if (level->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr) == DD_OK) {
            for (DWORD y = 0; y < locked.dwHeight; ++y)
                for (DWORD x = 0; x < locked.dwWidth; ++x) {
                    uint32_t c = texel(l, static_cast<int>(x), static_cast<int>(y));
                    reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(locked.lpSurface) +
                                                y * locked.lPitch)[x] =
                        static_cast<uint16_t>(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) |
                                              ((c >> 3) & 0x1F));
                }
            level->Unlock(nullptr);
        } else {
            lockedAll = false;
        }
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
        IDirectDrawSurface7* next = nullptr;
        level->GetAttachedSurface(&caps, &next);
        level->Release();
        level = next;
    }
    return lockedAll;
}
