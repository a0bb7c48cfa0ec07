// The hardware devices on Mesa's OpenGL against the software device: small
// scenes of each feature drawn by all three, and the processor's access to
// surfaces the GPU has drawn (Lock, GetDC, Blt, the z-buffer).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "tests/platform/d3d_fixture.h"

namespace {

constexpr int N = CRasterTest::SIZE;

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// 90 degrees vertical, square, planes 1 and 100.
D3DMATRIX Projection() {
    D3DMATRIX m{};
    float q = 100.0f / 99.0f;
    m._11 = m._22 = 1.0f;
    m._33 = q;
    m._34 = 1.0f;
    m._43 = -q;
    return m;
}

CTestLVertex LV(float x, float y, float z, DWORD colour = 0xFFFFFFFF, float u = 0, float v = 0,
                float u2 = 0, float v2 = 0) {
    return CTestLVertex{x, y, z, 0, colour, 0, u, v, u2, v2};
}

class CHardwareDeviceTest : public CRasterTest {
protected:
    void TearDown() override {
        CRasterTest::TearDown();
        Platform::OfferHardwareDevices(false, false);
    }

    // Replaces the device with a new one of `id` on the same target, from a
    // Direct3D object that offers the hardware devices on Mesa's software
    // renderer too.
    void Use(const GUID& id) {
        device->Release();
        device = nullptr;
        Platform::OfferHardwareDevices(true, true);
        direct3D->Release();
        void* d3d = nullptr;
        ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, &d3d), DD_OK);
        direct3D = static_cast<IDirect3D7*>(d3d);
        ASSERT_EQ(direct3D->CreateDevice(id, target, &device), D3D_OK);
        device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        Clear();
    }

    // Every pixel, 0x00RRGGBB.
    std::vector<uint32_t> Image() {
        std::vector<uint32_t> image;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) image.push_back(Pixel(x, y));
        return image;
    }

    HRESULT DrawL(DWORD type, std::vector<CTestLVertex> vertices) {
        return device->DrawPrimitive(type, 0x2E2, vertices.data(),
                                     static_cast<DWORD>(vertices.size()), 0);
    }

    void Perspective() {
        D3DMATRIX identity = Identity(), projection = Projection();
        device->SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
        device->SetTransform(D3DTRANSFORMSTATE_VIEW, &identity);
        device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    }
};

// Pixels with a channel more than 24/255 apart.
int PixelsApart(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int apart = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int shift : {16, 8, 0})
            if (std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                         static_cast<int>((b[i] >> shift) & 0xFF)) > 24) {
                ++apart;
                break;
            }
    return apart;
}

class HardwareScenes;
struct CScene {
    const char* name;
    std::function<void(HardwareScenes&)> draw;
    // Pixels that may differ: edges, and where a level of detail changes
    // (the GPU measures the footprint per 2 x 2 pixels).
    int tolerated = N * N / 50;
};

// Texels that differ from their neighbours, so that a wrong coordinate,
// filter or address mode shows.
uint32_t Checker(int, int x, int y) {
    return ((x ^ y) & 1) ? 0xF0C020u : (x * 30u) << 16 | (y * 30u);
}

class HardwareScenes : public CHardwareDeviceTest, public ::testing::WithParamInterface<CScene> {
public:
    using CHardwareDeviceTest::DrawL;
    using CHardwareDeviceTest::DrawTL;
    using CHardwareDeviceTest::Perspective;
    using CHardwareDeviceTest::Texture;
    IDirect3DDevice7* Device() { return device; }
};

TEST_P(HardwareScenes, DrawAsTheSoftwareDevice) {
    const CScene& scene = GetParam();
    scene.draw(*this);
    std::vector<uint32_t> reference = Image();
    int lit = static_cast<int>(
        std::count_if(reference.begin(), reference.end(), [](uint32_t p) { return p != 0; }));
    ASSERT_GT(lit, N) << "the scene draws next to nothing";
    for (const GUID* id : {&IID_IDirect3DHALDevice, &IID_IDirect3DTnLHalDevice}) {
        SCOPED_TRACE(*id == IID_IDirect3DHALDevice ? "HAL" : "TnL HAL");
        Use(*id);
        scene.draw(*this);
        std::vector<uint32_t> got = Image();
        EXPECT_LE(PixelsApart(got, reference), scene.tolerated);
    }
}

