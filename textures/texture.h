// CTexture: one Direct3D texture surface and the description it was made
// from. A texture is made in two stages: a system-memory staging surface
// receives the image (a bitmap drawn through GDI, or raw RGB bytes) and its
// averaged mipmap levels, then a texture surface in a device format with the
// same channel widths is created and filled from it. A blank texture (no
// image) is made directly in that format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d.h"
#include "platform/ddraw.h"
#include "platform/win32.h"

class CApplication;

// Result codes of the texture operations (0 is success everywhere).
constexpr uint32_t TEXTURE_NO_APPLICATION = 1;     // LoadFromFile: no app, DirectDraw or path
constexpr uint32_t TEXTURE_NO_BITMAP = 2;          // LoadFromFile: bitmap not found
constexpr uint32_t TEXTURE_NO_STAGING = 3;         // LoadFromFile: staging surface failed
constexpr uint32_t TEXTURE_NO_FORMAT = 4;          // LoadFromFile: no matching format
constexpr uint32_t TEXTURE_NO_SURFACE = 5;         // LoadFromFile: texture surface failed
constexpr uint32_t TEXTURE_NOTHING = 2;            // a null argument
constexpr uint32_t TEXTURE_NO_DC = 4;              // GenerateMipmaps: a level has no DC
constexpr uint32_t TEXTURE_SURFACE_FAILED = 0x40;  // creation failed, or mip sizes wrong
constexpr uint32_t TEXTURE_BLT_FAILED = 0x100;
constexpr uint32_t TEXTURE_LOCK_FAILED = 0x200;  // or a pixel size other than 2, 3, 4 bytes
constexpr uint32_t TEXTURE_LOAD_FAILED = 0x4000;
constexpr uint32_t TEXTURE_FORMAT_FAILED = 0x8000;

class CTexture {
public:
    CTexture();
    virtual ~CTexture();
    CTexture(const CTexture&) = delete;
    CTexture& operator=(const CTexture&) = delete;

    // The texture from a bitmap file; width or height 0 takes the bitmap's.
    uint32_t LoadFromFile(CApplication* app, const char* path, DWORD width, DWORD height,
                          DWORD mipLevels);
    // A texture of the given size, filled from width x height RGB texels
    // (three bytes each, rows without gaps) when bytes is not null.
    uint32_t CreateFromMemory(CApplication* app, DWORD width, DWORD height, const BYTE* bytes,
                              DWORD mipLevels);
    // A blank texture made as `model` was (its size, format, mip levels and
    // colour key; this texture's stage), with no format search: the model
    // must be a texture of the same application, device and display mode.
    uint32_t CreateBlankLike(CApplication* app, const CTexture& model);
    // Textures made as CreateBlankLike makes each from a model of one level
    // without a colour key, all together: every one of `textures` (all at
    // one stage) painted from its block of RGB texels (rows without gaps),
    // their pixels in one block. On failure none of them has a surface.
    static uint32_t CreateRgbSetLike(CApplication* app, const CTexture& model,
                                     CTexture* const* textures, const BYTE* const* texels,
                                     size_t count);
    // Releases the surface and zeroes the description; safe to repeat.
    void ReleaseSurface();

    IDirectDrawSurface7* GetSurface() const { return surface; }
    DWORD GetWidth() const { return description.dwWidth; }
    DWORD GetHeight() const { return description.dwHeight; }
    // The texture surface's device context; null without a surface.
    HDC GetDC();
    void ReleaseDC(HDC dc);
    // Stages 0 to 7; other values are ignored.
    void SetStage(int s);
    int16_t GetStage() const { return stage; }
    void SetColorKey(DWORD red, DWORD green, DWORD blue);
    void ClearColorKey() { colourKeyed = false; }
    bool IsMipmapped() const { return mipmapped; }
    const DDSURFACEDESC2& GetDescription() const { return description; }

    // The shared steps of both creation roads.
    // A staging surface (caller releases it) or null; fills `description`.
    IDirectDrawSurface7* CreateStagingSurface(IDirectDraw7* directDraw, IDirect3DDevice7* device,
                                              DWORD width, DWORD height, DWORD mipLevels);
    uint32_t FillFromRGB(CApplication* app, IDirectDrawSurface7* staging, const BYTE* bytes);
    uint32_t GenerateMipmaps(IDirectDrawSurface7* staging);
    uint32_t ChooseTextureFormat(IDirect3DDevice7* device, IDirectDrawSurface7* staging);
    uint32_t CreateTextureSurface(IDirectDraw7* directDraw, IDirect3DDevice7* device,
                                  IDirectDrawSurface7* staging);
    static DWORD CountBits(DWORD mask);

private:
    // The description of a staging surface (and the mipmapped flag).
    void DescribeStaging(const D3DDEVICEDESC7& caps, DWORD width, DWORD height, DWORD mipLevels);
    // A zeroed texture surface made directly, without a staging surface.
    uint32_t CreateBlank(IDirectDraw7* directDraw, IDirect3DDevice7* device, DWORD width,
                         DWORD height, DWORD mipLevels);
    uint32_t ChooseFormatFor(IDirect3DDevice7* device, const DDPIXELFORMAT& own);
    // CreateTextureSurface with the device's caps; a null staging surface
    // leaves the new surface as made.
    uint32_t MakeTextureSurface(IDirectDraw7* directDraw, IDirect3DDevice7* device,
                                const D3DDEVICEDESC7& caps, IDirectDrawSurface7* staging);

    IDirectDrawSurface7* surface = nullptr;  // one reference owned
    DDSURFACEDESC2 description{};
    int16_t stage = 0;
    bool mipmapped = false;
    bool colourKeyed = false;
    DWORD keyRed = 0, keyGreen = 0, keyBlue = 0;  // as last given to SetColorKey
};
