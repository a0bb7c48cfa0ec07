// Norvik's Direct3D 7 declarations: the Direct3D object, the software
// devices, transforms, render and texture-stage states, primitives, materials
// and lights.
#pragma once

#include "platform/com.h"
#include "platform/ddraw.h"
#include "platform/win32.h"

using D3DVALUE = float;
using D3DCOLOR = DWORD;  // ARGB

struct D3DPRIMCAPS {
    DWORD dwSize;
    DWORD dwMiscCaps;
    DWORD dwRasterCaps;
    DWORD dwZCmpCaps;
    DWORD dwSrcBlendCaps;
    DWORD dwDestBlendCaps;
    DWORD dwAlphaCmpCaps;
    DWORD dwShadeCaps;
    DWORD dwTextureCaps;
    DWORD dwTextureFilterCaps;
    DWORD dwTextureBlendCaps;
    DWORD dwTextureAddressCaps;
    DWORD dwStippleWidth;
    DWORD dwStippleHeight;
};

struct D3DDEVICEDESC7 {
    DWORD dwDevCaps;
    D3DPRIMCAPS dpcLineCaps;
    D3DPRIMCAPS dpcTriCaps;
    DWORD dwDeviceRenderBitDepth;
    DWORD dwDeviceZBufferBitDepth;
    DWORD dwMinTextureWidth;
    DWORD dwMinTextureHeight;
    DWORD dwMaxTextureWidth;
    DWORD dwMaxTextureHeight;
    DWORD dwMaxTextureRepeat;
    DWORD dwMaxTextureAspectRatio;
    DWORD dwMaxAnisotropy;
    float dvGuardBandLeft;
    float dvGuardBandTop;
    float dvGuardBandRight;
    float dvGuardBandBottom;
    float dvExtentsAdjust;
    DWORD dwStencilCaps;
    DWORD dwFVFCaps;
    DWORD dwTextureOpCaps;
    WORD wMaxTextureBlendStages;
    WORD wMaxSimultaneousTextures;
    DWORD dwMaxActiveLights;
    float dvMaxVertexW;
    GUID deviceGUID;
    WORD wMaxUserClipPlanes;
    WORD wMaxVertexBlendMatrices;
    DWORD dwVertexProcessingCaps;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwReserved3;
    DWORD dwReserved4;
};

static_assert(sizeof(D3DPRIMCAPS) == 56);
using LPD3DDEVICEDESC7 = D3DDEVICEDESC7*;

struct D3DVECTOR {
    D3DVALUE x, y, z;
};

struct D3DCOLORVALUE {
    D3DVALUE r, g, b, a;
};

struct D3DMATRIX {
    D3DVALUE _11, _12, _13, _14;
    D3DVALUE _21, _22, _23, _24;
    D3DVALUE _31, _32, _33, _34;
    D3DVALUE _41, _42, _43, _44;
};
static_assert(sizeof(D3DMATRIX) == 64);
using LPD3DMATRIX = D3DMATRIX*;

struct D3DVIEWPORT7 {
    DWORD dwX;
    DWORD dwY;
    DWORD dwWidth;
    DWORD dwHeight;
    D3DVALUE dvMinZ;
    D3DVALUE dvMaxZ;
};
using LPD3DVIEWPORT7 = D3DVIEWPORT7*;

struct D3DMATERIAL7 {
    D3DCOLORVALUE diffuse;
    D3DCOLORVALUE ambient;
    D3DCOLORVALUE specular;
    D3DCOLORVALUE emissive;
    D3DVALUE power;
};
static_assert(sizeof(D3DMATERIAL7) == 68);
using LPD3DMATERIAL7 = D3DMATERIAL7*;

enum D3DLIGHTTYPE : DWORD {
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3,
};

struct D3DLIGHT7 {
    D3DLIGHTTYPE dltType;
    D3DCOLORVALUE dcvDiffuse;
    D3DCOLORVALUE dcvSpecular;
    D3DCOLORVALUE dcvAmbient;
    D3DVECTOR dvPosition;
    D3DVECTOR dvDirection;
    D3DVALUE dvRange;
    D3DVALUE dvFalloff;
    D3DVALUE dvAttenuation0;
    D3DVALUE dvAttenuation1;
    D3DVALUE dvAttenuation2;
    D3DVALUE dvTheta;
    D3DVALUE dvPhi;
};
static_assert(sizeof(D3DLIGHT7) == 104);
using LPD3DLIGHT7 = D3DLIGHT7*;

struct D3DRECT {
    LONG x1, y1, x2, y2;
};
using LPD3DRECT = D3DRECT*;

