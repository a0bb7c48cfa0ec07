// Platform-internal: the DirectDraw surface object, shared by DirectDraw,
// GDI and the Direct3D device.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ddraw.h"
#include "platform/pixelformat.h"

namespace Platform {

class CDeviceContext;

// The largest texture side the device reports and DirectDraw makes, as the
// display cards of its time did.
constexpr int TEXTURE_MAX_SIDE = 2048;

// Surfaces and small pixel blocks come from a pool of freed blocks of their
// size: a map load makes and frees thousands of 16 x 16 textures.
void* TakeSurfaceBlock(size_t bytes);
void GiveSurfaceBlock(void* block, size_t bytes);

// Gives a surface's pixels back to the pool.
struct CPixelBlockDeleter {
    size_t bytes = 0;
    void operator()(uint8_t* block) const { GiveSurfaceBlock(block, bytes); }
};

class CSurface final : public CComObject<IDirectDrawSurface7> {
public:
    // Allocates zeroed pixels. Depth surfaces hold one float per pixel
    // whatever their declared bit depth.
    CSurface(int width, int height, const DDPIXELFORMAT& format, const DDSCAPS2& caps);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 attached) override;
    HRESULT Blt(LPRECT destination, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags,
                LPDDBLTFX fx) override;
    HRESULT DeleteAttachedSurface(DWORD flags, LPDIRECTDRAWSURFACE7 attached) override;
    HRESULT Flip(LPDIRECTDRAWSURFACE7 target, DWORD flags) override;
    HRESULT GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* attached) override;
    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override;
    HRESULT GetDC(HDC* dc) override;
    HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override;
    HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) override;
    HRESULT IsLost() override;
    HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) override;
    HRESULT ReleaseDC(HDC dc) override;
    HRESULT Restore() override;
    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override;
    HRESULT Unlock(LPRECT rect) override;

    // Direct access for the platform's own units.
    int Width() const { return width; }
    int Height() const { return height; }
    int Pitch() const { return pitch; }
    uint8_t* Pixels() { return pixels.get(); }
    const uint8_t* Pixels() const { return pixels.get(); }
    const DDPIXELFORMAT& Format() const { return format; }
    const CPixelLayout& Layout() const { return layout; }
    const DDSCAPS2& Caps() const { return caps; }
    bool IsDepth() const { return (caps.dwCaps & DDSCAPS_ZBUFFER) != 0; }
    bool HasSourceKey() const { return hasSourceKey; }
    DDCOLORKEY SourceKey() const { return sourceKey; }
    // The first attached surface with all of these caps, without a reference.
    CSurface* FindAttached(DWORD capsMask) const;
    // Next mip level (or null), without a reference.
    CSurface* NextMipLevel() const;
    // Changes with every write through Blt, Lock, GetDC or Flip, so that the
    // device can keep converted copies of textures.
    uint64_t Generation() const { return generation; }
    void Touch() { ++generation; }
    void SetTextureStage(DWORD stage) { textureStage = stage; }
    // Data the 3D device derives from this surface (its converted texels),
    // kept with the surface so that it goes when the surface goes.
    std::shared_ptr<void>& DeviceCache() { return deviceCache; }
    void SetMipCount(DWORD count) { mipCount = count; }

    // Safe downcast from an interface pointer made by this platform.
    static CSurface* From(IDirectDrawSurface7* surface);

    static void* operator new(size_t bytes) { return TakeSurfaceBlock(bytes); }
    static void operator delete(void* block, size_t bytes) { GiveSurfaceBlock(block, bytes); }

private:
    ~CSurface() override;

    int width;
    int height;
    int pitch;
    DDPIXELFORMAT format;
    CPixelLayout layout;
    DDSCAPS2 caps;
    DWORD textureStage = 0;
    DWORD mipCount = 0;
    std::unique_ptr<uint8_t[], CPixelBlockDeleter> pixels;
    std::vector<CSurface*> attached;  // one reference each
    bool hasSourceKey = false;
    DDCOLORKEY sourceKey{};
    int lockCount = 0;
    CDeviceContext* dc = nullptr;  // the one device context handed out
    uint64_t generation = 0;
    std::shared_ptr<void> deviceCache;
    uint32_t magic;
};

}  // namespace Platform

namespace Platform {
// GDI device contexts on surfaces (gdi.cpp).
HDC CreateSurfaceDC(CSurface* surface);
void DestroySurfaceDC(HDC dc);
// The Direct3D object of a DirectDraw object (d3d.cpp); it holds a reference
// to the DirectDraw object.
HRESULT CreateDirect3D(IDirectDraw7* owner, void** object);
}  // namespace Platform
