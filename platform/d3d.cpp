// Direct3D 7: the Direct3D object, which offers the software devices and,
// where OpenGL allows, the hardware ones (gl_device), and the software
// device that keeps the states and turns each draw call into a raster
// config.
#include "platform/d3d.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d_calls.h"
#include "platform/gl_context.h"
#include "platform/gl_device.h"
#include "platform/raster/pipeline.h"
#include "platform/raster/raster.h"
#include "platform/surface.h"
#include "platform/testing.h"

namespace Platform {
namespace {

bool offerHal = false;
bool offerTnlHal = false;
std::vector<DDPIXELFORMAT> zFormats;

HRESULT Fault(const char* call) {
    HRESULT result = E_FAIL;
    return CheckFault(call, &result) ? result : S_OK;
}

std::vector<DDPIXELFORMAT> ZBufferFormats() {
    if (!zFormats.empty()) return zFormats;
    return {MakeZFormat(16, 0), MakeZFormat(24, 8), MakeZFormat(32, 0)};
}

D3DDEVICEDESC7 Describe(const GUID& id) {
    D3DDEVICEDESC7 d{};
    d.dwDevCaps = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_EXECUTESYSTEMMEMORY |
                  D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY |
                  D3DDEVCAPS_DRAWPRIMTLVERTEX;
    if (id == IID_IDirect3DHALDevice || id == IID_IDirect3DTnLHalDevice)
        d.dwDevCaps |= D3DDEVCAPS_HWRASTERIZATION;
    if (id == IID_IDirect3DTnLHalDevice) d.dwDevCaps |= D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    for (D3DPRIMCAPS* caps : {&d.dpcLineCaps, &d.dpcTriCaps}) {
        caps->dwSize = sizeof(D3DPRIMCAPS);
        caps->dwZCmpCaps = 0xFF;
        caps->dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR |
                                    D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_LINEARMIPNEAREST |
                                    D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                    D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MAGFPOINT |
                                    D3DPTFILTERCAPS_MAGFLINEAR;
        caps->dwTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_CLAMP;
    }
    d.dwDeviceRenderBitDepth = 0x400 | 0x100;  // 16 and 32 bits
    d.dwDeviceZBufferBitDepth = 0x400 | 0x200 | 0x100;
    d.dwMinTextureWidth = d.dwMinTextureHeight = 1;
    d.dwMaxTextureWidth = d.dwMaxTextureHeight = Platform::TEXTURE_MAX_SIDE;
    d.dwMaxTextureRepeat = 32768;
    d.dwMaxTextureAspectRatio = Platform::TEXTURE_MAX_SIDE;
    d.dwMaxAnisotropy = 1;
    d.dvGuardBandLeft = d.dvGuardBandTop = -4096.0f;
    d.dvGuardBandRight = d.dvGuardBandBottom = 4096.0f;
    d.dwFVFCaps = 2;  // two texture coordinate sets
    d.dwTextureOpCaps = 0x7F;
    d.wMaxTextureBlendStages = Raster::RASTER_STAGES;
    d.wMaxSimultaneousTextures = Raster::RASTER_STAGES;
    d.dwMaxActiveLights = 8;
    d.dvMaxVertexW = 1e10f;
    d.deviceGUID = id;
    return d;
}

// The texels of a texture surface and its mip chain, converted for the
// rasterizer, kept on the surface until it changes.
struct CConvertedTexture {
    uint64_t generation = ~uint64_t{0};
    Raster::CTexture texture;
};

int Log2Exact(int v) {
    if (v <= 0 || (v & (v - 1))) return -1;
    int shift = 0;
    while ((1 << shift) < v) ++shift;
    return shift;
}

// 5- and 6-bit channels expand with their top bits repeated, so that full
// intensity stays full.
uint32_t ExpandChannel(uint32_t value, int bits) {
    if (bits <= 0) return 0;
    if (bits >= 8) return (value >> (bits - 8)) & 0xFF;
    uint32_t out = value << (8 - bits);
    for (int filled = bits; filled < 8; filled += bits) out |= out >> bits;
    return out & 0xFF;
}

const Raster::CTexture* Converted(CSurface* surface) {
    if (!surface || surface->IsDepth()) return nullptr;
    auto& slot = surface->DeviceCache();
    if (!slot) slot = std::make_shared<CConvertedTexture>();
    auto* cache = static_cast<CConvertedTexture*>(slot.get());
    uint64_t generation = ChainGeneration(surface);
    if (cache->generation == generation) return &cache->texture;
    // Pending triangles may still read the texels about to be replaced.
    Raster::FinishDrawing();
    cache->generation = generation;
    cache->texture.storage.clear();
    cache->texture.levels.clear();
    cache->texture.ForgetQuads();
    int guard = 0;
    for (CSurface* s = surface; s && guard < 32; s = s->NextMipLevel(), ++guard) {
        const CPixelLayout& l = s->Layout();
        std::vector<uint32_t> texels(static_cast<size_t>(s->Width()) * s->Height());
        for (int y = 0; y < s->Height(); ++y) {
            const uint8_t* row = s->Pixels() + static_cast<size_t>(y) * s->Pitch();
            for (int x = 0; x < s->Width(); ++x) {
                uint32_t p = l.Read(row + x * l.bytesPerPixel);
                uint32_t c[4];
                for (int k = 0; k < 4; ++k)
                    c[k] = ExpandChannel((p & l.masks[k]) >> l.shifts[k], l.bits[k]);
                if (!l.bits[3]) c[3] = 0xFF;
                texels[static_cast<size_t>(y) * s->Width() + x] =
                    (c[3] << 24) | (c[0] << 16) | (c[1] << 8) | c[2];
            }
        }
        cache->texture.storage.push_back(std::move(texels));
        Raster::CTextureLevel level;
        level.width = s->Width();
        level.height = s->Height();
        level.widthShift = Log2Exact(level.width);
        level.heightShift = Log2Exact(level.height);
        cache->texture.levels.push_back(level);
    }
    for (size_t i = 0; i < cache->texture.levels.size(); ++i)
        cache->texture.levels[i].texels = cache->texture.storage[i].data();
    return &cache->texture;
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, float out[4][4]) {
    const float* pa = &a._11;
    const float* pb = &b._11;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += pa[r * 4 + k] * pb[k * 4 + c];
            out[r][c] = sum;
        }
}

class CDevice final : public CComObject<IDirect3DDevice7> {
public:
    CDevice(IDirect3D7* owner, const GUID& id, CSurface* target)
        : owner(owner), desc(Describe(id)), target(target) {
        owner->AddRef();
        target->AddRef();
        bool hasDepth = target->FindAttached(DDSCAPS_ZBUFFER) != nullptr;
        renderStates[D3DRENDERSTATE_ZENABLE] = hasDepth ? D3DZB_TRUE : D3DZB_FALSE;
        renderStates[D3DRENDERSTATE_ZWRITEENABLE] = TRUE;
        renderStates[D3DRENDERSTATE_ZFUNC] = D3DCMP_LESSEQUAL;
        renderStates[D3DRENDERSTATE_FILLMODE] = D3DFILL_SOLID;
        renderStates[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_GOURAUD;
        renderStates[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
        renderStates[D3DRENDERSTATE_TEXTUREPERSPECTIVE] = TRUE;
        renderStates[D3DRENDERSTATE_TEXTUREFACTOR] = 0xFFFFFFFF;
        renderStates[D3DRENDERSTATE_LIGHTING] = TRUE;
        renderStates[D3DRENDERSTATE_CLIPPING] = TRUE;
        renderStates[D3DRENDERSTATE_COLORVERTEX] = TRUE;
        for (DWORD s = 0; s < NORVIK_STAGE_COUNT; ++s) {
            DWORD* st = stageStates[s];
            st[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            st[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
            st[D3DTSS_COLORARG2] = D3DTA_CURRENT;
            st[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            st[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            st[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
            st[D3DTSS_TEXCOORDINDEX] = s;
            st[D3DTSS_ADDRESS] = st[D3DTSS_ADDRESSU] = st[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
            // Point filtering until the application asks for another.
            st[D3DTSS_MAGFILTER] = D3DTFG_POINT;
            st[D3DTSS_MINFILTER] = D3DTFN_POINT;
            st[D3DTSS_MIPFILTER] = D3DTFP_NONE;
            st[D3DTSS_MAXANISOTROPY] = 1;
        }
        for (D3DMATRIX& m : transforms) m = Identity();
        viewport = D3DVIEWPORT7{
            0,    0,   static_cast<DWORD>(target->Width()), static_cast<DWORD>(target->Height()),
            0.0f, 1.0f};
        material.diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirect3DDevice7, object);
    }

    HRESULT GetCaps(LPD3DDEVICEDESC7 out) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::GetCaps"); hr != S_OK) return hr;
        if (!out) return DDERR_INVALIDPARAMS;
        *out = desc;
        return D3D_OK;
    }

    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::EnumTextureFormats"); hr != S_OK) return hr;
        if (!callback) return DDERR_INVALIDPARAMS;
        DDPIXELFORMAT formats[] = {
            MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F),
            MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F),
            MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000),
            MakeRgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000),
            MakeRgbFormat(32, 0x00FF0000, 0x0000FF00, 0x000000FF),
            MakeRgbFormat(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000),
        };
        for (DDPIXELFORMAT& f : formats)
            if (callback(&f, context) == D3DENUMRET_CANCEL) break;
        return D3D_OK;
    }

    HRESULT BeginScene() override {
        if (HRESULT hr = Fault("IDirect3DDevice7::BeginScene"); hr != S_OK) return hr;
        if (inScene) return D3DERR_SCENE_IN_SCENE;
        inScene = true;
        return D3D_OK;
    }

    HRESULT EndScene() override {
        if (HRESULT hr = Fault("IDirect3DDevice7::EndScene"); hr != S_OK) return hr;
        if (!inScene) return D3DERR_SCENE_NOT_IN_SCENE;
        inScene = false;
        Raster::FinishDrawing();
        return D3D_OK;
    }

    HRESULT GetDirect3D(LPDIRECT3D7* out) override {
        if (!out) return DDERR_INVALIDPARAMS;
        owner->AddRef();
        *out = owner;
        return D3D_OK;
    }

    HRESULT Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR colour, D3DVALUE z,
                  DWORD) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::Clear"); hr != S_OK) return hr;
        if (count && !rects) return DDERR_INVALIDPARAMS;
        CSurface* depth = target->FindAttached(DDSCAPS_ZBUFFER);
        if ((flags & D3DCLEAR_ZBUFFER) && !depth) return D3DERR_INVALIDCALL;
        uint32_t pixel = target->Layout().FromRgb(colour & 0xFFFFFF);
        float zValue = ClearDepth(z);
        for (const RECT& r :
             ClearedRects(count, rects, viewport, target->Width(), target->Height())) {
            LONG x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom;
            // Fills go with the draw calls, which may still be pending.
            if (flags & D3DCLEAR_TARGET) {
                Raster::CFill fill;
                fill.base = target->Pixels();
                fill.pitch = target->Pitch();
                fill.bytesPerPixel = target->Layout().bytesPerPixel;
                fill.value = pixel;
                fill.x0 = x0, fill.y0 = y0, fill.x1 = x1, fill.y1 = y1;
                Raster::Fill(fill);
                target->Touch();
            }
            if (flags & D3DCLEAR_ZBUFFER) {
                Raster::CFill fill;
                fill.base = depth->Pixels();
                fill.pitch = depth->Pitch();
                fill.isDepth = true;
                fill.depth = zValue;
                fill.x0 = x0, fill.y0 = y0;
                fill.x1 = std::min<LONG>(x1, depth->Width());
                fill.y1 = std::min<LONG>(y1, depth->Height());
                Raster::Fill(fill);
            }
        }
        return D3D_OK;
    }

