// Norvik's DirectDraw 7 declarations: the display object, surfaces, flipping
// chains, blits, locks and surface device contexts.
#pragma once

#include "platform/com.h"
#include "platform/win32.h"

struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwZBufferBitDepth;
    };
    union {
        DWORD dwRBitMask;
        DWORD dwStencilBitDepth;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwZBitMask;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwStencilBitMask;
    };
    DWORD dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32);
using LPDDPIXELFORMAT = DDPIXELFORMAT*;

#define DDPF_ALPHAPIXELS 0x00000001
#define DDPF_FOURCC 0x00000004
#define DDPF_RGB 0x00000040
#define DDPF_ZBUFFER 0x00000400
#define DDPF_STENCILBUFFER 0x00004000

struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};
static_assert(sizeof(DDCOLORKEY) == 8);

struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};
static_assert(sizeof(DDSCAPS2) == 16);
using LPDDSCAPS2 = DDSCAPS2*;

// 124 bytes, as every caller's dwSize says; packed to 4 so that the surface
// pointer fits the layout on 64-bit hosts as well.
#pragma pack(push, 4)
struct DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    union {
        LONG lPitch;
        DWORD dwLinearSize;
    };
    union {
        DWORD dwBackBufferCount;
        DWORD dwDepth;
    };
    union {
        DWORD dwMipMapCount;
        DWORD dwRefreshRate;
    };
    DWORD dwAlphaBitDepth;
    LPVOID lpSurface;  // set by Lock
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
};
#pragma pack(pop)
static_assert(sizeof(DDSURFACEDESC2) == 124);
using LPDDSURFACEDESC2 = DDSURFACEDESC2*;

// Surface description flags: which fields of DDSURFACEDESC2 are valid.
#define DDSD_CAPS 0x00000001
#define DDSD_HEIGHT 0x00000002
#define DDSD_WIDTH 0x00000004
#define DDSD_PITCH 0x00000008
#define DDSD_BACKBUFFERCOUNT 0x00000020
#define DDSD_ZBUFFERBITDEPTH 0x00000040
#define DDSD_ALPHABITDEPTH 0x00000080
#define DDSD_LPSURFACE 0x00000800
#define DDSD_PIXELFORMAT 0x00001000
#define DDSD_CKDESTOVERLAY 0x00002000
#define DDSD_CKDESTBLT 0x00004000
#define DDSD_CKSRCOVERLAY 0x00008000
#define DDSD_CKSRCBLT 0x00010000
#define DDSD_MIPMAPCOUNT 0x00020000
#define DDSD_REFRESHRATE 0x00040000
#define DDSD_LINEARSIZE 0x00080000
#define DDSD_TEXTURESTAGE 0x00100000
#define DDSD_ALL 0x001ff9ee

// Surface capabilities (dwCaps).
#define DDSCAPS_ALPHA 0x00000002
#define DDSCAPS_BACKBUFFER 0x00000004
#define DDSCAPS_COMPLEX 0x00000008
#define DDSCAPS_FLIP 0x00000010
#define DDSCAPS_FRONTBUFFER 0x00000020
#define DDSCAPS_OFFSCREENPLAIN 0x00000040
#define DDSCAPS_PRIMARYSURFACE 0x00000200
#define DDSCAPS_SYSTEMMEMORY 0x00000800
#define DDSCAPS_TEXTURE 0x00001000
#define DDSCAPS_3DDEVICE 0x00002000
#define DDSCAPS_VIDEOMEMORY 0x00004000
#define DDSCAPS_VISIBLE 0x00008000
#define DDSCAPS_WRITEONLY 0x00010000
#define DDSCAPS_ZBUFFER 0x00020000
#define DDSCAPS_OWNDC 0x00040000
#define DDSCAPS_MIPMAP 0x00400000
#define DDSCAPS_LOCALVIDMEM 0x10000000
// Second capabilities (dwCaps2).
#define DDSCAPS2_TEXTUREMANAGE 0x00000010
#define DDSCAPS2_MIPMAPSUBLEVEL 0x00010000

// Cooperative levels.
#define DDSCL_FULLSCREEN 0x00000001
#define DDSCL_ALLOWREBOOT 0x00000002
#define DDSCL_NOWINDOWCHANGES 0x00000004
#define DDSCL_NORMAL 0x00000008
#define DDSCL_EXCLUSIVE 0x00000010

// Blits.
#define DDBLT_COLORFILL 0x00000400
#define DDBLT_DDFX 0x00000800
#define DDBLT_KEYSRC 0x00008000
#define DDBLT_KEYSRCOVERRIDE 0x00010000
#define DDBLT_WAIT 0x01000000
#define DDBLT_DEPTHFILL 0x02000000

struct DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwFillColor;  // pixel value in the destination's format
    DWORD dwFillDepth;
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;  // used with DDBLT_KEYSRCOVERRIDE
};
using LPDDBLTFX = DDBLTFX*;

#define DDFLIP_WAIT 0x00000001

