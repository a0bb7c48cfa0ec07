// DirectDraw over the backend: the display object, display modes, surfaces
// in host memory, flipping chains, blits, locks and surface device contexts.
#include "platform/ddraw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>

#include "platform/backend.h"
#include "platform/d3d.h"
#include "platform/raster/pipeline.h"
#include "platform/surface.h"
#include "platform/testing.h"
#include "platform/texture_set.h"

namespace Platform {
namespace {

constexpr uint32_t SURFACE_MAGIC = 0x53524643;  // "SRFC"
// Largest surface side and area: beyond them CreateSurface reports memory
// exhaustion instead of trying.
constexpr int SURFACE_MAX_SIDE = 16384;
constexpr int64_t SURFACE_MAX_AREA = int64_t{1} << 26;

bool rgb555ForSixteenBit = false;

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

std::map<std::string, int>& Delays() {
    static std::map<std::string, int> delays;
    return delays;
}
const CPixelLayout& LayoutOf(const DDPIXELFORMAT& format);

// Whether any delay is set, so that the common case skips the map.
bool anyDelay = false;

HRESULT Fault(const char* call) {
    if (anyDelay) {
        auto& delays = Delays();
        auto it = delays.find(call);
        if (it != delays.end()) {
            if (--it->second <= 0) delays.erase(it);
            anyDelay = !delays.empty();
            return S_OK;
        }
    }
    HRESULT result = E_FAIL;
    return CheckFault(call, &result) ? result : S_OK;
}

DDPIXELFORMAT DisplayFormat(int bitsPerPixel) {
    if (bitsPerPixel == 32) return MakeRgbFormat(32, 0x00FF0000, 0x0000FF00, 0x000000FF);
    if (bitsPerPixel == 15 || rgb555ForSixteenBit) return MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F);
    return MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F);
}

// Valid rectangle inside a surface; null means the whole surface.
bool ResolveRect(const RECT* rect, int width, int height, RECT* out) {
    if (!rect) {
        *out = RECT{0, 0, width, height};
        return true;
    }
    if (rect->left < 0 || rect->top < 0 || rect->right > width || rect->bottom > height ||
        rect->left > rect->right || rect->top > rect->bottom)
        return false;
    *out = *rect;
    return true;
}