// Device identifiers.
inline constexpr GUID IID_IDirect3D7{0x4e56fa02, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x07}};
inline constexpr GUID IID_IDirect3DDevice7{
    0x4e56fa02, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x07}};
inline constexpr GUID IID_IDirect3DRGBDevice{
    0x4e56fa02, 0x0010, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID IID_IDirect3DRefDevice{
    0x4e56fa02, 0x0011, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr GUID IID_IDirect3DHALDevice{
    0x4e56fa02, 0x0012, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
inline constexpr GUID IID_IDirect3DTnLHalDevice{
    0x4e56fa02, 0x0013, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};

// Flexible vertex format bits; core/vertex.h declares the same values under
// the same guard.
#ifndef NORVIK_D3DFVF_DEFINED
#define NORVIK_D3DFVF_DEFINED
constexpr uint32_t D3DFVF_XYZ = 0x002;
constexpr uint32_t D3DFVF_XYZRHW = 0x004;
constexpr uint32_t D3DFVF_RESERVED1 = 0x020;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_SPECULAR = 0x080;
constexpr uint32_t D3DFVF_TEX2 = 0x200;
#endif
#define D3DFVF_POSITION_MASK 0x00E
#define D3DFVF_NORMAL 0x010
#define D3DFVF_TEXCOUNT_MASK 0xF00
#define D3DFVF_TEXCOUNT_SHIFT 8
#define D3DFVF_TEX0 0x000
#define D3DFVF_TEX1 0x100

// Primitive types.
#define D3DPT_POINTLIST 1
#define D3DPT_LINELIST 2
#define D3DPT_LINESTRIP 3
#define D3DPT_TRIANGLELIST 4
#define D3DPT_TRIANGLESTRIP 5
#define D3DPT_TRIANGLEFAN 6

// Transform states.
#define D3DTRANSFORMSTATE_WORLD 1
#define D3DTRANSFORMSTATE_VIEW 2
#define D3DTRANSFORMSTATE_PROJECTION 3

// Render states and their values.
#define D3DRENDERSTATE_ANTIALIAS 2
#define D3DRENDERSTATE_TEXTUREPERSPECTIVE 4
#define D3DRENDERSTATE_ZENABLE 7
#define D3DRENDERSTATE_FILLMODE 8
#define D3DRENDERSTATE_SHADEMODE 9
#define D3DRENDERSTATE_ZWRITEENABLE 14
#define D3DRENDERSTATE_ALPHATESTENABLE 15
#define D3DRENDERSTATE_LASTPIXEL 16
#define D3DRENDERSTATE_SRCBLEND 19
#define D3DRENDERSTATE_DESTBLEND 20
#define D3DRENDERSTATE_CULLMODE 22
#define D3DRENDERSTATE_ZFUNC 23
#define D3DRENDERSTATE_ALPHAREF 24
#define D3DRENDERSTATE_ALPHAFUNC 25
#define D3DRENDERSTATE_DITHERENABLE 26
#define D3DRENDERSTATE_ALPHABLENDENABLE 27
#define D3DRENDERSTATE_FOGENABLE 28
#define D3DRENDERSTATE_SPECULARENABLE 29
#define D3DRENDERSTATE_COLORKEYENABLE 41
#define D3DRENDERSTATE_STENCILENABLE 52
#define D3DRENDERSTATE_TEXTUREFACTOR 60
#define D3DRENDERSTATE_CLIPPING 136
#define D3DRENDERSTATE_LIGHTING 137
#define D3DRENDERSTATE_AMBIENT 139
#define D3DRENDERSTATE_COLORVERTEX 141
#define D3DRENDERSTATE_NORMALIZENORMALS 143
#define NORVIK_RENDERSTATE_COUNT 256  // states 0 ... 255 are accepted

#define D3DZB_FALSE 0
#define D3DZB_TRUE 1
#define D3DFILL_POINT 1
#define D3DFILL_WIREFRAME 2
#define D3DFILL_SOLID 3
#define D3DSHADE_FLAT 1
#define D3DSHADE_GOURAUD 2
#define D3DCULL_NONE 1
#define D3DCULL_CW 2
#define D3DCULL_CCW 3
#define D3DCMP_NEVER 1
#define D3DCMP_LESS 2
#define D3DCMP_EQUAL 3
#define D3DCMP_LESSEQUAL 4
#define D3DCMP_GREATER 5
#define D3DCMP_NOTEQUAL 6
#define D3DCMP_GREATEREQUAL 7
#define D3DCMP_ALWAYS 8

// Texture stage states and their values.
#define D3DTSS_COLOROP 1
#define D3DTSS_COLORARG1 2
#define D3DTSS_COLORARG2 3
#define D3DTSS_ALPHAOP 4
#define D3DTSS_ALPHAARG1 5
#define D3DTSS_ALPHAARG2 6
#define D3DTSS_TEXCOORDINDEX 11
#define D3DTSS_ADDRESS 12
#define D3DTSS_ADDRESSU 13
#define D3DTSS_ADDRESSV 14
#define D3DTSS_BORDERCOLOR 15
#define D3DTSS_MAGFILTER 16
#define D3DTSS_MINFILTER 17
#define D3DTSS_MIPFILTER 18
#define D3DTSS_MIPMAPLODBIAS 19
#define D3DTSS_MAXMIPLEVEL 20
#define D3DTSS_MAXANISOTROPY 21
#define NORVIK_TSS_COUNT 32  // types 0 ... 31 are accepted
#define NORVIK_STAGE_COUNT 8

#define D3DTA_SELECTMASK 0x0000000f
#define D3DTA_DIFFUSE 0
#define D3DTA_CURRENT 1
#define D3DTA_TEXTURE 2
#define D3DTA_TFACTOR 3
#define D3DTA_SPECULAR 4
#define D3DTA_COMPLEMENT 0x10
#define D3DTA_ALPHAREPLICATE 0x20

#define D3DTOP_DISABLE 1
#define D3DTOP_SELECTARG1 2
#define D3DTOP_SELECTARG2 3
#define D3DTOP_MODULATE 4
#define D3DTOP_MODULATE2X 5
#define D3DTOP_MODULATE4X 6
#define D3DTOP_ADD 7

#define D3DTADDRESS_WRAP 1
#define D3DTADDRESS_MIRROR 2
#define D3DTADDRESS_CLAMP 3
#define D3DTADDRESS_BORDER 4

#define D3DTFG_POINT 1
#define D3DTFG_LINEAR 2
#define D3DTFG_FLATCUBIC 3
#define D3DTFG_GAUSSIANCUBIC 4
#define D3DTFG_ANISOTROPIC 5
#define D3DTFN_POINT 1
#define D3DTFN_LINEAR 2
#define D3DTFN_ANISOTROPIC 3
#define D3DTFP_NONE 1
#define D3DTFP_POINT 2
#define D3DTFP_LINEAR 3

// Clear flags.
#define D3DCLEAR_TARGET 0x00000001
#define D3DCLEAR_ZBUFFER 0x00000002
#define D3DCLEAR_STENCIL 0x00000004

// Capability bits.
#define D3DDEVCAPS_FLOATTLVERTEX 0x00000001
#define D3DDEVCAPS_EXECUTESYSTEMMEMORY 0x00000010
#define D3DDEVCAPS_TLVERTEXSYSTEMMEMORY 0x00000040
#define D3DDEVCAPS_TEXTURESYSTEMMEMORY 0x00000100
#define D3DDEVCAPS_DRAWPRIMTLVERTEX 0x00000400
#define D3DDEVCAPS_HWTRANSFORMANDLIGHT 0x00010000
#define D3DDEVCAPS_HWRASTERIZATION 0x00080000

#define D3DPTFILTERCAPS_NEAREST 0x00000001
#define D3DPTFILTERCAPS_LINEAR 0x00000002
#define D3DPTFILTERCAPS_MIPNEAREST 0x00000004
#define D3DPTFILTERCAPS_MIPLINEAR 0x00000008
#define D3DPTFILTERCAPS_LINEARMIPNEAREST 0x00000010
#define D3DPTFILTERCAPS_LINEARMIPLINEAR 0x00000020
#define D3DPTFILTERCAPS_MINFPOINT 0x00000100
#define D3DPTFILTERCAPS_MINFLINEAR 0x00000200
#define D3DPTFILTERCAPS_MIPFPOINT 0x00010000
#define D3DPTFILTERCAPS_MAGFPOINT 0x01000000
#define D3DPTFILTERCAPS_MAGFLINEAR 0x02000000

#define D3DPCMPCAPS_NEVER 0x00000001
#define D3DPCMPCAPS_LESS 0x00000002
#define D3DPCMPCAPS_LESSEQUAL 0x00000008
#define D3DPCMPCAPS_ALWAYS 0x00000080

#define D3DPTADDRESSCAPS_WRAP 0x00000001
#define D3DPTADDRESSCAPS_CLAMP 0x00000004

#define D3DENUMRET_CANCEL DDENUMRET_CANCEL
#define D3DENUMRET_OK DDENUMRET_OK

// Result codes.
#define D3D_OK DD_OK
#define D3DERR_INVALID_DEVICE NORVIK_DDHRESULT(705)
#define D3DERR_INITFAILED NORVIK_DDHRESULT(706)
#define D3DERR_SCENE_IN_SCENE NORVIK_DDHRESULT(744)
#define D3DERR_SCENE_NOT_IN_SCENE NORVIK_DDHRESULT(745)
#define D3DERR_INVALIDVERTEXFORMAT NORVIK_DDHRESULT(2064)
#define D3DERR_INVALIDPRIMITIVETYPE NORVIK_DDHRESULT(2065)
#define D3DERR_VERTEXBUFFERLOCKED NORVIK_DDHRESULT(2072)
#define D3DERR_INVALIDCALL E_INVALIDARG

using LPD3DENUMDEVICESCALLBACK7 = HRESULT (*)(LPSTR description, LPSTR name, LPD3DDEVICEDESC7 desc,
                                              LPVOID context);
using LPD3DENUMPIXELFORMATSCALLBACK = HRESULT (*)(LPDDPIXELFORMAT format, LPVOID context);

struct IDirect3DDevice7;
using LPDIRECT3DDEVICE7 = IDirect3DDevice7*;

struct IDirect3D7 : IUnknown {
    virtual HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, LPVOID context) = 0;
    // The device renders into `target`, with the z-buffer attached to it.
    virtual HRESULT CreateDevice(REFCLSID device, LPDIRECTDRAWSURFACE7 target,
                                 LPDIRECT3DDEVICE7* created) = 0;
    virtual HRESULT EnumZBufferFormats(REFCLSID device, LPD3DENUMPIXELFORMATSCALLBACK callback,
                                       LPVOID context) = 0;
    virtual HRESULT EvictManagedTextures() = 0;

protected:
    ~IDirect3D7() = default;
};
using LPDIRECT3D7 = IDirect3D7*;

struct IDirect3DDevice7 : IUnknown {
    virtual HRESULT GetCaps(LPD3DDEVICEDESC7 desc) = 0;
    virtual HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT GetDirect3D(LPDIRECT3D7* direct3D) = 0;
    virtual HRESULT Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR colour, D3DVALUE z,
                          DWORD stencil) = 0;
    virtual HRESULT SetTransform(DWORD state, LPD3DMATRIX matrix) = 0;
    virtual HRESULT GetTransform(DWORD state, LPD3DMATRIX matrix) = 0;
    virtual HRESULT SetViewport(LPD3DVIEWPORT7 viewport) = 0;
    virtual HRESULT GetViewport(LPD3DVIEWPORT7 viewport) = 0;
    virtual HRESULT SetMaterial(LPD3DMATERIAL7 material) = 0;
    virtual HRESULT GetMaterial(LPD3DMATERIAL7 material) = 0;
    virtual HRESULT SetLight(DWORD index, LPD3DLIGHT7 light) = 0;
    virtual HRESULT GetLight(DWORD index, LPD3DLIGHT7 light) = 0;
    virtual HRESULT SetRenderState(DWORD state, DWORD value) = 0;
    virtual HRESULT GetRenderState(DWORD state, LPDWORD value) = 0;
    virtual HRESULT DrawPrimitive(DWORD primitiveType, DWORD vertexFormat, LPVOID vertices,
                                  DWORD vertexCount, DWORD flags) = 0;
    virtual HRESULT DrawIndexedPrimitive(DWORD primitiveType, DWORD vertexFormat, LPVOID vertices,
                                         DWORD vertexCount, WORD* indices, DWORD indexCount,
                                         DWORD flags) = 0;
    // Adds a reference to the returned surface.
    virtual HRESULT GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* texture) = 0;
    virtual HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, DWORD type, LPDWORD value) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) = 0;
    // Copies `source` (every mip level) into `destination`; null point and
    // rect mean the whole surface at the origin.
    virtual HRESULT Load(LPDIRECTDRAWSURFACE7 destination, LPPOINT destPoint,
                         LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;

protected:
    ~IDirect3DDevice7() = default;
};

namespace Platform {
// Offers the hardware devices (drawing with OpenGL) even where the OpenGL
// renderer is a software one, for tests of the device choice; as without
// this, they are not offered when no OpenGL context can be made.
void OfferHardwareDevices(bool hal, bool tnlHal);
// Replaces the z-buffer formats EnumZBufferFormats reports (in this order);
// an empty list restores the default formats (16/0, 24/8, 32/0).
void SetZBufferFormats(const DDPIXELFORMAT* formats, int count);
// What a device of this platform has drawn since it was made (benchmarks).
struct CDeviceStats {
    uint64_t triangles = 0;  // after culling
    uint64_t fragments = 0;  // pixels rasterized
    uint64_t pixels = 0;     // that passed the depth test
};
bool GetDeviceStats(IDirect3DDevice7* device, CDeviceStats* stats);
}  // namespace Platform