    HRESULT SetTransform(DWORD state, LPD3DMATRIX matrix) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::SetTransform"); hr != S_OK) return hr;
        if (!matrix || state < D3DTRANSFORMSTATE_WORLD || state > D3DTRANSFORMSTATE_PROJECTION)
            return DDERR_INVALIDPARAMS;
        transforms[state - 1] = *matrix;
        return D3D_OK;
    }

    HRESULT GetTransform(DWORD state, LPD3DMATRIX matrix) override {
        if (!matrix || state < D3DTRANSFORMSTATE_WORLD || state > D3DTRANSFORMSTATE_PROJECTION)
            return DDERR_INVALIDPARAMS;
        *matrix = transforms[state - 1];
        return D3D_OK;
    }

    HRESULT SetViewport(LPD3DVIEWPORT7 vp) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::SetViewport"); hr != S_OK) return hr;
        if (!vp || vp->dwWidth == 0 || vp->dwHeight == 0 ||
            uint64_t{vp->dwX} + vp->dwWidth > static_cast<uint64_t>(target->Width()) ||
            uint64_t{vp->dwY} + vp->dwHeight > static_cast<uint64_t>(target->Height()) ||
            !(vp->dvMinZ >= 0.0f && vp->dvMaxZ <= 1.0f && vp->dvMinZ <= vp->dvMaxZ))
            return DDERR_INVALIDPARAMS;
        viewport = *vp;
        return D3D_OK;
    }

    HRESULT GetViewport(LPD3DVIEWPORT7 vp) override {
        if (!vp) return DDERR_INVALIDPARAMS;
        *vp = viewport;
        return D3D_OK;
    }

    HRESULT SetMaterial(LPD3DMATERIAL7 m) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::SetMaterial"); hr != S_OK) return hr;
        if (!m) return DDERR_INVALIDPARAMS;
        material = *m;
        return D3D_OK;
    }

    HRESULT GetMaterial(LPD3DMATERIAL7 m) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::GetMaterial"); hr != S_OK) return hr;
        if (!m) return DDERR_INVALIDPARAMS;
        *m = material;
        return D3D_OK;
    }

    HRESULT SetLight(DWORD index, LPD3DLIGHT7 light) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::SetLight"); hr != S_OK) return hr;
        if (!light || index >= MAX_LIGHTS) return DDERR_INVALIDPARAMS;
        if (light->dltType < D3DLIGHT_POINT || light->dltType > D3DLIGHT_DIRECTIONAL)
            return DDERR_INVALIDPARAMS;
        if (lights.size() <= index) lights.resize(index + 1);
        lights[index].light = *light;
        lights[index].set = true;
        return D3D_OK;
    }

    HRESULT GetLight(DWORD index, LPD3DLIGHT7 light) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::GetLight"); hr != S_OK) return hr;
        if (!light || index >= lights.size() || !lights[index].set) return DDERR_INVALIDPARAMS;
        *light = lights[index].light;
        return D3D_OK;
    }

    HRESULT SetRenderState(DWORD state, DWORD value) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::SetRenderState"); hr != S_OK) return hr;
        if (state >= NORVIK_RENDERSTATE_COUNT) return DDERR_INVALIDPARAMS;
        renderStates[state] = value;
        return D3D_OK;
    }

    HRESULT GetRenderState(DWORD state, LPDWORD value) override {
        if (!value || state >= NORVIK_RENDERSTATE_COUNT) return DDERR_INVALIDPARAMS;
        *value = renderStates[state];
        return D3D_OK;
    }

    HRESULT DrawPrimitive(DWORD type, DWORD fvf, LPVOID vertices, DWORD count, DWORD) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::DrawPrimitive"); hr != S_OK) return hr;
        return Submit(type, fvf, vertices, count, nullptr, 0);
    }

    HRESULT DrawIndexedPrimitive(DWORD type, DWORD fvf, LPVOID vertices, DWORD count, WORD* indices,
                                 DWORD indexCount, DWORD) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::DrawIndexedPrimitive"); hr != S_OK) return hr;
        return Submit(type, fvf, vertices, count, indices, indexCount, true);
    }

    HRESULT GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* out) override {
        if (!out || stage >= NORVIK_STAGE_COUNT) return DDERR_INVALIDPARAMS;
        *out = textures[stage];
        if (*out) (*out)->AddRef();
        return D3D_OK;
    }

    HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::SetTexture"); hr != S_OK) return hr;
        if (stage >= NORVIK_STAGE_COUNT) return DDERR_INVALIDPARAMS;
        CSurface* s = CSurface::From(texture);
        if (texture && (!s || !(s->Caps().dwCaps & DDSCAPS_TEXTURE))) return DDERR_INVALIDPARAMS;
        if (s) s->AddRef();
        if (textures[stage]) textures[stage]->Release();
        textures[stage] = s;
        return D3D_OK;
    }

    HRESULT GetTextureStageState(DWORD stage, DWORD type, LPDWORD value) override {
        if (!value || stage >= NORVIK_STAGE_COUNT || type >= NORVIK_TSS_COUNT)
            return DDERR_INVALIDPARAMS;
        *value = stageStates[stage][type];
        return D3D_OK;
    }

    HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::SetTextureStageState"); hr != S_OK) return hr;
        if (stage >= NORVIK_STAGE_COUNT || type >= NORVIK_TSS_COUNT) return DDERR_INVALIDPARAMS;
        stageStates[stage][type] = value;
        if (type == D3DTSS_ADDRESS)
            stageStates[stage][D3DTSS_ADDRESSU] = stageStates[stage][D3DTSS_ADDRESSV] = value;
        return D3D_OK;
    }

    HRESULT Load(LPDIRECTDRAWSURFACE7 destination, LPPOINT point, LPDIRECTDRAWSURFACE7 source,
                 LPRECT rect, DWORD) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::Load"); hr != S_OK) return hr;
        CSurface* dst = CSurface::From(destination);
        CSurface* src = CSurface::From(source);
        if (!dst || !src || dst == src) return DDERR_INVALIDPARAMS;
        if (point || rect) {
            RECT area = rect ? *rect : RECT{0, 0, src->Width(), src->Height()};
            LONG x = point ? point->x : 0, y = point ? point->y : 0;
            RECT to{x, y, x + (area.right - area.left), y + (area.bottom - area.top)};
            return dst->Blt(&to, src, &area, DDBLT_WAIT, nullptr);
        }
        // Every level of the chains, as far as both go.
        int guard = 0;
        for (; dst && src && guard < 32;
             dst = dst->NextMipLevel(), src = src->NextMipLevel(), ++guard) {
            if (dst->Width() != src->Width() || dst->Height() != src->Height())
                return DDERR_INVALIDPARAMS;
            HRESULT hr = dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr);
            if (FAILED(hr)) return hr;
        }
        return D3D_OK;
    }

    HRESULT LightEnable(DWORD index, BOOL enable) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::LightEnable"); hr != S_OK) return hr;
        if (index >= MAX_LIGHTS) return DDERR_INVALIDPARAMS;
        if (lights.size() <= index) lights.resize(index + 1);
        if (!lights[index].set) {
            // Enabling a light that was never set gives it the default light.
            D3DLIGHT7 light{};
            light.dltType = D3DLIGHT_DIRECTIONAL;
            light.dcvDiffuse = D3DCOLORVALUE{1, 1, 1, 0};
            light.dvDirection = D3DVECTOR{0, 0, 1};
            lights[index].light = light;
            lights[index].set = true;
        }
        lights[index].enabled = enable != 0;
        return D3D_OK;
    }

    HRESULT GetLightEnable(DWORD index, BOOL* enable) override {
        if (!enable || index >= lights.size() || !lights[index].set) return DDERR_INVALIDPARAMS;
        *enable = lights[index].enabled ? TRUE : FALSE;
        return D3D_OK;
    }

    const Raster::CRasterStats& Stats() const { return stats; }