class CDirectDraw final : public CComObject<IDirectDraw7> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (HRESULT hr = Fault("IDirectDraw7::QueryInterface"); hr != S_OK) {
            if (object) *object = nullptr;
            return hr;
        }
        if (object && riid == IID_IDirect3D7) return CreateDirect3D(this, object);
        return AnswerQuery(riid, IID_IDirectDraw7, object);
    }

    HRESULT CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface,
                          IUnknown* outer) override {
        if (surface) *surface = nullptr;
        if (HRESULT hr = Fault("IDirectDraw7::CreateSurface"); hr != S_OK) return hr;
        if (!desc || !surface || outer) return DDERR_INVALIDPARAMS;
        if (!cooperativeLevel) return DDERR_NOCOOPERATIVELEVELSET;
        DDSCAPS2 caps{};
        if (desc->dwFlags & DDSD_CAPS) caps = desc->ddsCaps;
        if (caps.dwCaps & DDSCAPS_PRIMARYSURFACE) return CreatePrimary(desc, caps, surface);

        CSurfaceShape shape;
        if (HRESULT hr = Resolve(*desc, caps, &shape); hr != DD_OK) return hr;
        const int width = shape.width;
        const int height = shape.height;
        const DDPIXELFORMAT& format = shape.format;
        caps = shape.caps;
        auto* top = new CSurface(width, height, format, caps);
        if (desc->dwFlags & DDSD_TEXTURESTAGE) top->SetTextureStage(desc->dwTextureStage);
        if (desc->dwFlags & DDSD_CKSRCBLT) top->SetColorKey(DDCKEY_SRCBLT, &desc->ddckCKSrcBlt);
        if ((caps.dwCaps & DDSCAPS_MIPMAP) && (caps.dwCaps & DDSCAPS_TEXTURE)) {
            int levels = 0;
            if (desc->dwFlags & DDSD_MIPMAPCOUNT) {
                levels = static_cast<int>(std::min<DWORD>(desc->dwMipMapCount, 16));
            } else {
                for (int s = std::max(width, height); s > 0; s >>= 1) ++levels;
            }
            if (levels < 1) levels = 1;
            top->SetMipCount(static_cast<DWORD>(levels));
            CSurface* level = top;
            DDSCAPS2 subCaps = caps;
            subCaps.dwCaps2 |= DDSCAPS2_MIPMAPSUBLEVEL;
            int w = width, h = height;
            for (int i = 1; i < levels; ++i) {
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
                auto* next = new CSurface(w, h, format, subCaps);
                next->SetMipCount(static_cast<DWORD>(levels - i));
                level->AddAttachedSurface(next);
                next->Release();  // the level above holds it
                level = next;
            }
        }
        *surface = top;
        return DD_OK;
    }

    HRESULT GetDisplayMode(LPDDSURFACEDESC2 desc) override {
        if (!desc) return DDERR_INVALIDPARAMS;
        DWORD size = desc->dwSize;
        std::memset(desc, 0, sizeof(*desc));
        desc->dwSize = size;
        desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_PITCH;
        desc->dwWidth = static_cast<DWORD>(displayWidth);
        desc->dwHeight = static_cast<DWORD>(displayHeight);
        desc->ddpfPixelFormat = DisplayFormat(displayBits);
        desc->lPitch = displayWidth * ((displayBits + 7) / 8);
        return DD_OK;
    }

    HRESULT RestoreDisplayMode() override {
        if (HRESULT hr = Fault("IDirectDraw7::RestoreDisplayMode"); hr != S_OK) return hr;
        GiveModeBack();
        return DD_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        TraceEvent("cooperative level IDirectDraw7 " + Hex(flags));
        if (HRESULT hr = Fault("IDirectDraw7::SetCooperativeLevel"); hr != S_OK) return hr;
        if (flags & DDSCL_NORMAL) {
            if (flags & (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) return DDERR_INVALIDPARAMS;
            GiveModeBack();
            cooperativeLevel = flags;
            return DD_OK;
        }
        if ((flags & DDSCL_EXCLUSIVE) != 0 && !window) return DDERR_INVALIDPARAMS;
        if ((flags & DDSCL_EXCLUSIVE) != ((flags & DDSCL_FULLSCREEN) ? DDSCL_EXCLUSIVE : 0u))
            return DDERR_INVALIDPARAMS;
        if (!flags) return DDERR_INVALIDPARAMS;
        cooperativeLevel = flags;
        return DD_OK;
    }

    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD, DWORD) override {
        if (HRESULT hr = Fault("IDirectDraw7::SetDisplayMode"); hr != S_OK) return hr;
        if (!(cooperativeLevel & DDSCL_EXCLUSIVE)) return DDERR_NOEXCLUSIVEMODE;
        if (width == 0 || height == 0 || width > 8192 || height > 8192) return DDERR_INVALIDPARAMS;
        if (bitsPerPixel != 15 && bitsPerPixel != 16 && bitsPerPixel != 32)
            return DDERR_UNSUPPORTED;
        if (!Backend().SetDisplayMode(static_cast<int>(width), static_cast<int>(height),
                                      static_cast<int>(bitsPerPixel)))
            return DDERR_GENERIC;
        displayWidth = static_cast<int>(width);
        displayHeight = static_cast<int>(height);
        displayBits = static_cast<int>(bitsPerPixel);
        modeChanged = true;
        TraceEvent("display mode set " + std::to_string(width) + "x" + std::to_string(height) +
                   "x" + std::to_string(bitsPerPixel));
        return DD_OK;
    }

    HRESULT CreateRgbTextureSet(const DDSURFACEDESC2& desc, size_t count,
                                const uint8_t* const* texels, IDirectDrawSurface7** surfaces) {
        if (HRESULT hr = Fault("IDirectDraw7::CreateSurface"); hr != S_OK) return hr;
        if (!cooperativeLevel) return DDERR_NOCOOPERATIVELEVELSET;
        DDSCAPS2 caps{};
        if (desc.dwFlags & DDSD_CAPS) caps = desc.ddsCaps;
        // Colour textures of one level: the surfaces keep no attachments.
        if (!(caps.dwCaps & DDSCAPS_TEXTURE) ||
            (caps.dwCaps & (DDSCAPS_PRIMARYSURFACE | DDSCAPS_ZBUFFER | DDSCAPS_MIPMAP)) ||
            (desc.dwFlags & DDSD_CKSRCBLT))
            return DDERR_INVALIDPARAMS;
        for (size_t i = 0; i < count; ++i)
            if (!texels[i]) return DDERR_INVALIDPARAMS;
        CSurfaceShape shape;
        if (HRESULT hr = Resolve(desc, caps, &shape); hr != DD_OK) return hr;
        const CPixelLayout& layout = LayoutOf(shape.format);
        if (layout.bytesPerPixel < 2 || layout.bytesPerPixel > 4) return DDERR_INVALIDPIXELFORMAT;
        if (count == 0) return DD_OK;
        const int pitch = CSurface::PitchFor(shape.width, layout.bytesPerPixel);
        const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(shape.height);
        if (count > std::numeric_limits<size_t>::max() / bytes) return DDERR_OUTOFMEMORY;
        uint8_t* slab = new (std::nothrow) uint8_t[bytes * count];
        if (!slab) return DDERR_OUTOFMEMORY;
        std::shared_ptr<uint8_t[]> block(slab);
        const size_t rowBytes = static_cast<size_t>(shape.width) * 3;
        for (size_t i = 0; i < count; ++i) {
            uint8_t* pixels = slab + i * bytes;
            if (pitch == shape.width * layout.bytesPerPixel) {
                WriteRgbTexels(layout, texels[i], shape.width * shape.height, pixels);
            } else {
                for (int y = 0; y < shape.height; ++y)
                    WriteRgbTexels(layout, texels[i] + y * rowBytes, shape.width,
                                   pixels + static_cast<size_t>(y) * pitch);
            }
            auto* surface = new CSurface(shape.width, shape.height, pitch, shape.format, layout,
                                         shape.caps, pixels, block);
            if (desc.dwFlags & DDSD_TEXTURESTAGE) surface->SetTextureStage(desc.dwTextureStage);
            surface->Touch();  // painted
            surfaces[i] = surface;
        }
        return DD_OK;
    }