// Two triangles of opposite winding.
void Windings(HardwareScenes& t, DWORD cull) {
    t.Device()->SetRenderState(D3DRENDERSTATE_CULLMODE, cull);
    t.DrawTL(D3DPT_TRIANGLELIST, {TL(2, 2, 0.5f, 0xFFFF0000), TL(30, 2, 0.5f, 0xFFFF0000),
                                  TL(2, 30, 0.5f, 0xFFFF0000), TL(34, 34, 0.5f, 0xFF00FF00),
                                  TL(34, 62, 0.5f, 0xFF00FF00), TL(62, 34, 0.5f, 0xFF00FF00)});
}

// A far quad and a near one over it, drawn in the order given.
void Overlap(HardwareScenes& t, DWORD func, BOOL write) {
    t.Device()->SetRenderState(D3DRENDERSTATE_ZFUNC, func);
    t.Device()->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, write);
    t.DrawTL(D3DPT_TRIANGLEFAN, {TL(4, 4, 0.8f, 0xFF0000FF), TL(50, 4, 0.8f, 0xFF0000FF),
                                 TL(50, 50, 0.8f, 0xFF0000FF), TL(4, 50, 0.8f, 0xFF0000FF)});
    t.DrawTL(D3DPT_TRIANGLEFAN, {TL(20, 20, 0.3f, 0xFFFFFF00), TL(60, 20, 0.3f, 0xFFFFFF00),
                                 TL(60, 60, 0.3f, 0xFFFFFF00), TL(20, 60, 0.3f, 0xFFFFFF00)});
    t.Device()->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    t.DrawTL(D3DPT_TRIANGLEFAN, {TL(10, 40, 0.5f, 0xFFFF00FF), TL(40, 40, 0.5f, 0xFFFF00FF),
                                 TL(40, 62, 0.5f, 0xFFFF00FF), TL(10, 62, 0.5f, 0xFFFF00FF)});
}

// A textured quad repeating the texture three times.
void Addressed(HardwareScenes& t, DWORD address, DWORD filter) {
    t.Device()->SetTexture(0, t.Texture(8, 8, 1, Checker));
    t.Device()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    t.Device()->SetTextureStageState(0, D3DTSS_ADDRESS, address);
    t.Device()->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
    t.Device()->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
    t.DrawTL(D3DPT_TRIANGLEFAN, {TL(0, 0, 0.5f, ~0u, -1, -1), TL(64, 0, 0.5f, ~0u, 2, -1),
                                 TL(64, 64, 0.5f, ~0u, 2, 2), TL(0, 64, 0.5f, ~0u, -1, 2)});
}

