#include "textures/texture.h"

#include <cstring>
#include <vector>

#include "framework/application.h"
#include "framework/formatlists.h"
#include "platform/gdi.h"
#include "platform/texture_set.h"

namespace {

constexpr DWORD MIP_LEVEL_CAPS = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;

DDSURFACEDESC2 EmptyDescription() {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(DDSURFACEDESC2);
    return desc;
}

// The level attached below `level`, with a reference, or null.
IDirectDrawSurface7* NextLevel(IDirectDrawSurface7* level) {
    DDSCAPS2 caps{};
    caps.dwCaps = MIP_LEVEL_CAPS;
    IDirectDrawSurface7* next = nullptr;
    if (FAILED(level->GetAttachedSurface(&caps, &next))) return nullptr;
    return next;
}

// The device's description; all zero when it gives none. A successful
// GetCaps writes all of it, so it is zeroed only when the call fails.
D3DDEVICEDESC7 DeviceCaps(IDirect3DDevice7* device) {
    D3DDEVICEDESC7 caps;
    if (FAILED(device->GetCaps(&caps))) std::memset(&caps, 0, sizeof(caps));
    return caps;
}

HRESULT CollectFormat(LPDDPIXELFORMAT format, LPVOID context) {
    static_cast<CPixelFormatList*>(context)->Push(*format);
    return DDENUMRET_OK;
}

}  // namespace

CTexture::CTexture() = default;

CTexture::~CTexture() {
    ReleaseSurface();
}

void CTexture::ReleaseSurface() {
    if (surface) surface->Release();
    surface = nullptr;
    description = DDSURFACEDESC2{};
}

HDC CTexture::GetDC() {
    if (!surface) return nullptr;
    HDC dc = nullptr;
    if (FAILED(surface->GetDC(&dc))) return nullptr;
    return dc;
}

void CTexture::ReleaseDC(HDC dc) {
    if (surface) surface->ReleaseDC(dc);
}

void CTexture::SetStage(int s) {
    if (s >= 0 && s <= 7) stage = static_cast<int16_t>(s);
}

void CTexture::SetColorKey(DWORD red, DWORD green, DWORD blue) {
    keyRed = red;
    keyGreen = green;
    keyBlue = blue;
    colourKeyed = true;
}

DWORD CTexture::CountBits(DWORD mask) {
    // Bits summed in pairs, nibbles and bytes, without a loop or a library call.
    mask = mask - ((mask >> 1) & 0x55555555u);
    mask = (mask & 0x33333333u) + ((mask >> 2) & 0x33333333u);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0Fu;
    return (mask * 0x01010101u) >> 24;
}