private:
    ~CDirectDraw() override { GiveModeBack(); }

    // The size, format and caps of a surface other than the primary one, as
    // CreateSurface makes it from the description.
    struct CSurfaceShape {
        int width = 0;
        int height = 0;
        DDPIXELFORMAT format{};
        DDSCAPS2 caps{};
    };
    HRESULT Resolve(const DDSURFACEDESC2& desc, DDSCAPS2 caps, CSurfaceShape* shape) const {
        if (!(desc.dwFlags & DDSD_WIDTH) || !(desc.dwFlags & DDSD_HEIGHT))
            return DDERR_INVALIDPARAMS;
        int width = static_cast<int>(desc.dwWidth);
        int height = static_cast<int>(desc.dwHeight);
        if (desc.dwWidth == 0 || desc.dwHeight == 0) return DDERR_INVALIDPARAMS;
        if (desc.dwWidth > SURFACE_MAX_SIDE || desc.dwHeight > SURFACE_MAX_SIDE ||
            int64_t{width} * height > SURFACE_MAX_AREA)
            return DDERR_OUTOFMEMORY;
        // Textures stop at the side the device reports.
        if ((caps.dwCaps & DDSCAPS_TEXTURE) &&
            (width > TEXTURE_MAX_SIDE || height > TEXTURE_MAX_SIDE))
            return DDERR_INVALIDPARAMS;
        DDPIXELFORMAT format = DisplayFormat(displayBits);
        if (caps.dwCaps & DDSCAPS_ZBUFFER) {
            if (!(desc.dwFlags & DDSD_PIXELFORMAT)) return DDERR_INVALIDPIXELFORMAT;
            format = desc.ddpfPixelFormat;
            DWORD depth = format.dwZBufferBitDepth;
            if (!(format.dwFlags & DDPF_ZBUFFER) || (depth != 16 && depth != 24 && depth != 32))
                return DDERR_INVALIDPIXELFORMAT;
        } else if (desc.dwFlags & DDSD_PIXELFORMAT) {
            format = desc.ddpfPixelFormat;
            DWORD bits = format.dwRGBBitCount;
            if ((format.dwFlags & DDPF_FOURCC) || !(format.dwFlags & DDPF_RGB) ||
                (bits != 8 && bits != 16 && bits != 24 && bits != 32))
                return DDERR_INVALIDPIXELFORMAT;
        }
        format.dwSize = sizeof(DDPIXELFORMAT);
        if (!(caps.dwCaps & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY)) &&
            !(caps.dwCaps2 & DDSCAPS2_TEXTUREMANAGE))
            caps.dwCaps |= DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
        if (!(caps.dwCaps & (DDSCAPS_TEXTURE | DDSCAPS_ZBUFFER | DDSCAPS_OFFSCREENPLAIN)))
            caps.dwCaps |= DDSCAPS_OFFSCREENPLAIN;
        *shape = CSurfaceShape{width, height, format, caps};
        return DD_OK;
    }

    void GiveModeBack() {
        if (!modeChanged) return;
        modeChanged = false;
        Backend().RestoreDisplayMode();
        TraceEvent("display mode restored");
    }

    HRESULT CreatePrimary(LPDDSURFACEDESC2 desc, DDSCAPS2 caps, LPDIRECTDRAWSURFACE7* surface) {
        DDPIXELFORMAT format = DisplayFormat(displayBits);
        bool flipping = (caps.dwCaps & DDSCAPS_FLIP) != 0;
        DWORD backBuffers = (desc->dwFlags & DDSD_BACKBUFFERCOUNT) ? desc->dwBackBufferCount : 0;
        if (flipping && (backBuffers == 0 || !(caps.dwCaps & DDSCAPS_COMPLEX)))
            return DDERR_INVALIDCAPS;
        if (flipping && !(cooperativeLevel & DDSCL_EXCLUSIVE)) return DDERR_NOEXCLUSIVEMODE;
        if (backBuffers > 1) return DDERR_INVALIDPARAMS;  // one back buffer is supported
        caps.dwCaps |=
            DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
        auto* primary = new CSurface(displayWidth, displayHeight, format, caps);
        if (flipping) {
            DDSCAPS2 backCaps{};
            backCaps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX |
                              DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM |
                              (caps.dwCaps & DDSCAPS_3DDEVICE);
            auto* back = new CSurface(displayWidth, displayHeight, format, backCaps);
            primary->AddAttachedSurface(back);
            back->Release();
        }
        *surface = primary;
        return DD_OK;
    }

    DWORD cooperativeLevel = 0;
    bool modeChanged = false;
    int displayWidth = 1024;
    int displayHeight = 768;
    int displayBits = 16;
};

}  // namespace