#define DDLOCK_SURFACEMEMORYPTR 0x00000000
#define DDLOCK_WAIT 0x00000001
#define DDLOCK_READONLY 0x00000010
#define DDLOCK_WRITEONLY 0x00000020
#define DDLOCK_NOSYSLOCK 0x00000800

#define DDCKEY_SRCBLT 0x00000008

#define DDENUMRET_CANCEL 0
#define DDENUMRET_OK 1

// Result codes.
#define NORVIK_DDHRESULT(code) static_cast<HRESULT>(0x88760000u | (code))
#define DD_OK S_OK
#define DDERR_GENERIC E_FAIL
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_INCOMPATIBLEPRIMARY NORVIK_DDHRESULT(95)
#define DDERR_INVALIDCAPS NORVIK_DDHRESULT(100)
#define DDERR_CANNOTATTACHSURFACE NORVIK_DDHRESULT(110)
#define DDERR_INVALIDOBJECT NORVIK_DDHRESULT(130)
#define DDERR_INVALIDPIXELFORMAT NORVIK_DDHRESULT(145)
#define DDERR_INVALIDRECT NORVIK_DDHRESULT(150)
#define DDERR_NOALPHAHW NORVIK_DDHRESULT(180)
#define DDERR_NOCOOPERATIVELEVELSET NORVIK_DDHRESULT(212)
#define DDERR_NODIRECTDRAWHW NORVIK_DDHRESULT(222)
#define DDERR_NOEMULATION NORVIK_DDHRESULT(223)
#define DDERR_NOEXCLUSIVEMODE NORVIK_DDHRESULT(225)
#define DDERR_NOFLIPHW NORVIK_DDHRESULT(230)
#define DDERR_NOTFOUND NORVIK_DDHRESULT(255)
#define DDERR_NOZBUFFERHW NORVIK_DDHRESULT(280)
#define DDERR_OUTOFVIDEOMEMORY NORVIK_DDHRESULT(380)
#define DDERR_SURFACEALREADYATTACHED NORVIK_DDHRESULT(410)
#define DDERR_SURFACEBUSY NORVIK_DDHRESULT(430)
#define DDERR_SURFACELOST NORVIK_DDHRESULT(450)
#define DDERR_PRIMARYSURFACEALREADYEXISTS NORVIK_DDHRESULT(564)
#define DDERR_NOTFLIPPABLE NORVIK_DDHRESULT(582)
#define DDERR_NOTLOCKED NORVIK_DDHRESULT(584)
#define DDERR_CANTCREATEDC NORVIK_DDHRESULT(589)
#define DDERR_NODC NORVIK_DDHRESULT(586)
#define DDERR_DCALREADYCREATED NORVIK_DDHRESULT(620)

inline constexpr GUID IID_IDirectDraw7{0x4e56fa01, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x07}};
inline constexpr GUID IID_IDirectDrawSurface7{
    0x4e56fa01, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x07}};

struct IDirectDrawSurface7;
using LPDIRECTDRAWSURFACE7 = IDirectDrawSurface7*;

struct IDirectDraw7 : IUnknown {
    virtual HRESULT CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface,
                                  IUnknown* outer) = 0;
    virtual HRESULT GetDisplayMode(LPDDSURFACEDESC2 desc) = 0;
    virtual HRESULT RestoreDisplayMode() = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                                   DWORD flags) = 0;

protected:
    ~IDirectDraw7() = default;
};
using LPDIRECTDRAW7 = IDirectDraw7*;

struct IDirectDrawSurface7 : IUnknown {
    // The attached surface takes a reference to `attached`.
    virtual HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 attached) = 0;
    virtual HRESULT Blt(LPRECT destination, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect,
                        DWORD flags, LPDDBLTFX fx) = 0;
    virtual HRESULT DeleteAttachedSurface(DWORD flags, LPDIRECTDRAWSURFACE7 attached) = 0;
    virtual HRESULT Flip(LPDIRECTDRAWSURFACE7 target, DWORD flags) = 0;
    // Finds the attached surface with all the given caps and adds a reference.
    virtual HRESULT GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* attached) = 0;
    virtual HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
    virtual HRESULT GetDC(HDC* dc) = 0;
    virtual HRESULT GetPixelFormat(LPDDPIXELFORMAT format) = 0;
    virtual HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) = 0;
    virtual HRESULT IsLost() = 0;
    virtual HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) = 0;
    virtual HRESULT ReleaseDC(HDC dc) = 0;
    virtual HRESULT Restore() = 0;
    virtual HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
    virtual HRESULT Unlock(LPRECT rect) = 0;

protected:
    ~IDirectDrawSurface7() = default;
};

HRESULT DirectDrawCreateEx(GUID* driver, void** directDraw, REFIID iid, IUnknown* outer);

namespace Platform {
// 16-bit display modes use 5-6-5 unless this is set (tests of 5-5-5 output).
void UseRgb555ForSixteenBit(bool on);
// Lets the next `passes` calls of a DirectDraw method succeed before an
// injected fault applies to it, for failures of a later call of the same
// method ("IDirectDrawSurface7::GetDC"). 0 removes the delay.
void DelayFault(const char* call, int passes);
}  // namespace Platform