uint32_t CTexture::LoadFromFile(CApplication* app, const char* path, DWORD width, DWORD height,
                                DWORD mipLevels) {
    if (!app || !app->GetDirectDraw() || !path) return TEXTURE_NO_APPLICATION;
    IDirect3DDevice7* device = app->GetD3DDevice();  // raises without a device
    IDirectDraw7* directDraw = app->GetDirectDraw();

    HANDLE image =
        LoadImageA(GetModuleHandleA(nullptr), path, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    if (!image)
        image =
            LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
    if (!image) return TEXTURE_NO_BITMAP;
    HBITMAP bitmap = static_cast<HBITMAP>(image);

    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = memory ? SelectObject(memory, bitmap) : nullptr;
    BITMAP info{};
    GetObjectA(bitmap, sizeof(info), &info);
    DWORD textureWidth = width ? width : static_cast<DWORD>(info.bmWidth);
    DWORD textureHeight = height ? height : static_cast<DWORD>(info.bmHeight);

    IDirectDrawSurface7* staging =
        CreateStagingSurface(directDraw, device, textureWidth, textureHeight, mipLevels);
    if (!staging) {
        if (memory) {
            SelectObject(memory, previous);
            DeleteDC(memory);
        }
        DeleteObject(bitmap);
        return TEXTURE_NO_STAGING;
    }
    HDC target = nullptr;
    if (SUCCEEDED(staging->GetDC(&target))) {
        StretchBlt(target, 0, 0, static_cast<int>(textureWidth), static_cast<int>(textureHeight),
                   memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    }
    if (memory) {
        SelectObject(memory, previous);
        DeleteDC(memory);
    }
    if (target) staging->ReleaseDC(target);
    DeleteObject(bitmap);

    GenerateMipmaps(staging);
    if (ChooseTextureFormat(device, staging) != 0) {
        staging->Release();
        ReleaseSurface();
        return TEXTURE_NO_FORMAT;
    }
    if (CreateTextureSurface(directDraw, device, staging) != 0) {
        staging->Release();
        ReleaseSurface();
        return TEXTURE_NO_SURFACE;
    }
    staging->Release();
    return 0;
}

uint32_t CTexture::CreateFromMemory(CApplication* app, DWORD width, DWORD height, const BYTE* bytes,
                                    DWORD mipLevels) {
    if (!app) return TEXTURE_NOTHING;
    IDirect3DDevice7* device = app->GetD3DDevice();  // raises without a device
    IDirectDraw7* directDraw = app->GetDirectDraw();
    // A blank texture needs no staging surface: it would only lend its format
    // (the display's) and copy its zeros into a texture surface that starts
    // zeroed. A map makes one per face for its lightmaps.
    if (!bytes) return CreateBlank(directDraw, device, width, height, mipLevels);
    IDirectDrawSurface7* staging =
        CreateStagingSurface(directDraw, device, width, height, mipLevels);
    if (!staging) return TEXTURE_SURFACE_FAILED;
    if (bytes) FillFromRGB(app, staging, bytes);
    GenerateMipmaps(staging);
    // Without a matching format the texture takes the staging surface's.
    ChooseTextureFormat(device, staging);
    if (CreateTextureSurface(directDraw, device, staging) != 0) {
        staging->Release();
        // A surface made but not filled is of no use either.
        ReleaseSurface();
        return TEXTURE_SURFACE_FAILED;
    }
    staging->Release();
    return 0;
}

void CTexture::DescribeStaging(const D3DDEVICEDESC7& caps, DWORD width, DWORD height,
                               DWORD mipLevels) {
    DWORD filters = caps.dpcTriCaps.dwTextureFilterCaps;
    mipmapped =
        (filters & (D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_MIPLINEAR)) != 0 && mipLevels > 0;

    description.dwSize = sizeof(DDSURFACEDESC2);
    description.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    description.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_3DDEVICE;
    description.dwWidth = width;
    description.dwHeight = height;
    if (mipmapped) {
        description.dwFlags |= DDSD_MIPMAPCOUNT;
        description.dwMipMapCount = mipLevels;
        description.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    }
}

uint32_t CTexture::CreateBlank(IDirectDraw7* directDraw, IDirect3DDevice7* device, DWORD width,
                               DWORD height, DWORD mipLevels) {
    ReleaseSurface();  // leaves the description empty
    if (!directDraw || !device) return TEXTURE_SURFACE_FAILED;
    const D3DDEVICEDESC7 caps = DeviceCaps(device);
    DescribeStaging(caps, width, height, mipLevels);
    // Surfaces made without a pixel format take the display's.
    DDSURFACEDESC2 mode = EmptyDescription();
    if (FAILED(directDraw->GetDisplayMode(&mode))) {
        ReleaseSurface();
        return TEXTURE_SURFACE_FAILED;
    }
    // Without a matching format the texture takes the display's.
    ChooseFormatFor(device, mode.ddpfPixelFormat);
    if (MakeTextureSurface(directDraw, device, caps, nullptr) != 0) {
        ReleaseSurface();
        return TEXTURE_SURFACE_FAILED;
    }
    return 0;
}

uint32_t CTexture::CreateBlankLike(CApplication* app, const CTexture& model) {
    ReleaseSurface();
    if (!app || !model.surface) return TEXTURE_NOTHING;
    IDirectDraw7* directDraw = app->GetDirectDraw();
    if (!directDraw) return TEXTURE_SURFACE_FAILED;
    description = model.description;
    description.dwTextureStage = static_cast<DWORD>(stage);
    mipmapped = model.mipmapped;
    if (FAILED(directDraw->CreateSurface(&description, &surface, nullptr)) || !surface) {
        surface = nullptr;
        ReleaseSurface();
        return TEXTURE_SURFACE_FAILED;
    }
    return 0;
}

uint32_t CTexture::CreateRgbSetLike(CApplication* app, const CTexture& model,
                                    CTexture* const* textures, const BYTE* const* texels,
                                    size_t count) {
    if (count == 0) return 0;
    if (!textures || !texels) return TEXTURE_NOTHING;
    for (size_t i = 0; i < count; ++i)
        if (textures[i]->surface) textures[i]->ReleaseSurface();
    if (!app || !model.surface) return TEXTURE_NOTHING;
    IDirectDraw7* directDraw = app->GetDirectDraw();
    if (!directDraw) return TEXTURE_SURFACE_FAILED;
    const int16_t stage = textures[0]->stage;
    for (size_t i = 1; i < count; ++i)
        if (textures[i]->stage != stage) return TEXTURE_NOTHING;
    DDSURFACEDESC2 desc = model.description;
    desc.dwTextureStage = static_cast<DWORD>(stage);
    std::vector<IDirectDrawSurface7*> made(count);
    if (FAILED(Platform::CreateRgbTextureSet(directDraw, desc, count, texels, made.data())))
        return TEXTURE_SURFACE_FAILED;
    for (size_t i = 0; i < count; ++i) {
        CTexture& texture = *textures[i];
        texture.description = desc;
        texture.mipmapped = model.mipmapped;
        texture.surface = made[i];
    }
    return 0;
}

IDirectDrawSurface7* CTexture::CreateStagingSurface(IDirectDraw7* directDraw,
                                                    IDirect3DDevice7* device, DWORD width,
                                                    DWORD height, DWORD mipLevels) {
    ReleaseSurface();  // leaves the description empty
    if (!directDraw || !device) return nullptr;
    DescribeStaging(DeviceCaps(device), width, height, mipLevels);
    IDirectDrawSurface7* staging = nullptr;
    if (FAILED(directDraw->CreateSurface(&description, &staging, nullptr)) || !staging) {
        ReleaseSurface();
        return nullptr;
    }
    return staging;
}

uint32_t CTexture::FillFromRGB(CApplication* app, IDirectDrawSurface7* staging, const BYTE* bytes) {
    if (!app || !staging || !bytes) return TEXTURE_NOTHING;
    DDSURFACEDESC2 desc = EmptyDescription();
    if (FAILED(staging->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return TEXTURE_LOCK_FAILED;
    const DWORD pixelBytes = desc.ddpfPixelFormat.dwRGBBitCount / 8;
    if (pixelBytes != 2 && pixelBytes != 3 && pixelBytes != 4) {
        staging->Unlock(nullptr);
        return TEXTURE_LOCK_FAILED;
    }
    const DWORD masks[3] = {desc.ddpfPixelFormat.dwRBitMask, desc.ddpfPixelFormat.dwGBitMask,
                            desc.ddpfPixelFormat.dwBBitMask};
    auto* rows = static_cast<uint8_t*>(desc.lpSurface);
    for (DWORD y = 0; y < desc.dwHeight; ++y) {
        uint8_t* pixel = rows + static_cast<size_t>(y) * desc.lPitch;
        for (DWORD x = 0; x < desc.dwWidth; ++x, pixel += pixelBytes, bytes += 3) {
            if (pixelBytes == 2) {
                // Each channel is the mask scaled by the byte's fraction, cut down.
                uint16_t value = 0;
                for (int c = 0; c < 3; ++c) {
                    float fraction = static_cast<float>(bytes[c]) / 255.0f;
                    auto scaled = static_cast<DWORD>(static_cast<float>(masks[c]) * fraction);
                    value |= static_cast<uint16_t>(scaled & masks[c]);
                }
                std::memcpy(pixel, &value, 2);
            } else {
                std::memcpy(pixel, bytes, 3);
                if (pixelBytes == 4) pixel[3] = 0xFF;  // opaque where the format has alpha
            }
        }
    }
    staging->Unlock(nullptr);
    return 0;
}

uint32_t CTexture::GenerateMipmaps(IDirectDrawSurface7* staging) {
    if (!staging) return 0;
    IDirectDrawSurface7* current = staging;
    bool currentOwned = false;  // the top level is the caller's
    auto releaseCurrent = [&] {
        if (currentOwned) current->Release();
    };
    for (;;) {
        IDirectDrawSurface7* next = NextLevel(current);
        if (!next) {
            releaseCurrent();
            return 0;
        }
        DDSURFACEDESC2 upper = EmptyDescription();
        DDSURFACEDESC2 lower = EmptyDescription();
        current->GetSurfaceDesc(&upper);
        next->GetSurfaceDesc(&lower);
        if (lower.dwWidth != upper.dwWidth / 2 && lower.dwHeight != upper.dwHeight / 2) {
            next->Release();
            releaseCurrent();
            return TEXTURE_SURFACE_FAILED;
        }
        HDC source = nullptr;
        HDC target = nullptr;
        if (FAILED(current->GetDC(&source))) source = nullptr;
        if (FAILED(next->GetDC(&target))) target = nullptr;
        if (!source || !target) {
            if (source) current->ReleaseDC(source);
            if (target) next->ReleaseDC(target);
            next->Release();
            releaseCurrent();
            return TEXTURE_NO_DC;
        }
        for (DWORD y = 0; y < lower.dwHeight; ++y) {
            for (DWORD x = 0; x < lower.dwWidth; ++x) {
                int sx = static_cast<int>(2 * x);
                int sy = static_cast<int>(2 * y);
                COLORREF block[4] = {GetPixel(source, sx, sy), GetPixel(source, sx + 1, sy),
                                     GetPixel(source, sx, sy + 1),
                                     GetPixel(source, sx + 1, sy + 1)};
                unsigned sum[3] = {0, 0, 0};
                for (COLORREF c : block) {
                    sum[0] += GetRValue(c);
                    sum[1] += GetGValue(c);
                    sum[2] += GetBValue(c);
                }
                SetPixel(target, static_cast<int>(x), static_cast<int>(y),
                         RGB(sum[0] / 4, sum[1] / 4, sum[2] / 4));
            }
        }
        current->ReleaseDC(source);
        next->ReleaseDC(target);
        releaseCurrent();
        current = next;
        currentOwned = true;
    }
}

uint32_t CTexture::ChooseTextureFormat(IDirect3DDevice7* device, IDirectDrawSurface7* staging) {
    if (!staging) return TEXTURE_NOTHING;
    if (!device) return TEXTURE_FORMAT_FAILED;
    // Lock fills the whole description when it succeeds.
    DDSURFACEDESC2 locked;
    locked.dwSize = sizeof(locked);
    DDPIXELFORMAT own{};
    if (SUCCEEDED(staging->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
        own = locked.ddpfPixelFormat;
        staging->Unlock(nullptr);
    }
    return ChooseFormatFor(device, own);
}

uint32_t CTexture::ChooseFormatFor(IDirect3DDevice7* device, const DDPIXELFORMAT& own) {
    // Reported formats, tried from the last reported to the first.
    CPixelFormatList formats;
    if (FAILED(device->EnumTextureFormats(CollectFormat, &formats))) return TEXTURE_FORMAT_FAILED;
    const DWORD bits[4] = {CountBits(own.dwRBitMask), CountBits(own.dwGBitMask),
                           CountBits(own.dwBBitMask), CountBits(own.dwRGBAlphaBitMask)};
    DDPIXELFORMAT candidate;
    while (formats.Pop(candidate)) {
        const DDPIXELFORMAT* format = &candidate;
        if (format->dwFourCC != 0) continue;
        if (CountBits(format->dwRBitMask) != bits[0] || CountBits(format->dwGBitMask) != bits[1] ||
            CountBits(format->dwBBitMask) != bits[2] ||
            CountBits(format->dwRGBAlphaBitMask) != bits[3])
            continue;
        description.dwFlags |= DDSD_PIXELFORMAT;
        description.ddpfPixelFormat = *format;
        if (colourKeyed) {
            // Red and blue at all but their top bit, green 0.
            DWORD r = format->dwRBitMask;
            DWORD b = format->dwBBitMask;
            DWORD key = ((r >> 1) & r) | ((b >> 1) & b);
            description.dwFlags |= DDSD_CKSRCBLT;
            description.ddckCKSrcBlt.dwColorSpaceLowValue = key;
            description.ddckCKSrcBlt.dwColorSpaceHighValue = key;
        }
        return 0;
    }
    return TEXTURE_FORMAT_FAILED;
}

uint32_t CTexture::CreateTextureSurface(IDirectDraw7* directDraw, IDirect3DDevice7* device,
                                        IDirectDrawSurface7* staging) {
    if (!directDraw || !device) return TEXTURE_NOTHING;
    return MakeTextureSurface(directDraw, device, DeviceCaps(device), staging);
}

uint32_t CTexture::MakeTextureSurface(IDirectDraw7* directDraw, IDirect3DDevice7* device,
                                      const D3DDEVICEDESC7& caps, IDirectDrawSurface7* staging) {
    if (surface) {
        surface->Release();
        surface = nullptr;
    }
    bool managed =
        caps.deviceGUID == IID_IDirect3DHALDevice || caps.deviceGUID == IID_IDirect3DTnLHalDevice;
    if (managed) {
        description.ddsCaps.dwCaps2 |= DDSCAPS2_TEXTUREMANAGE;
        description.ddsCaps.dwCaps &= ~static_cast<DWORD>(DDSCAPS_SYSTEMMEMORY);
    }
    description.dwFlags |= DDSD_TEXTURESTAGE;
    description.dwTextureStage = static_cast<DWORD>(stage);
    if (FAILED(directDraw->CreateSurface(&description, &surface, nullptr)) || !surface) {
        surface = nullptr;
        return TEXTURE_SURFACE_FAILED;
    }
    if (!staging) return 0;  // a blank texture: the new surface is zeroed
    if (managed) {
        if (FAILED(device->Load(surface, nullptr, staging, nullptr, 0))) return TEXTURE_LOAD_FAILED;
        return 0;
    }
    if (FAILED(surface->Blt(nullptr, staging, nullptr, DDBLT_WAIT, nullptr)))
        return TEXTURE_BLT_FAILED;
    // Copy the mip levels pairwise for as long as both chains go on.
    IDirectDrawSurface7* from = staging;
    IDirectDrawSurface7* to = surface;
    bool owned = false;
    for (;;) {
        IDirectDrawSurface7* nextFrom = NextLevel(from);
        IDirectDrawSurface7* nextTo = nextFrom ? NextLevel(to) : nullptr;
        if (owned) {
            from->Release();
            to->Release();
        }
        if (!nextFrom || !nextTo) {
            if (nextFrom) nextFrom->Release();
            return 0;
        }
        nextTo->Blt(nullptr, nextFrom, nullptr, DDBLT_WAIT, nullptr);
        from = nextFrom;
        to = nextTo;
        owned = true;
    }
}