HRESULT CreateRgbTextureSet(IDirectDraw7* directDraw, const DDSURFACEDESC2& desc, size_t count,
                            const uint8_t* const* texels, IDirectDrawSurface7** surfaces) {
    if (!surfaces) return DDERR_INVALIDPARAMS;
    for (size_t i = 0; i < count; ++i) surfaces[i] = nullptr;
    auto* own = dynamic_cast<CDirectDraw*>(directDraw);
    if (!own || (count > 0 && !texels)) return DDERR_INVALIDPARAMS;
    return own->CreateRgbTextureSet(desc, count, texels, surfaces);
}

void UseRgb555ForSixteenBit(bool on) {
    rgb555ForSixteenBit = on;
}

void DelayFault(const char* call, int passes) {
    if (!call) return;
    if (passes <= 0)
        Delays().erase(call);
    else
        Delays()[call] = passes;
    anyDelay = !Delays().empty();
}

// ---------------------------------------------------------------- CSurface

namespace {

// Freed blocks of up to SURFACE_POOL_LARGEST bytes, by size in steps of
// SURFACE_POOL_STEP, kept for the next block of that size up to
// SURFACE_POOL_KEPT_BYTES in all; larger blocks go to the heap. Under
// AddressSanitizer every block goes to the heap, so that a use after release
// is still caught.
constexpr size_t SURFACE_POOL_STEP = 64;
constexpr size_t SURFACE_POOL_LARGEST = 4096;
constexpr size_t SURFACE_POOL_CLASSES = SURFACE_POOL_LARGEST / SURFACE_POOL_STEP;
constexpr size_t SURFACE_POOL_KEPT_BYTES = size_t{16} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SURFACE_POOL_ON = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SURFACE_POOL_ON = false;
#else
constexpr bool SURFACE_POOL_ON = true;
#endif
#else
constexpr bool SURFACE_POOL_ON = true;
#endif

// The freed blocks of each size, as arrays of pointers: taking a block reads
// no memory of the (likely cold) block itself, and the block to be taken
// next is prefetched.
struct CSurfacePool {
    std::vector<void*> kept[SURFACE_POOL_CLASSES];
    size_t keptBytes = 0;
};

CSurfacePool& Pool() {
    // Never destroyed: surfaces held by other static objects may go after it.
    static CSurfacePool* pool = new CSurfacePool;
    return *pool;
}

}  // namespace

void* TakeSurfaceBlock(size_t bytes) {
    if (!SURFACE_POOL_ON || bytes > SURFACE_POOL_LARGEST || bytes == 0)
        return ::operator new(bytes);
    size_t c = (bytes - 1) / SURFACE_POOL_STEP;
    CSurfacePool& pool = Pool();
    std::vector<void*>& kept = pool.kept[c];
    if (kept.empty()) return ::operator new((c + 1) * SURFACE_POOL_STEP);
    void* block = kept.back();
    kept.pop_back();
    if (!kept.empty()) __builtin_prefetch(kept.back(), 1);
    pool.keptBytes -= (c + 1) * SURFACE_POOL_STEP;
    return block;
}

