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
class CSurface;

// The copy of a surface's pixels that a hardware device keeps in video
// memory. It follows the pixel buffer through flips. While `newer` is set
// the video side holds the surface's contents, and the surface calls Fetch
// before the processor reads or writes its pixels.
class CVideoCopy {
public:
    virtual ~CVideoCopy() = default;
    // Brings the video side's pixels into the surface's memory.
    virtual void Fetch(CSurface& surface) = 0;
    // Shows the video side on the display itself, the flip waiting for the
    // display's refresh; false when it cannot (the frame then goes through
    // the backend).
    virtual bool Show() { return false; }
    bool newer = false;
    // The surface's generation the two sides last agreed at.
    uint64_t generation = ~uint64_t{0};
};

// The largest texture side the device reports and DirectDraw makes, as the
// display cards of its time did.
constexpr int TEXTURE_MAX_SIDE = 2048;

// Surfaces and small pixel blocks come from a pool of freed blocks of their
// size: a map load makes and frees thousands of 16 x 16 textures.
void* TakeSurfaceBlock(size_t bytes);
void GiveSurfaceBlock(void* block, size_t bytes);

// Gives a surface's pixels back to the pool, or, for pixels inside a block
// that several surfaces share, lets go of the block.
struct CPixelBlockDeleter {
    size_t bytes = 0;
    std::shared_ptr<uint8_t[]> shared;
    void operator()(uint8_t* block) const {
        if (!shared) GiveSurfaceBlock(block, bytes);
    }
};

class CSurface final : public CComObject<IDirectDrawSurface7> {
public:
    // Allocates zeroed pixels. Depth surfaces hold one float per pixel
    // whatever their declared bit depth.
    CSurface(int width, int height, const DDPIXELFORMAT& format, const DDSCAPS2& caps);
    // A colour surface of that pitch and layout (the format's) whose pixels,
    // left as they are, lie in `block`, which it holds until it goes.
    CSurface(int width, int height, int pitch, const DDPIXELFORMAT& format,
             const CPixelLayout& layout, const DDSCAPS2& caps, uint8_t* pixels,
             std::shared_ptr<uint8_t[]> block);
    // Bytes per row of a surface of that width.
    static int PitchFor(int width, int bytesPerPixel);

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
    // The video-memory copy of the pixels (null for surfaces only the
    // processor has drawn); FetchPixels brings newer video pixels back.
    CVideoCopy* VideoCopy() const { return videoCopy.get(); }
    void SetVideoCopy(std::shared_ptr<CVideoCopy> copy) { videoCopy = std::move(copy); }
    void FetchPixels() {
        if (videoCopy && videoCopy->newer) {
            videoCopy->newer = false;
            videoCopy->Fetch(*this);
        }
    }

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
    std::shared_ptr<CVideoCopy> videoCopy;
    uint32_t magic;
};

// Changes whenever any level of a mip chain is written.
inline uint64_t ChainGeneration(const CSurface* top) {
    uint64_t sum = 0;
    int guard = 0;
    for (const CSurface* s = top; s && guard < 32; s = s->NextMipLevel(), ++guard)
        sum = sum * 1000003u + s->Generation() + 1;
    return sum;
}

}  // namespace Platform

namespace Platform {
// GDI device contexts on surfaces (gdi.cpp).
HDC CreateSurfaceDC(CSurface* surface);
void DestroySurfaceDC(HDC dc);
// The Direct3D object of a DirectDraw object (d3d.cpp); it holds a reference
// to the DirectDraw object.
HRESULT CreateDirect3D(IDirectDraw7* owner, void** object);
}  // namespace Platform
