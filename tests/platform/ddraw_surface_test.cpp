// DirectDraw: display modes, the flipping chain, blits, locks, mipmap
// chains, attachments and reference counts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d.h"
#include "platform/ddraw.h"
#include "platform/testing.h"

namespace {

class DirectDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        Platform::UseHeadlessBackend();
        void* created = nullptr;
        ASSERT_EQ(DirectDrawCreateEx(nullptr, &created, IID_IDirectDraw7, nullptr), DD_OK);
        dd = static_cast<IDirectDraw7*>(created);
    }
    void TearDown() override {
        if (dd) dd->Release();
    }

    void Exclusive() {
        ASSERT_EQ(dd->SetCooperativeLevel(reinterpret_cast<HWND>(1),
                                          DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_ALLOWREBOOT),
                  DD_OK);
    }

    IDirectDrawSurface7* Plain(DWORD width, DWORD height, DWORD bits = 0) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (bits ? DDSD_PIXELFORMAT : 0);
        desc.dwWidth = width;
        desc.dwHeight = height;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        if (bits == 32) {
            desc.ddpfPixelFormat = DDPIXELFORMAT{
                sizeof(DDPIXELFORMAT), DDPF_RGB, 0, {32}, {0xFF0000}, {0xFF00}, {0xFF}, 0};
        }
        IDirectDrawSurface7* surface = nullptr;
        EXPECT_EQ(dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
        return surface;
    }

    static uint32_t Read(IDirectDrawSurface7* surface, int x, int y) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        const auto* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
        uint32_t value = desc.ddpfPixelFormat.dwRGBBitCount == 32
                             ? reinterpret_cast<const uint32_t*>(row)[x]
                             : reinterpret_cast<const uint16_t*>(row)[x];
        surface->Unlock(nullptr);
        return value;
    }

    IDirectDraw7* dd = nullptr;
};

TEST_F(DirectDrawTest, DisplayModesNeedExclusiveCooperation) {
    EXPECT_EQ(dd->SetDisplayMode(1024, 768, 16, 0, 0), DDERR_NOEXCLUSIVEMODE);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    EXPECT_EQ(dd->CreateSurface(&desc, nullptr, nullptr), DDERR_INVALIDPARAMS);
    Exclusive();
    EXPECT_EQ(dd->SetDisplayMode(1024, 768, 24, 0, 0), DDERR_UNSUPPORTED);
    EXPECT_EQ(dd->SetDisplayMode(640, 480, 32, 0, 0), DD_OK);
    EXPECT_GE(Platform::FindTrace("display mode set 640x480x32"), 0);
    IDirectDrawSurface7* plain = Plain(4, 4);
    DDPIXELFORMAT format{};
    plain->GetPixelFormat(&format);
    EXPECT_EQ(format.dwRGBBitCount, 32u);
    plain->Release();
    // Leaving exclusive mode gives the desktop back, once.
    ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    EXPECT_GE(Platform::FindTrace("display mode restored"), 0);
    dd->Release();
    dd = nullptr;
    int restored = 0;
    for (const std::string& line : Platform::TraceLines())
        restored += line == "display mode restored";
    EXPECT_EQ(restored, 1);
}

TEST_F(DirectDrawTest, ReleasingTheObjectRestoresTheMode) {
    Exclusive();
    dd->SetDisplayMode(800, 600, 16, 0, 0);
    dd->Release();
    dd = nullptr;
    EXPECT_GE(Platform::FindTrace("display mode restored"), 0);
}