void GiveSurfaceBlock(void* block, size_t bytes) {
    if (!block) return;
    size_t c = bytes == 0 ? 0 : (bytes - 1) / SURFACE_POOL_STEP;
    size_t classBytes = (c + 1) * SURFACE_POOL_STEP;
    CSurfacePool& pool = Pool();
    if (!SURFACE_POOL_ON || bytes > SURFACE_POOL_LARGEST || bytes == 0 ||
        pool.keptBytes + classBytes > SURFACE_POOL_KEPT_BYTES) {
        ::operator delete(block);
        return;
    }
    pool.kept[c].push_back(block);
    pool.keptBytes += classBytes;
}

namespace {

// Surfaces are made by the thousand in a few formats (a texture and the
// staging surface it is copied from): the layouts of the formats seen last
// are kept.
const CPixelLayout& LayoutOf(const DDPIXELFORMAT& format) {
    static thread_local CRecentValues<DDPIXELFORMAT, CPixelLayout, 4> kept;
    return kept.Get(
        format,
        [](const DDPIXELFORMAT& a, const DDPIXELFORMAT& b) {
            return std::memcmp(&a, &b, sizeof(a)) == 0;
        },
        [](const DDPIXELFORMAT& f) { return CPixelLayout::From(f); });
}

}  // namespace

int CSurface::PitchFor(int width, int bytesPerPixel) {
    // Rows are padded to 16 bytes so that inner loops may work in vectors.
    return (width * bytesPerPixel + 15) & ~15;
}

CSurface::CSurface(int w, int h, const DDPIXELFORMAT& f, const DDSCAPS2& c)
    : width(w), height(h), format(f), caps(c), magic(SURFACE_MAGIC) {
    int bytes = (caps.dwCaps & DDSCAPS_ZBUFFER) ? 4 : static_cast<int>(f.dwRGBBitCount + 7) / 8;
    if (bytes <= 0) bytes = 2;
    layout = LayoutOf(f);
    pitch = PitchFor(w, bytes);
    size_t size = static_cast<size_t>(pitch) * h;
    pixels = std::unique_ptr<uint8_t[], CPixelBlockDeleter>(
        static_cast<uint8_t*>(TakeSurfaceBlock(size)), CPixelBlockDeleter{size, nullptr});
    std::memset(pixels.get(), 0, size);
}

CSurface::CSurface(int w, int h, int p, const DDPIXELFORMAT& f, const CPixelLayout& l,
                   const DDSCAPS2& c, uint8_t* shared, std::shared_ptr<uint8_t[]> block)
    : width(w),
      height(h),
      pitch(p),
      format(f),
      layout(l),
      caps(c),
      pixels(shared, CPixelBlockDeleter{0, std::move(block)}),
      magic(SURFACE_MAGIC) {}

CSurface::~CSurface() {
    // Pending drawing may still target these pixels or read them as texels.
    Raster::FinishDrawing();
    magic = 0;
    if (dc) DestroySurfaceDC(reinterpret_cast<HDC>(dc));
    for (CSurface* s : attached) s->Release();
}

CSurface* CSurface::From(IDirectDrawSurface7* surface) {
    if (!surface) return nullptr;
    auto* s = static_cast<CSurface*>(surface);
    return s->magic == SURFACE_MAGIC ? s : nullptr;
}

HRESULT CSurface::QueryInterface(REFIID riid, void** object) {
    return AnswerQuery(riid, IID_IDirectDrawSurface7, object);
}

CSurface* CSurface::FindAttached(DWORD capsMask) const {
    for (CSurface* s : attached)
        if ((s->caps.dwCaps & capsMask) == capsMask) return s;
    return nullptr;
}

CSurface* CSurface::NextMipLevel() const {
    if (!(caps.dwCaps & DDSCAPS_MIPMAP)) return nullptr;
    return FindAttached(DDSCAPS_TEXTURE | DDSCAPS_MIPMAP);
}

HRESULT CSurface::AddAttachedSurface(LPDIRECTDRAWSURFACE7 other) {
    if (HRESULT hr = Fault("IDirectDrawSurface7::AddAttachedSurface"); hr != S_OK) return hr;
    CSurface* s = From(other);
    if (!s || s == this) return DDERR_INVALIDPARAMS;
    if (std::find(attached.begin(), attached.end(), s) != attached.end())
        return DDERR_SURFACEALREADYATTACHED;
    if (s->IsDepth() && (s->width != width || s->height != height))
        return DDERR_CANNOTATTACHSURFACE;
    // A new z-buffer replaces the one attached before.
    if (s->IsDepth()) {
        for (auto it = attached.begin(); it != attached.end(); ++it) {
            if ((*it)->IsDepth()) {
                (*it)->Release();
                attached.erase(it);
                break;
            }
        }
    }
    s->AddRef();
    attached.push_back(s);
    return DD_OK;
}

