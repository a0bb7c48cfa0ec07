// Frames of a textured, lightmapped indoor scene at 1024 x 768 in 16 bits:
// a block of rooms with subdivided walls, floors and ceilings (a few
// thousand faces, each a fan with its own 16 x 16 lightmap), drawn with the
// viewer's states from a camera inside one of the rooms, so that faces cross
// the near plane. Reports frames and shaded pixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d.h"
#include "platform/ddraw.h"
#include "platform/raster/raster.h"
#include "platform/testing.h"
#include "tests/support/mip_chain.h"

namespace {

constexpr int WIDTH = 1024, HEIGHT = 768;

struct CVertex {
    float x, y, z;
    DWORD reserved, diffuse, specular;
    float tu1, tv1, tu2, tv2;
};

struct CFace {
    CVertex vertices[4];
    int texture;
    IDirectDrawSurface7* lightmap;
};

struct CVec {
    float x, y, z;
    CVec operator+(CVec b) const { return {x + b.x, y + b.y, z + b.z}; }
    CVec operator*(float s) const { return {x * s, y * s, z * s}; }
};

class CScene {
public:
    CScene() {
        Platform::UseHeadlessBackend();
        void* created = nullptr;
        DirectDrawCreateEx(nullptr, &created, IID_IDirectDraw7, nullptr);
        dd = static_cast<IDirectDraw7*>(created);
        dd->SetCooperativeLevel(reinterpret_cast<HWND>(1), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
        dd->SetDisplayMode(WIDTH, HEIGHT, 16, 0, 0);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        desc.ddsCaps.dwCaps =
            DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
        desc.dwBackBufferCount = 1;
        dd->CreateSurface(&desc, &primary, nullptr);
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_BACKBUFFER;
        primary->GetAttachedSurface(&caps, &back);
        DDSURFACEDESC2 z{};
        z.dwSize = sizeof(z);
        z.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        z.dwWidth = WIDTH;
        z.dwHeight = HEIGHT;
        z.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY;
        z.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        z.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER | DDPF_STENCILBUFFER;
        z.ddpfPixelFormat.dwZBufferBitDepth = 24;
        z.ddpfPixelFormat.dwStencilBitDepth = 8;
        dd->CreateSurface(&z, &zbuffer, nullptr);
        back->AddAttachedSurface(zbuffer);
        void* d3d = nullptr;
        dd->QueryInterface(IID_IDirect3D7, &d3d);
        direct3D = static_cast<IDirect3D7*>(d3d);
        direct3D->CreateDevice(IID_IDirect3DRGBDevice, back, &device);
        Build();
        SetStates();
    }

    ~CScene() {
        for (IDirectDrawSurface7* s : surfaces) s->Release();
        device->Release();
        direct3D->Release();
        zbuffer->Release();
        back->Release();
        primary->Release();
        dd->Release();
    }

    void Frame() {
        device->BeginScene();
        device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        for (CFace& face : faces) {
            device->SetTexture(0, textures[face.texture]);
            device->SetTexture(1, face.lightmap);
            device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, face.vertices, 4, 0);
        }
        device->EndScene();
        primary->Flip(nullptr, DDFLIP_WAIT);
    }

    void MipFilter(DWORD filter) { device->SetTextureStageState(0, D3DTSS_MIPFILTER, filter); }

    void Wireframe(bool on) {
        device->SetRenderState(D3DRENDERSTATE_FILLMODE, on ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    }

    size_t FaceCount() const { return faces.size(); }
    Platform::CDeviceStats Stats() const {
        Platform::CDeviceStats stats;
        Platform::GetDeviceStats(device, &stats);
        return stats;
    }

private:
    template <class Texel>
    IDirectDrawSurface7* Texture(int size, int levels, Texel texel) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (levels > 1 ? DDSD_MIPMAPCOUNT : 0);
        desc.dwWidth = desc.dwHeight = static_cast<DWORD>(size);
        desc.dwMipMapCount = static_cast<DWORD>(levels);
        desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY |
                              (levels > 1 ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0);
        IDirectDrawSurface7* top = nullptr;
        dd->CreateSurface(&desc, &top, nullptr);
        FillMipChain565(top, texel);
        surfaces.push_back(top);
        return top;
    }

    void Wall(CVec o, CVec a, CVec b, int na, int nb, int texture, CVec light) {
        float la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        float lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
        for (int i = 0; i < na; ++i) {
            for (int j = 0; j < nb; ++j) {
                CVec da = a * (1.0f / na), db = b * (1.0f / nb);
                CVec p0 = o + a * (static_cast<float>(i) / na) + b * (static_cast<float>(j) / nb);
                IDirectDrawSurface7* lightmap = Texture(16, 1, [&](int, int x, int y) {
                    CVec p = p0 + da * ((x + 0.5f) / 16) + db * ((y + 0.5f) / 16);
                    float dx = p.x - light.x, dy = p.y - light.y, dz = p.z - light.z;
                    float bright = std::clamp(1.3f - std::sqrt(dx * dx + dy * dy + dz * dz) / 12.0f,
                                              0.1f, 1.0f);
                    uint32_t v = static_cast<uint32_t>(bright * 255);
                    return (v << 16) | (v << 8) | v;
                });
                CFace face{};
                face.texture = texture;
                face.lightmap = lightmap;
                CVec corners[4] = {p0, p0 + da, p0 + da + db, p0 + db};
                float lu[4] = {0, 1, 1, 0}, lv[4] = {0, 0, 1, 1};
                for (int k = 0; k < 4; ++k) {
                    face.vertices[k] = CVertex{corners[k].x,
                                               corners[k].y,
                                               corners[k].z,
                                               0,
                                               0xFFFFFFFF,
                                               0,
                                               (i + lu[k]) * la / na / 4.0f,
                                               (j + lv[k]) * lb / nb / 4.0f,
                                               lu[k],
                                               lv[k]};
                }
                faces.push_back(face);
            }
        }
    }