private:
    static constexpr DWORD MAX_LIGHTS = 1024;
    struct CLightSlot {
        D3DLIGHT7 light{};
        bool set = false;
        bool enabled = false;
    };

    ~CDevice() override {
        Raster::FinishDrawing();
        for (CSurface*& t : textures)
            if (t) t->Release();
        target->Release();
        owner->Release();
    }

    static Raster::CombineOp Op(DWORD op) {
        switch (op) {
            case D3DTOP_SELECTARG1:
                return Raster::CombineOp::SELECT_ARG1;
            case D3DTOP_SELECTARG2:
                return Raster::CombineOp::SELECT_ARG2;
            case D3DTOP_MODULATE:
                return Raster::CombineOp::MODULATE;
            case D3DTOP_MODULATE2X:
                return Raster::CombineOp::MODULATE2X;
            case D3DTOP_ADD:
                return Raster::CombineOp::ADD;
            case D3DTOP_MODULATE4X:
                return Raster::CombineOp::MODULATE2X;
            default:
                return Raster::CombineOp::DISABLE;
        }
    }

    static Raster::Arg ArgOf(DWORD arg) {
        switch (arg & D3DTA_SELECTMASK) {
            case D3DTA_DIFFUSE:
                return Raster::Arg::DIFFUSE;
            case D3DTA_TEXTURE:
                return Raster::Arg::TEXTURE;
            case D3DTA_TFACTOR:
                return Raster::Arg::TFACTOR;
            default:
                return Raster::Arg::CURRENT;
        }
    }

    // The states as the rasterizer takes them, resolved once per draw call.
    bool Resolve(Raster::CRasterConfig& cfg) {
        cfg.colour = target->Pixels();
        cfg.pitch = target->Pitch();
        const DDPIXELFORMAT& f = target->Format();
        if (f.dwRGBBitCount == 32)
            cfg.format = Raster::TargetFormat::XRGB8888;
        else if (f.dwRGBBitCount == 16 && f.dwGBitMask == 0x03E0)
            cfg.format = Raster::TargetFormat::RGB555;
        else if (f.dwRGBBitCount == 16 && f.dwGBitMask == 0x07E0)
            cfg.format = Raster::TargetFormat::RGB565;
        else
            return false;
        CSurface* depth = target->FindAttached(DDSCAPS_ZBUFFER);
        cfg.depth = depth ? reinterpret_cast<float*>(depth->Pixels()) : nullptr;
        cfg.depthPitch = depth ? depth->Pitch() / 4 : 0;
        cfg.depthTest = renderStates[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE;
        cfg.depthWrite = renderStates[D3DRENDERSTATE_ZWRITEENABLE] != 0;
        DWORD func = renderStates[D3DRENDERSTATE_ZFUNC];
        cfg.depthFunc = (func >= D3DCMP_NEVER && func <= D3DCMP_ALWAYS)
                            ? static_cast<Raster::DepthFunc>(func - 1)
                            : Raster::DepthFunc::LESS_EQUAL;
        cfg.clipX0 = static_cast<int>(viewport.dwX);
        cfg.clipY0 = static_cast<int>(viewport.dwY);
        cfg.clipX1 = static_cast<int>(viewport.dwX + viewport.dwWidth);
        cfg.clipY1 = static_cast<int>(viewport.dwY + viewport.dwHeight);
        if (depth) {
            cfg.clipX1 = std::min(cfg.clipX1, depth->Width());
            cfg.clipY1 = std::min(cfg.clipY1, depth->Height());
        }
        DWORD cull = renderStates[D3DRENDERSTATE_CULLMODE];
        cfg.cull = cull == D3DCULL_CW    ? Raster::Cull::CW
                   : cull == D3DCULL_CCW ? Raster::Cull::CCW
                                         : Raster::Cull::NONE;
        cfg.plain = desc.deviceGUID == IID_IDirect3DRefDevice;
        cfg.wireframe = renderStates[D3DRENDERSTATE_FILLMODE] == D3DFILL_WIREFRAME ||
                        renderStates[D3DRENDERSTATE_FILLMODE] == D3DFILL_POINT;
        cfg.textureFactor = renderStates[D3DRENDERSTATE_TEXTUREFACTOR];
        for (int s = 0; s < Raster::RASTER_STAGES; ++s) {
            const DWORD* st = stageStates[s];
            Raster::CStageConfig& stage = cfg.stages[s];
            stage.op = Op(st[D3DTSS_COLOROP]);
            stage.arg1 = ArgOf(st[D3DTSS_COLORARG1]);
            stage.arg2 = ArgOf(st[D3DTSS_COLORARG2]);
            stage.coordSet = static_cast<int>(st[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
            stage.texture = Converted(textures[s]);
            stage.clampU = st[D3DTSS_ADDRESSU] == D3DTADDRESS_CLAMP ||
                           st[D3DTSS_ADDRESSU] == D3DTADDRESS_BORDER;
            stage.clampV = st[D3DTSS_ADDRESSV] == D3DTADDRESS_CLAMP ||
                           st[D3DTSS_ADDRESSV] == D3DTADDRESS_BORDER;
            // Filters beyond bilinear (anisotropic, cubic) map to bilinear.
            DWORD mag = st[D3DTSS_MAGFILTER], min = st[D3DTSS_MINFILTER];
            stage.bilinear = mag != D3DTFG_POINT || min != D3DTFN_POINT;
            DWORD mipFilter = st[D3DTSS_MIPFILTER];
            stage.mipmaps = mipFilter == D3DTFP_POINT || mipFilter == D3DTFP_LINEAR;
        }
        Raster::ResolveStages(cfg);
        return true;
    }

    HRESULT Submit(DWORD type, DWORD fvf, LPVOID vertices, DWORD count, WORD* indices,
                   DWORD indexCount, bool indexed = false) {
        CCheckedDraw checked;
        if (HRESULT hr =
                CheckDraw(type, fvf, vertices, count, indices, indexCount, indexed, &checked);
            hr != D3D_OK)
            return hr;
        Raster::CDrawCall call{};
        call.layout = checked.layout;
        call.topology = checked.topology;
        Raster::CRasterConfig cfg;
        if (!Resolve(cfg)) return DDERR_INVALIDPIXELFORMAT;
        call.vertices = static_cast<const uint8_t*>(vertices);
        call.vertexCount = static_cast<int>(count);
        call.indices = indices;
        call.indexCount = static_cast<int>(indexCount);
        float worldView[4][4];
        Multiply(transforms[0], transforms[1], worldView);
        D3DMATRIX wv;
        std::memcpy(&wv, worldView, sizeof(wv));
        Multiply(wv, transforms[2], call.worldViewProjection);
        call.viewport.x = static_cast<float>(viewport.dwX);
        call.viewport.y = static_cast<float>(viewport.dwY);
        call.viewport.width = static_cast<float>(viewport.dwWidth);
        call.viewport.height = static_cast<float>(viewport.dwHeight);
        call.viewport.minZ = viewport.dvMinZ;
        call.viewport.maxZ = viewport.dvMaxZ;
        Raster::Draw(cfg, call, &stats);
        target->Touch();
        return D3D_OK;
    }

    IDirect3D7* owner;
    D3DDEVICEDESC7 desc;
    CSurface* target;
    bool inScene = false;
    DWORD renderStates[NORVIK_RENDERSTATE_COUNT] = {};
    DWORD stageStates[NORVIK_STAGE_COUNT][NORVIK_TSS_COUNT] = {};
    D3DMATRIX transforms[3];
    D3DVIEWPORT7 viewport{};
    D3DMATERIAL7 material{};
    std::vector<CLightSlot> lights;
    CSurface* textures[NORVIK_STAGE_COUNT] = {};
    Raster::CRasterStats stats;
};

class CDirect3D final : public CComObject<IDirect3D7> {
public:
    explicit CDirect3D(IDirectDraw7* directDraw) : directDraw(directDraw) { directDraw->AddRef(); }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirect3D7, object);
    }

    HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, LPVOID context) override {
        if (HRESULT hr = Fault("IDirect3D7::EnumDevices"); hr != S_OK) return hr;
        if (!callback) return DDERR_INVALIDPARAMS;
        const COffers& offered = Offers();
        struct COffer {
            const GUID* id;
            const char* description;
            const char* name;
            bool offered;
        } offers[] = {
            {&IID_IDirect3DRGBDevice, "Software rasterizer", "RGB Emulation", offered.rgb},
            {&IID_IDirect3DRefDevice, "Reference rasterizer", "Reference Rasterizer", true},
            {&IID_IDirect3DHALDevice, "Hardware rasterization", "Direct3D HAL", offered.hal},
            {&IID_IDirect3DTnLHalDevice, "Hardware transform and lighting", "Direct3D T&L HAL",
             offered.tnlHal},
        };
        for (const COffer& offer : offers) {
            if (!offer.offered) continue;
            D3DDEVICEDESC7 d = Describe(*offer.id);
            std::string description = offer.description, name = offer.name;
            if (callback(description.data(), name.data(), &d, context) == D3DENUMRET_CANCEL) break;
        }
        return D3D_OK;
    }

    HRESULT CreateDevice(REFCLSID id, LPDIRECTDRAWSURFACE7 target,
                         LPDIRECT3DDEVICE7* created) override {
        if (created) *created = nullptr;
        if (HRESULT hr = Fault("IDirect3D7::CreateDevice"); hr != S_OK) return hr;
        if (!created) return DDERR_INVALIDPARAMS;
        if (!Known(id)) return D3DERR_INVALID_DEVICE;
        CSurface* surface = CSurface::From(target);
        if (!surface || !(surface->Caps().dwCaps & DDSCAPS_3DDEVICE) || surface->IsDepth())
            return DDERR_INVALIDCAPS;
        DWORD bits = surface->Format().dwRGBBitCount;
        if (bits != 16 && bits != 32) return DDERR_INVALIDPIXELFORMAT;
        auto* device = new CDevice(this, id, surface);
        if (id != IID_IDirect3DHALDevice && id != IID_IDirect3DTnLHalDevice) {
            *created = device;
            return D3D_OK;
        }
        // The hardware devices keep their states in a software device.
        HRESULT hr = CreateGlDevice(id, surface, device, created);
        device->Release();
        if (SUCCEEDED(hr))
            TraceEvent(std::string("3D device on OpenGL (") +
                       (offers.context ? offers.context->Where() : "?") + "): " + offers.renderer);
        return hr;
    }

    HRESULT EnumZBufferFormats(REFCLSID id, LPD3DENUMPIXELFORMATSCALLBACK callback,
                               LPVOID context) override {
        if (HRESULT hr = Fault("IDirect3D7::EnumZBufferFormats"); hr != S_OK) return hr;
        if (!callback) return DDERR_INVALIDPARAMS;
        if (!Known(id)) return D3DERR_INVALID_DEVICE;
        for (DDPIXELFORMAT f : ZBufferFormats())
            if (callback(&f, context) == D3DENUMRET_CANCEL) break;
        return D3D_OK;
    }

    HRESULT EvictManagedTextures() override { return D3D_OK; }