HRESULT CSurface::DeleteAttachedSurface(DWORD, LPDIRECTDRAWSURFACE7 other) {
    CSurface* s = From(other);
    auto it = std::find(attached.begin(), attached.end(), s);
    if (it == attached.end()) return DDERR_NOTFOUND;
    attached.erase(it);
    s->Release();
    return DD_OK;
}

HRESULT CSurface::GetAttachedSurface(LPDDSCAPS2 wanted, LPDIRECTDRAWSURFACE7* out) {
    if (out) *out = nullptr;
    if (HRESULT hr = Fault("IDirectDrawSurface7::GetAttachedSurface"); hr != S_OK) return hr;
    if (!wanted || !out) return DDERR_INVALIDPARAMS;
    for (CSurface* s : attached) {
        if ((s->caps.dwCaps & wanted->dwCaps) == wanted->dwCaps &&
            (s->caps.dwCaps2 & wanted->dwCaps2) == wanted->dwCaps2) {
            s->AddRef();
            *out = s;
            return DD_OK;
        }
    }
    return DDERR_NOTFOUND;
}

HRESULT CSurface::Flip(LPDIRECTDRAWSURFACE7 target, DWORD flags) {
    if (HRESULT hr = Fault("IDirectDrawSurface7::Flip"); hr != S_OK) return hr;
    Raster::FinishDrawing();  // the pixels as drawn so far
    if (!(caps.dwCaps & DDSCAPS_FRONTBUFFER) || !(caps.dwCaps & DDSCAPS_FLIP))
        return DDERR_NOTFLIPPABLE;
    CSurface* back = target ? From(target) : FindAttached(DDSCAPS_BACKBUFFER);
    if (!back || back->width != width || back->height != height || back->pitch != pitch)
        return DDERR_NOTFLIPPABLE;
    if (lockCount || back->lockCount || dc || back->dc) return DDERR_SURFACEBUSY;
    // A video copy goes with its pixels; one that agreed with them still does.
    bool frontAgreed = videoCopy && videoCopy->generation == generation;
    bool backAgreed = back->videoCopy && back->videoCopy->generation == back->generation;
    std::swap(pixels, back->pixels);
    std::swap(videoCopy, back->videoCopy);
    Touch();
    back->Touch();
    if (backAgreed) videoCopy->generation = generation;
    if (frontAgreed) back->videoCopy->generation = back->generation;
    FetchPixels();
    CFrame frame;
    frame.pixels = pixels.get();
    frame.width = width;
    frame.height = height;
    frame.pitch = pitch;
    frame.bitsPerPixel = static_cast<int>(format.dwRGBBitCount);
    frame.redMask = format.dwRBitMask;
    frame.greenMask = format.dwGBitMask;
    frame.blueMask = format.dwBBitMask;
    // A frame the GPU drew is shown from video memory when it can be.
    frame.shown = videoCopy && videoCopy->generation == generation && videoCopy->Show();
    PresentFrame(frame, (flags & DDFLIP_WAIT) != 0);
    return DD_OK;
}