TEST_F(DirectDrawTest, FlippingChainPresentsTheBackBuffer) {
    Exclusive();
    dd->SetDisplayMode(64, 32, 16, 0, 0);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps =
        DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    desc.dwBackBufferCount = 1;
    IDirectDrawSurface7* primary = nullptr;
    ASSERT_EQ(dd->CreateSurface(&desc, &primary, nullptr), DD_OK);
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    IDirectDrawSurface7* back = nullptr;
    ASSERT_EQ(primary->GetAttachedSurface(&caps, &back), DD_OK);
    std::vector<uint32_t> shown;
    int hook = Platform::AddPresentHook([&](const Platform::CFrame& frame) {
        EXPECT_EQ(frame.width, 64);
        EXPECT_EQ(frame.height, 32);
        EXPECT_EQ(frame.bitsPerPixel, 16);
        shown.push_back(*static_cast<const uint16_t*>(frame.pixels));
    });
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    for (uint16_t colour : {0xF800, 0x07E0}) {
        fx.dwFillColor = colour;
        ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
        ASSERT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    }
    Platform::RemovePresentHook(hook);
    EXPECT_EQ(shown, (std::vector<uint32_t>{0xF800, 0x07E0}));
    // A device context held on a chain surface makes the flip wait.
    HDC dc = nullptr;
    ASSERT_EQ(back->GetDC(&dc), DD_OK);
    EXPECT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACEBUSY);
    back->ReleaseDC(dc);
    EXPECT_EQ(back->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
    // The chain holds the back buffer: ours is the second reference.
    EXPECT_EQ(back->Release(), 1u);
    EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(DirectDrawTest, BlitsFillCopyStretchAndKey) {
    Exclusive();
    IDirectDrawSurface7* a = Plain(8, 8);
    IDirectDrawSurface7* b = Plain(4, 4);
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x001F;
    ASSERT_EQ(b->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    RECT corner{0, 0, 2, 2};
    fx.dwFillColor = 0xF800;
    ASSERT_EQ(b->Blt(&corner, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    RECT outside{2, 2, 5, 4};
    EXPECT_EQ(b->Blt(&outside, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDRECT);
    // Stretched copy 4x4 -> 8x8.
    ASSERT_EQ(a->Blt(nullptr, b, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(Read(a, 0, 0), 0xF800u);
    EXPECT_EQ(Read(a, 3, 3), 0xF800u);
    EXPECT_EQ(Read(a, 4, 4), 0x001Fu);
    EXPECT_EQ(Read(a, 7, 7), 0x001Fu);
    // Source key: red pixels of b are skipped.
    fx.dwFillColor = 0x07E0;
    a->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    fx.ddckSrcColorkey.dwColorSpaceLowValue = fx.ddckSrcColorkey.dwColorSpaceHighValue = 0xF800;
    ASSERT_EQ(a->Blt(nullptr, b, nullptr, DDBLT_KEYSRCOVERRIDE | DDBLT_WAIT, &fx), DD_OK);
    EXPECT_EQ(Read(a, 0, 0), 0x07E0u);
    EXPECT_EQ(Read(a, 7, 7), 0x001Fu);
    // Between formats: 16 to 32 bits.
    IDirectDrawSurface7* wide = Plain(4, 4, 32);
    ASSERT_EQ(wide->Blt(nullptr, b, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(Read(wide, 0, 0) & 0xFFFFFF, 0xF80000u);
    EXPECT_EQ(Read(wide, 3, 3) & 0xFFFFFF, 0x0000F8u);
    // Onto itself.
    RECT left{0, 0, 2, 4}, right{2, 0, 4, 4};
    ASSERT_EQ(b->Blt(&right, b, &left, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(Read(b, 2, 0), 0xF800u);
    EXPECT_EQ(b->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
    for (IDirectDrawSurface7* s : {a, b, wide}) EXPECT_EQ(s->Release(), 0u);
}

TEST_F(DirectDrawTest, LocksGivePitchFormatAndExclusion) {
    Exclusive();
    IDirectDrawSurface7* s = Plain(7, 3);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    RECT rect{2, 1, 4, 3};
    ASSERT_EQ(s->Lock(&rect, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_GE(desc.lPitch, 14);
    EXPECT_EQ(desc.ddpfPixelFormat.dwRBitMask, 0xF800u);
    EXPECT_TRUE(desc.dwFlags & DDSD_LPSURFACE);
    *static_cast<uint16_t*>(desc.lpSurface) = 0x1234;
    HDC dc = nullptr;
    EXPECT_NE(s->GetDC(&dc), DD_OK) << "no device context while locked";
    EXPECT_NE(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DD_OK);
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
    EXPECT_EQ(Read(s, 2, 1), 0x1234u);
    RECT bad{5, 0, 8, 1};
    EXPECT_EQ(s->Lock(&bad, &desc, DDLOCK_WAIT, nullptr), DDERR_INVALIDRECT);
    s->Release();
}

TEST_F(DirectDrawTest, MipmapChainsHalveDownToTheCount) {
    Exclusive();
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_MIPMAPCOUNT;
    desc.dwWidth = 64;
    desc.dwHeight = 16;
    desc.dwMipMapCount = 7;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_MIPMAP |
                          DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    IDirectDrawSurface7* top = nullptr;
    ASSERT_EQ(dd->CreateSurface(&desc, &top, nullptr), DD_OK);
    std::vector<std::pair<DWORD, DWORD>> sizes;
    IDirectDrawSurface7* level = top;
    level->AddRef();
    while (level) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof(d);
        level->GetSurfaceDesc(&d);
        sizes.emplace_back(d.dwWidth, d.dwHeight);
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
        IDirectDrawSurface7* next = nullptr;
        HRESULT hr = level->GetAttachedSurface(&caps, &next);
        level->Release();
        level = SUCCEEDED(hr) ? next : nullptr;
    }
    std::vector<std::pair<DWORD, DWORD>> expected = {{64, 16}, {32, 8}, {16, 4}, {8, 2},
                                                     {4, 1},   {2, 1},  {1, 1}};
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(top->Release(), 0u);
}

TEST_F(DirectDrawTest, SurfacesRefuseWhatTheyCannotBe) {
    Exclusive();
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    IDirectDrawSurface7* s = nullptr;
    struct {
        DWORD width, height, caps, flags;
        DDPIXELFORMAT format;
        HRESULT expected;
    } cases[] = {
        {0, 4, DDSCAPS_OFFSCREENPLAIN, 0, {}, DDERR_INVALIDPARAMS},
        {100000, 100000, DDSCAPS_OFFSCREENPLAIN, 0, {}, DDERR_OUTOFMEMORY},
        {4, 4, DDSCAPS_ZBUFFER, 0, {}, DDERR_INVALIDPIXELFORMAT},
        {4,
         4,
         DDSCAPS_ZBUFFER,
         DDSD_PIXELFORMAT,
         {sizeof(DDPIXELFORMAT), DDPF_ZBUFFER, 0, {12}, {0}, {0}, {0}, 0},
         DDERR_INVALIDPIXELFORMAT},
        {4,
         4,
         DDSCAPS_TEXTURE,
         DDSD_PIXELFORMAT,
         {sizeof(DDPIXELFORMAT), DDPF_FOURCC, 0x31545844, {0}, {0}, {0}, {0}, 0},
         DDERR_INVALIDPIXELFORMAT},
    };
    for (const auto& c : cases) {
        desc.dwWidth = c.width;
        desc.dwHeight = c.height;
        desc.ddsCaps.dwCaps = c.caps;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | c.flags;
        desc.ddpfPixelFormat = c.format;
        EXPECT_EQ(dd->CreateSurface(&desc, &s, nullptr), c.expected) << c.width << " " << c.caps;
        EXPECT_EQ(s, nullptr);
    }
    // A z-buffer must match the surface it is attached to.
    IDirectDrawSurface7* target = Plain(8, 8);
    desc.dwWidth = desc.dwHeight = 4;
    desc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.ddpfPixelFormat =
        DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_ZBUFFER, 0, {16}, {0}, {0}, {0}, 0};
    IDirectDrawSurface7* depth = nullptr;
    ASSERT_EQ(dd->CreateSurface(&desc, &depth, nullptr), DD_OK);
    EXPECT_EQ(target->AddAttachedSurface(depth), DDERR_CANNOTATTACHSURFACE);
    depth->Release();
    target->Release();
}

TEST_F(DirectDrawTest, InterfacesAndReferences) {
    void* object = nullptr;
    EXPECT_EQ(dd->QueryInterface(IID_IDirect3DDevice7, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, &object), DD_OK);
    auto* d3d = static_cast<IDirect3D7*>(object);
    // The Direct3D object keeps the DirectDraw object alive.
    EXPECT_EQ(dd->AddRef(), 3u);
    EXPECT_EQ(dd->Release(), 2u);
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(dd->AddRef(), 2u);
    dd->Release();
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirect3D7, nullptr), E_NOINTERFACE);
    Platform::InjectFault("DirectDrawCreateEx", DDERR_NODIRECTDRAWHW);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr),
              DDERR_NODIRECTDRAWHW);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