private:
    ~CDirect3D() override { directDraw->Release(); }

    // The devices offered: NORVIK_D3D_DEVICE=hal|tnlhal|rgb|ref names the
    // one to end up with; otherwise the hardware devices come with a
    // hardware OpenGL renderer or when a test offers them, and never when no
    // OpenGL context can be made. Decided once per Direct3D object.
    struct COffers {
        bool rgb = true, hal = false, tnlHal = false;
        std::string renderer;
        std::shared_ptr<CGlContext> context;  // kept for CreateDevice
    };

    const COffers& Offers() {
        if (offersKnown) return offers;
        offersKnown = true;
        std::string forced;
        if (const char* value = std::getenv("NORVIK_D3D_DEVICE"))
            for (const char* c = value; *c; ++c)
                forced += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        if (!forced.empty() && forced != "hal" && forced != "tnlhal" && forced != "rgb" &&
            forced != "ref") {
            std::fprintf(stderr, "NORVIK_D3D_DEVICE=%s: not hal, tnlhal, rgb or ref; ignored\n",
                         forced.c_str());
            forced.clear();
        }
        if (forced == "ref") offers.rgb = false;
        if (forced == "ref" || forced == "rgb") return offers;
        bool hal = offerHal || forced == "hal" || forced == "tnlhal";
        bool tnlHal = offerTnlHal || forced == "tnlhal";
        CGlProbe probe = ProbeGl(hal || tnlHal);
        if (!probe.available) return offers;
        if (forced.empty() && probe.hardware) hal = tnlHal = true;
        offers.hal = hal;
        offers.tnlHal = tnlHal;
        offers.renderer = probe.renderer;
        if (hal || tnlHal) offers.context = std::move(probe.context);
        return offers;
    }

    bool Known(const GUID& id) {
        return (id == IID_IDirect3DRGBDevice && Offers().rgb) || id == IID_IDirect3DRefDevice ||
               (id == IID_IDirect3DHALDevice && Offers().hal) ||
               (id == IID_IDirect3DTnLHalDevice && Offers().tnlHal);
    }

    IDirectDraw7* directDraw;
    bool offersKnown = false;
    COffers offers;
};

}  // namespace

HRESULT CreateDirect3D(IDirectDraw7* owner, void** object) {
    *object = static_cast<IDirect3D7*>(new CDirect3D(owner));
    return D3D_OK;
}

bool GetDeviceStats(IDirect3DDevice7* device, CDeviceStats* out) {
    auto* d = dynamic_cast<CDevice*>(device);
    if (!d || !out) return false;
    Raster::FinishDrawing();
    out->triangles = d->Stats().triangles;
    out->fragments = d->Stats().fragments;
    out->pixels = d->Stats().pixels;
    return true;
}

void OfferHardwareDevices(bool hal, bool tnlHal) {
    offerHal = hal;
    offerTnlHal = tnlHal;
}

void SetZBufferFormats(const DDPIXELFORMAT* formats, int count) {
    zFormats.assign(formats, formats + (formats && count > 0 ? count : 0));
}

}  // namespace Platform