HRESULT CSurface::Blt(LPRECT destination, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect,
                      DWORD flags, LPDDBLTFX fx) {
    if (HRESULT hr = Fault("IDirectDrawSurface7::Blt"); hr != S_OK) return hr;
    if (lockCount) return DDERR_SURFACEBUSY;
    RECT dst;
    if (!ResolveRect(destination, width, height, &dst)) return DDERR_INVALIDRECT;
    int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    // A fill of the whole surface needs nothing back from video memory.
    bool fills = fx && (flags & (DDBLT_COLORFILL | DDBLT_DEPTHFILL)) &&
                 (IsDepth() || !(flags & DDBLT_DEPTHFILL));
    if (videoCopy && fills && dw == width && dh == height) videoCopy->newer = false;
    FetchPixels();
    if (CSurface* from = From(source)) from->FetchPixels();

    if (flags & (DDBLT_COLORFILL | DDBLT_DEPTHFILL)) {
        if (!fx) return DDERR_INVALIDPARAMS;
        Touch();
        if (dw == 0 || dh == 0) return DD_OK;
        if (!IsDepth() && (flags & DDBLT_DEPTHFILL)) return DDERR_INVALIDPARAMS;
        // Fills go in order with any pending 3D drawing.
        Raster::CFill fill;
        fill.base = pixels.get();
        fill.pitch = pitch;
        fill.x0 = dst.left, fill.y0 = dst.top, fill.x1 = dst.right, fill.y1 = dst.bottom;
        if (IsDepth()) {
            DWORD bits = format.dwZBufferBitDepth;
            double maxValue = bits >= 32 ? 4294967295.0 : static_cast<double>((1ull << bits) - 1);
            DWORD raw = (flags & DDBLT_DEPTHFILL) ? fx->dwFillDepth : fx->dwFillColor;
            fill.isDepth = true;
            fill.depth = static_cast<float>(std::min(1.0, raw / maxValue));
        } else {
            fill.bytesPerPixel = layout.bytesPerPixel;
            fill.value = fx->dwFillColor;
        }
        Raster::Fill(fill);
        return DD_OK;
    }
    Raster::FinishDrawing();  // the pixels as drawn so far

    CSurface* src = From(source);
    if (!src) return DDERR_INVALIDPARAMS;
    if (src->lockCount) return DDERR_SURFACEBUSY;
    if (src->IsDepth() != IsDepth()) return DDERR_INVALIDPARAMS;
    RECT sr;
    if (!ResolveRect(sourceRect, src->width, src->height, &sr)) return DDERR_INVALIDRECT;
    int sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    Touch();
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return DD_OK;

    bool keyed = false;
    DDCOLORKEY key{};
    if (flags & DDBLT_KEYSRCOVERRIDE) {
        if (!fx) return DDERR_INVALIDPARAMS;
        keyed = true;
        key = fx->ddckSrcColorkey;
    } else if ((flags & DDBLT_KEYSRC) && src->hasSourceKey) {
        keyed = true;
        key = src->sourceKey;
    }

    // A blit within one surface reads from a copy.
    std::unique_ptr<uint8_t[]> copy;
    const uint8_t* srcPixels = src->pixels.get();
    if (src == this) {
        size_t size = static_cast<size_t>(pitch) * height;
        copy.reset(new uint8_t[size]);
        std::memcpy(copy.get(), pixels.get(), size);
        srcPixels = copy.get();
    }
    const CPixelLayout& sl = src->layout;
    int sbpp = src->IsDepth() ? 4 : sl.bytesPerPixel;
    int dbpp = IsDepth() ? 4 : layout.bytesPerPixel;
    bool sameFormat =
        IsDepth() || (sbpp == dbpp && sl.masks[0] == layout.masks[0] &&
                      sl.masks[1] == layout.masks[1] && sl.masks[2] == layout.masks[2]);
    if (sameFormat && !keyed && sw == dw && sh == dh) {
        // Whole rows of equal pitch are one block.
        if (dw == width && sw == src->width && pitch == src->pitch) {
            std::memcpy(pixels.get() + static_cast<size_t>(dst.top) * pitch,
                        srcPixels + static_cast<size_t>(sr.top) * pitch,
                        static_cast<size_t>(dh) * pitch);
            return DD_OK;
        }
        for (int y = 0; y < dh; ++y)
            std::memcpy(pixels.get() + static_cast<size_t>(dst.top + y) * pitch + dst.left * dbpp,
                        srcPixels + static_cast<size_t>(sr.top + y) * src->pitch + sr.left * sbpp,
                        static_cast<size_t>(dw) * dbpp);
        return DD_OK;
    }
    for (int y = 0; y < dh; ++y) {
        int sy = sr.top + static_cast<int>(static_cast<int64_t>(y) * sh / dh);
        const uint8_t* srow = srcPixels + static_cast<size_t>(sy) * src->pitch;
        uint8_t* drow = pixels.get() + static_cast<size_t>(dst.top + y) * pitch;
        for (int x = 0; x < dw; ++x) {
            int sx = sr.left + static_cast<int>(static_cast<int64_t>(x) * sw / dw);
            uint32_t value = sl.Read(srow + sx * sbpp);
            if (IsDepth()) value = *reinterpret_cast<const uint32_t*>(srow + sx * 4);
            if (keyed && value >= key.dwColorSpaceLowValue && value <= key.dwColorSpaceHighValue)
                continue;
            uint8_t* d = drow + (dst.left + x) * dbpp;
            if (IsDepth())
                std::memcpy(d, &value, 4);
            else
                layout.Write(d, sameFormat ? value : layout.FromRgb(sl.ToRgb(value)));
        }
    }
    return DD_OK;
}