    // A 3 x 3 block of 24 x 8 x 24 rooms; every surface is cut into 2 x 2
    // unit faces.
    void Build() {
        for (int t = 0; t < 3; ++t)
            textures[t] = Texture(128, 8, [t](int l, int x, int y) {
                int s = 1 << l;
                int cx = (x * s) / 16, cy = (y * s) / 16;
                uint32_t a[3] = {0x904030, 0x4060C0, 0x808080};
                uint32_t b[3] = {0xC0A080, 0xE0E0F0, 0xA0A090};
                return ((cx + cy + t) & 1) ? a[t] : b[t];
            });
        const float R = 24, H = 8;
        for (int rx = 0; rx < 3; ++rx) {
            for (int rz = 0; rz < 3; ++rz) {
                CVec o{rx * R, 0, rz * R};
                CVec light = o + CVec{R / 2, H - 1, R / 2};
                int n = 12, m = 4;
                Wall(o, {R, 0, 0}, {0, 0, R}, n, n, 0, light);
                Wall(o + CVec{0, H, 0}, {R, 0, 0}, {0, 0, R}, n, n, 2, light);
                Wall(o, {0, 0, R}, {0, H, 0}, n, m, 1, light);
                Wall(o + CVec{R, 0, 0}, {0, 0, R}, {0, H, 0}, n, m, 1, light);
                Wall(o, {R, 0, 0}, {0, H, 0}, n, m, 1, light);
                Wall(o + CVec{0, 0, R}, {R, 0, 0}, {0, H, 0}, n, m, 1, light);
            }
        }
    }

    void SetStates() {
        D3DMATRIX world{};
        world._11 = world._22 = world._33 = world._44 = 1;
        device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
        // Camera in the middle room near its wall, looking across it.
        const float ex = 24 + 0.6f, ey = 3, ez = 30, yaw = 0.9f;
        float c = std::cos(yaw), s = std::sin(yaw);
        D3DMATRIX view{};
        // Rotation about y by -yaw after moving the eye to the origin.
        view._11 = c;
        view._13 = s;
        view._22 = 1;
        view._31 = -s;
        view._33 = c;
        view._41 = -(ex * c - ez * s);
        view._42 = -ey;
        view._43 = -(ex * s + ez * c);
        view._44 = 1;
        device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
        D3DMATRIX projection{};
        float q = 4028.0f / 4027.0f;
        projection._11 = 0.75f;
        projection._22 = 1.0f;
        projection._33 = q;
        projection._34 = 1;
        projection._43 = -q;
        device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
        device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
        device->SetTextureStageState(0, D3DTSS_MAXANISOTROPY, 6);
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_ANISOTROPIC);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_FLATCUBIC);
        device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(1, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
        device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    }

    IDirectDraw7* dd = nullptr;
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* back = nullptr;
    IDirectDrawSurface7* zbuffer = nullptr;
    IDirect3D7* direct3D = nullptr;
    IDirect3DDevice7* device = nullptr;
    IDirectDrawSurface7* textures[3] = {};
    std::vector<IDirectDrawSurface7*> surfaces;
    std::vector<CFace> faces;
};

// Argument 0: filled with the widest vectors the processor has; 1: filled
// with the baseline SSE2 code only; 2: wireframe; 3: filled from level 0 of
// the textures only (no mip filter), as the viewer draws the sample maps,
// whose textures have no mip levels: the fused span pass where AVX2 is there.
void BM_LightmappedIndoorFrame(benchmark::State& state) {
    CScene scene;
    Raster::AllowWideVectors(state.range(0) != 1);
    scene.Wireframe(state.range(0) == 2);
    if (state.range(0) == 3) scene.MipFilter(D3DTFP_NONE);
    scene.Frame();  // converts the textures once
    Platform::CDeviceStats before = scene.Stats();
    for (auto _ : state) scene.Frame();
    Platform::CDeviceStats after = scene.Stats();
    Raster::AllowWideVectors(true);
    uint64_t pixels = after.pixels - before.pixels;
    uint64_t fragments = after.fragments - before.fragments;
    state.counters["faces"] = static_cast<double>(scene.FaceCount());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate);
    state.counters["fragments/frame"] =
        static_cast<double>(fragments) /
        std::max<double>(1.0, static_cast<double>(state.iterations()));
    state.counters["pixels/frame"] = static_cast<double>(pixels) /
                                     std::max<double>(1.0, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LightmappedIndoorFrame)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