const CScene SCENES[] = {
    {"CullClockwise", [](HardwareScenes& t) { Windings(t, D3DCULL_CW); }},
    {"CullCounterClockwise", [](HardwareScenes& t) { Windings(t, D3DCULL_CCW); }},
    {"DepthLessEqual", [](HardwareScenes& t) { Overlap(t, D3DCMP_LESSEQUAL, TRUE); }},
    {"DepthGreater", [](HardwareScenes& t) { Overlap(t, D3DCMP_GREATER, TRUE); }},
    {"DepthAlwaysWithoutWrites", [](HardwareScenes& t) { Overlap(t, D3DCMP_ALWAYS, FALSE); }},
    {"DepthOff",
     [](HardwareScenes& t) {
         t.Device()->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_FALSE);
         Overlap(t, D3DCMP_NEVER, TRUE);
     }},
    {"WrapPoint", [](HardwareScenes& t) { Addressed(t, D3DTADDRESS_WRAP, D3DTFG_POINT); }},
    {"WrapBilinear", [](HardwareScenes& t) { Addressed(t, D3DTADDRESS_WRAP, D3DTFG_LINEAR); }},
    {"ClampPoint", [](HardwareScenes& t) { Addressed(t, D3DTADDRESS_CLAMP, D3DTFG_POINT); }},
    {"TwoStagesAndTheFactor",
     [](HardwareScenes& t) {
         IDirect3DDevice7* d = t.Device();
         d->SetTexture(
             0, t.Texture(4, 4, 1, [](int, int, int y) { return y < 2 ? 0x808080u : 0x40C0FFu; }));
         d->SetTexture(
             1, t.Texture(4, 4, 1, [](int, int x, int) { return x < 2 ? 0xFF0000u : 0x00FF00u; }));
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
         d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
         d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
         d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
         d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
         d->SetTextureStageState(1, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
         t.DrawTL(
             D3DPT_TRIANGLEFAN,
             {TL(0, 0, 0.5f, 0xFF8080FF, 0, 0, 0, 0), TL(64, 0, 0.5f, 0xFF80FF80, 1, 0, 1, 0),
              TL(64, 64, 0.5f, 0xFFFF8080, 1, 1, 1, 1), TL(0, 64, 0.5f, 0xFF808080, 0, 1, 0, 1)});
         // The factor alone, over the lower half.
         d->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xFF2050A0);
         d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
         t.DrawTL(D3DPT_TRIANGLELIST, {TL(0, 40, 0.1f), TL(64, 40, 0.1f), TL(0, 64, 0.1f)});
     }},
    {"MipLevelsOnAFloor",
     [](HardwareScenes& t) {
         const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
         IDirect3DDevice7* d = t.Device();
         d->SetTexture(0, t.Texture(32, 32, 6, [&](int level, int x, int y) {
             return ((x ^ y) & 1) ? colours[level] : colours[level] / 2;
         }));
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
         t.Perspective();
         t.DrawL(D3DPT_TRIANGLEFAN, {LV(-20, -1, 1.5f, ~0u, 0, 0), LV(20, -1, 1.5f, ~0u, 40, 0),
                                     LV(20, -1, 60, ~0u, 40, 60), LV(-20, -1, 60, ~0u, 0, 60)});
     },
     N* N / 10},
    // One colour: the software device interpolates colours linearly on the
    // screen, the GPU with perspective, which differs most on such a floor.
    {"FloorThroughTheNearPlane",
     [](HardwareScenes& t) {
         t.Perspective();
         t.DrawL(D3DPT_TRIANGLEFAN,
                 {LV(-1000, -1, -50, 0xFF40C080), LV(1000, -1, -50, 0xFF40C080),
                  LV(1000, -1, 5000, 0xFF40C080), LV(-1000, -1, 5000, 0xFF40C080)});
     }},
    {"ViewportAndDepthRange",
     [](HardwareScenes& t) {
         D3DVIEWPORT7 vp{8, 16, 40, 32, 0.25f, 0.75f};
         t.Device()->SetViewport(&vp);
         t.Perspective();
         t.DrawL(D3DPT_TRIANGLESTRIP, {LV(-3, -3, 3, 0xFFFF0000), LV(-3, 3, 3, 0xFF00FF00),
                                       LV(3, -3, 3, 0xFF0000FF), LV(3, 3, 3, 0xFFFFFFFF)});
         // Screen-space vertices ignore the viewport's mapping but not its
         // rectangle; depth from the range above decides what shows.
         t.DrawTL(D3DPT_TRIANGLEFAN, {TL(0, 0, 0.5f, 0xFF808080), TL(30, 0, 0.5f, 0xFF808080),
                                      TL(30, 64, 0.5f, 0xFF808080), TL(0, 64, 0.5f, 0xFF808080)});
     }},
    {"WireframeFan",
     [](HardwareScenes& t) {
         t.Device()->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
         t.Perspective();
         t.DrawL(D3DPT_TRIANGLEFAN,
                 {LV(0, 0, 4), LV(-3, -2, 5), LV(3, -2, 6), LV(3, 2, 5), LV(-3, 2, 4)});
     }},
    {"LinesPointsAndIndices",
     [](HardwareScenes& t) {
         std::vector<CTestTLVertex> v = {TL(4, 4), TL(60, 10), TL(10, 60), TL(60, 60)};
         t.Device()->DrawPrimitive(D3DPT_LINESTRIP, 0x244, v.data(), 4, 0);
         t.Device()->DrawPrimitive(D3DPT_POINTLIST, 0x244, v.data(), 4, 0);
         WORD indices[] = {0, 1, 3, 0, 3, 2};
         for (CTestTLVertex& p : v) p.diffuse = 0xFF3060C0;
         t.Device()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0x244, v.data(), 4, indices, 6, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Features, HardwareScenes, ::testing::ValuesIn(SCENES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CHardwareDeviceTest, TheProcessorSeesWhatTheGpuDrew) {
    Use(IID_IDirect3DHALDevice);
    DrawTL(D3DPT_TRIANGLEFAN, {TL(0, 0, 0.25f, 0xFFFF0000), TL(32, 0, 0.25f, 0xFFFF0000),
                               TL(32, 64, 0.25f, 0xFFFF0000), TL(0, 64, 0.25f, 0xFFFF0000)});
    // Lock reads it back.
    EXPECT_EQ(Pixel(10, 10), 0xFF0000u);
    EXPECT_EQ(Pixel(50, 10), 0u);
    // A fill by the processor and GDI text on top, then more drawing: all
    // three show.
    RECT right{32, 0, 64, 32};
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x001F;  // blue
    ASSERT_EQ(target->Blt(&right, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    HDC dc = nullptr;
    ASSERT_EQ(target->GetDC(&dc), DD_OK);
    HBRUSH brush = CreateSolidBrush(0x00FFFFFF);
    HPEN pen = CreatePen(0, 1, 0x00FFFFFF);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Rectangle(dc, 36, 40, 64, 64);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
    target->ReleaseDC(dc);
    DrawTL(D3DPT_TRIANGLELIST, {TL(0, 32, 0.1f, 0xFF00FF00), TL(20, 32, 0.1f, 0xFF00FF00),
                                TL(0, 52, 0.1f, 0xFF00FF00)});
    EXPECT_EQ(Pixel(2, 34), 0x00FF00u);   // drawn last
    EXPECT_EQ(Pixel(20, 60), 0xFF0000u);  // drawn first
    EXPECT_EQ(Pixel(50, 10), 0x0000FFu);  // filled
    EXPECT_EQ(Pixel(50, 50), 0xFFFFFFu);  // GDI's rectangle
    // The z-buffer holds the GPU's depths.
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    ASSERT_EQ(zbuffer->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    auto depthAt = [&](int x, int y) {
        return reinterpret_cast<const float*>(static_cast<const uint8_t*>(desc.lpSurface) +
                                              y * desc.lPitch)[x];
    };
    EXPECT_NEAR(depthAt(10, 10), 0.25f, 1e-4f);
    EXPECT_NEAR(depthAt(2, 34), 0.1f, 1e-4f);
    EXPECT_EQ(depthAt(50, 10), 1.0f);
    // Written by the processor, read by the GPU: a near depth stops a draw.
    for (int y = 0; y < 8; ++y)
        std::fill_n(
            reinterpret_cast<float*>(static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch), N,
            0.0f);
    zbuffer->Unlock(nullptr);
    DrawTL(D3DPT_TRIANGLEFAN, {TL(0, 0, 0.05f, 0xFFFFFFFF), TL(64, 0, 0.05f, 0xFFFFFFFF),
                               TL(64, 16, 0.05f, 0xFFFFFFFF), TL(0, 16, 0.05f, 0xFFFFFFFF)});
    EXPECT_EQ(Pixel(10, 4), 0xFF0000u);
    EXPECT_EQ(Pixel(10, 12), 0xFFFFFFu);
}

TEST_F(CHardwareDeviceTest, AWholeFillReplacesWhatTheGpuDrewARefusedOneKeepsIt) {
    Use(IID_IDirect3DHALDevice);
    auto red = [&] {
        DrawTL(D3DPT_TRIANGLEFAN, {TL(0, 0, 0.5f, 0xFFFF0000), TL(64, 0, 0.5f, 0xFFFF0000),
                                   TL(64, 64, 0.5f, 0xFFFF0000), TL(0, 64, 0.5f, 0xFFFF0000)});
    };
    red();
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x07E0;  // green
    EXPECT_EQ(target->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL | DDBLT_WAIT, &fx),
              DDERR_INVALIDPARAMS);
    EXPECT_EQ(target->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, nullptr),
              DDERR_INVALIDPARAMS);
    EXPECT_EQ(Pixel(5, 5), 0xFF0000u);
    ASSERT_EQ(target->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    EXPECT_EQ(Pixel(5, 5), 0x00FF00u);
    red();
    ASSERT_EQ(target->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    DrawTL(D3DPT_TRIANGLELIST,
           {TL(0, 0, 0.5f, 0xFF0000FF), TL(20, 0, 0.5f, 0xFF0000FF), TL(0, 20, 0.5f, 0xFF0000FF)});
    EXPECT_EQ(Pixel(2, 2), 0x0000FFu);
    EXPECT_EQ(Pixel(40, 40), 0x00FF00u);
}

TEST_F(CHardwareDeviceTest, ATextureChangedByTheProcessorIsUploadedAgain) {
    Use(IID_IDirect3DTnLHalDevice);
    IDirectDrawSurface7* texture = Texture(4, 4, 1, [](int, int, int) { return 0xFF0000u; });
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    auto quad = [&] {
        DrawTL(D3DPT_TRIANGLEFAN, {TL(0, 0, 0.5f, ~0u, 0, 0), TL(64, 0, 0.5f, ~0u, 1, 0),
                                   TL(64, 64, 0.5f, ~0u, 1, 1), TL(0, 64, 0.5f, ~0u, 0, 1)});
    };
    quad();
    EXPECT_EQ(Pixel(32, 32), 0xFF0000u);
    ASSERT_TRUE(FillMipChain565(texture, [](int, int, int) { return 0x0000FFu; }));
    Clear();
    quad();
    EXPECT_EQ(Pixel(32, 32), 0x0000FFu);
}

TEST_F(CHardwareDeviceTest, TargetsOfEachDisplayFormat) {
    struct CFormat {
        DWORD bits, red, green, blue;
    } formats[] = {{16, 0x7C00, 0x03E0, 0x001F}, {32, 0xFF0000, 0xFF00, 0xFF}};
    for (const CFormat& f : formats) {
        SCOPED_TRACE(f.bits);
        Close();
        Open(f.bits, f.red, f.green, f.blue);
        Use(IID_IDirect3DHALDevice);
        Clear(0x00204080);
        DrawTL(D3DPT_TRIANGLELIST, {TL(0, 0, 0.5f, 0xFFFF8000), TL(64, 0, 0.5f, 0xFFFF8000),
                                    TL(0, 64, 0.5f, 0xFFFF8000)});
        uint32_t orange = Pixel(4, 4), cleared = Pixel(60, 60);
        EXPECT_NEAR(static_cast<int>(orange >> 16), 0xFF, 8);
        EXPECT_NEAR(static_cast<int>((orange >> 8) & 0xFF), 0x80, 8);
        EXPECT_NEAR(static_cast<int>(orange & 0xFF), 0, 8);
        EXPECT_NEAR(static_cast<int>(cleared >> 16), 0x20, 8);
        EXPECT_NEAR(static_cast<int>((cleared >> 8) & 0xFF), 0x40, 8);
        EXPECT_NEAR(static_cast<int>(cleared & 0xFF), 0x80, 8);
    }
}

TEST_F(CHardwareDeviceTest, FailuresOfTheVideoCopies) {
    struct CCase {
        const char* fault;
        HRESULT created;  // from CreateDevice
        HRESULT drawn;    // from a textured draw
    } cases[] = {{"GL::CreateRenderTarget", DDERR_OUTOFVIDEOMEMORY, D3D_OK},
                 {"GL::CreateDepthBuffer", DDERR_OUTOFVIDEOMEMORY, D3D_OK},
                 {"GL::CreateTexture", D3D_OK, DDERR_OUTOFVIDEOMEMORY}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.fault);
        // A new target, so that no video copy is left from before.
        Close();
        Open(16, 0xF800, 0x07E0, 0x001F);
        Use(IID_IDirect3DRGBDevice);
        Platform::InjectFault(c.fault, E_FAIL, Platform::FAULT_ALWAYS);
        IDirect3DDevice7* hal = nullptr;
        EXPECT_EQ(direct3D->CreateDevice(IID_IDirect3DHALDevice, target, &hal), c.created);
        if (hal) {
            hal->SetTexture(0, Texture(4, 4, 1, [](int, int, int) { return 0xFFFFFFu; }));
            CTestTLVertex v[3] = {TL(0, 0), TL(9, 0), TL(0, 9)};
            EXPECT_EQ(hal->DrawPrimitive(D3DPT_TRIANGLELIST, 0x244, v, 3, 0), c.drawn);
            hal->Release();
        } else {
            EXPECT_EQ(c.created == D3D_OK, false);
        }
        Platform::ClearFaults();
    }
}

TEST_F(CHardwareDeviceTest, BadCallsAreRefusedAsBySoftware) {
    Use(IID_IDirect3DHALDevice);
    CTestTLVertex v[3] = {TL(0, 0), TL(9, 0), TL(0, 9)};
    WORD outOfRange[3] = {0, 1, 3};
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x244, nullptr, 3, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x001, v, 3, 0),
              D3DERR_INVALIDVERTEXFORMAT);
    EXPECT_EQ(device->DrawPrimitive(9, 0x244, v, 3, 0), D3DERR_INVALIDPRIMITIVETYPE);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x244, v, 2, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0x244, v, 3, outOfRange, 3, 0),
              DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1, 0), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->SetRenderState(NORVIK_RENDERSTATE_COUNT, 0), DDERR_INVALIDPARAMS);
    Platform::InjectFault("IDirect3DDevice7::DrawPrimitive", DDERR_GENERIC);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x244, v, 3, 0), DDERR_GENERIC);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x244, v, 3, 0), D3D_OK);
}

}  // namespace