HRESULT CSurface::GetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (!key || !(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
    if (!hasSourceKey) return DDERR_NOTFOUND;
    *key = sourceKey;
    return DD_OK;
}

HRESULT CSurface::SetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (!(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
    hasSourceKey = key != nullptr;
    if (key) sourceKey = *key;
    return DD_OK;
}

HRESULT CSurface::GetDC(HDC* out) {
    if (out) *out = nullptr;
    if (HRESULT hr = Fault("IDirectDrawSurface7::GetDC"); hr != S_OK) return hr;
    Raster::FinishDrawing();  // the pixels as drawn so far
    if (!out) return DDERR_INVALIDPARAMS;
    if (dc) return DDERR_DCALREADYCREATED;
    if (IsDepth() || lockCount) return DDERR_CANTCREATEDC;
    FetchPixels();
    HDC handle = CreateSurfaceDC(this);
    if (!handle) return DDERR_CANTCREATEDC;
    dc = reinterpret_cast<CDeviceContext*>(handle);
    Touch();
    *out = handle;
    return DD_OK;
}

HRESULT CSurface::ReleaseDC(HDC handle) {
    if (!dc || reinterpret_cast<CDeviceContext*>(handle) != dc) return DDERR_NODC;
    DestroySurfaceDC(handle);
    dc = nullptr;
    Touch();
    return DD_OK;
}

HRESULT CSurface::GetPixelFormat(LPDDPIXELFORMAT out) {
    if (HRESULT hr = Fault("IDirectDrawSurface7::GetPixelFormat"); hr != S_OK) return hr;
    if (!out) return DDERR_INVALIDPARAMS;
    *out = format;
    return DD_OK;
}

HRESULT CSurface::GetSurfaceDesc(LPDDSURFACEDESC2 desc) {
    if (!desc) return DDERR_INVALIDPARAMS;
    DWORD size = desc->dwSize;
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = size ? size : sizeof(DDSURFACEDESC2);
    desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = static_cast<DWORD>(width);
    desc->dwHeight = static_cast<DWORD>(height);
    desc->lPitch = pitch;
    desc->ddpfPixelFormat = format;
    desc->ddsCaps = caps;
    desc->dwTextureStage = textureStage;
    if (hasSourceKey) {
        desc->dwFlags |= DDSD_CKSRCBLT;
        desc->ddckCKSrcBlt = sourceKey;
    }
    if (caps.dwCaps & DDSCAPS_MIPMAP) {
        desc->dwFlags |= DDSD_MIPMAPCOUNT;
        desc->dwMipMapCount = mipCount;
    }
    if (caps.dwCaps & DDSCAPS_TEXTURE) desc->dwFlags |= DDSD_TEXTURESTAGE;
    return DD_OK;
}

HRESULT CSurface::IsLost() {
    return DD_OK;
}

HRESULT CSurface::Restore() {
    return DD_OK;
}

HRESULT CSurface::Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD, HANDLE) {
    if (HRESULT hr = Fault("IDirectDrawSurface7::Lock"); hr != S_OK) return hr;
    Raster::FinishDrawing();  // the pixels as drawn so far
    if (!desc) return DDERR_INVALIDPARAMS;
    RECT area;
    if (!ResolveRect(rect, width, height, &area)) return DDERR_INVALIDRECT;
    if (dc) return DDERR_SURFACEBUSY;
    FetchPixels();
    GetSurfaceDesc(desc);
    desc->dwFlags |= DDSD_LPSURFACE;
    int bpp = IsDepth() ? 4 : layout.bytesPerPixel;
    desc->lpSurface = pixels.get() + static_cast<size_t>(area.top) * pitch + area.left * bpp;
    ++lockCount;
    return DD_OK;
}

HRESULT CSurface::Unlock(LPRECT) {
    if (!lockCount) return DDERR_NOTLOCKED;
    --lockCount;
    Touch();
    return DD_OK;
}

}  // namespace Platform

HRESULT DirectDrawCreateEx(GUID*, void** directDraw, REFIID iid, IUnknown* outer) {
    if (directDraw) *directDraw = nullptr;
    HRESULT result = E_FAIL;
    if (Platform::CheckFault("DirectDrawCreateEx", &result)) return result;
    if (!directDraw || outer) return DDERR_INVALIDPARAMS;
    if (iid != IID_IDirectDraw7) return E_NOINTERFACE;
    *directDraw = static_cast<IDirectDraw7*>(new Platform::CDirectDraw());
    return DD_OK;
}
