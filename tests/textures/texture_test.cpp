// Textures made on the software device: both creation roads, their step
// codes, the 16-bit conversion, mipmap averaging and the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/error.h"
#include "platform/gdi.h"
#include "tests/support/device_app.h"
#include "tests/support/surface_pixels.h"
#include "textures/texture.h"
#include "textures/texturemanager.h"

namespace {

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::ResetForTest(); }
    void TearDown() override {
        app.Shutdown(31);
        Platform::ResetForTest();
    }
    void Start(uint32_t bitsPerPixel = 16) {
        config = DeviceConfig();
        config.bitsPerPixel = bitsPerPixel;
        ASSERT_TRUE(StartHeadlessDevice(app, config));
        ASSERT_NE(app.DeviceField(), nullptr);
    }
    // The 16-bit pixels of a texture's top level, row by row.
    static std::vector<uint16_t> Pixels16(CTexture& texture) {
        return SurfacePixels16(texture.GetSurface());
    }

    CTempDrive drive{"norvik_world"};
    AppConfig config{};
    CDeviceApp app;
};

TEST(TextureBasics, CountBitsAndStages) {
    struct Bits {
        DWORD mask;
        DWORD count;
    };
    for (Bits b : {Bits{0xF800, 5}, Bits{0x07E0, 6}, Bits{0, 0}, Bits{0xFFFFFFFF, 32}})
        EXPECT_EQ(CTexture::CountBits(b.mask), b.count) << std::hex << b.mask;

    CTexture texture;
    EXPECT_EQ(texture.GetStage(), 0);
    texture.SetStage(7);
    EXPECT_EQ(texture.GetStage(), 7);
    texture.SetStage(8);
    texture.SetStage(-1);
    EXPECT_EQ(texture.GetStage(), 7);
    EXPECT_EQ(texture.GetSurface(), nullptr);
    EXPECT_EQ(texture.GetDC(), nullptr);
    texture.ReleaseSurface();  // nothing to release, twice
    texture.ReleaseSurface();
}

TEST_F(TextureTest, RgbBytesBecomeSixteenBitPixelsCutDown) {
    Start(16);
    const BYTE bytes[] = {255, 0, 0, 128, 128, 128, 0, 0, 255, 255, 255, 255};
    CTexture texture;
    ASSERT_EQ(texture.CreateFromMemory(&app, 4, 1, bytes, 0), 0u);
    EXPECT_EQ(texture.GetWidth(), 4u);
    EXPECT_EQ(texture.GetHeight(), 1u);
    EXPECT_EQ(texture.GetDescription().dwTextureStage, 0u);
    EXPECT_EQ(Pixels16(texture), (std::vector<uint16_t>{0xF800, 0x7BEF, 0x001F, 0xFFFF}));
}

TEST_F(TextureTest, LightmapRoadGivesAPaintableSurface) {
    Start(16);
    CTexture lightmap;
    lightmap.SetStage(1);
    ASSERT_EQ(lightmap.CreateFromMemory(&app, 16, 16, nullptr, 0), 0u);
    EXPECT_FALSE(lightmap.IsMipmapped());
    EXPECT_EQ(lightmap.GetDescription().dwTextureStage, 1u);
    HDC dc = lightmap.GetDC();
    ASSERT_NE(dc, nullptr);
    SetPixel(dc, 3, 2, RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 3, 2), RGB(255, 0, 0) & 0xF8F8F8);
    lightmap.ReleaseDC(dc);
    lightmap.ReleaseSurface();
    EXPECT_EQ(lightmap.GetSurface(), nullptr);
    EXPECT_EQ(lightmap.GetWidth(), 0u);
}

// Textures made like a model take its description with their own stage,
// one at a time (blank) or as a set painted from RGB texels.
TEST_F(TextureTest, TexturesMadeLikeAModelTakeItsDescription) {
    Start(16);
    CTexture model;
    model.SetStage(1);
    ASSERT_EQ(model.CreateFromMemory(&app, 4, 1, nullptr, 0), 0u);
    auto sameButStage = [&](const CTexture& texture, DWORD stage) {
        DDSURFACEDESC2 expected = model.GetDescription();
        expected.dwTextureStage = stage;
        return std::memcmp(&texture.GetDescription(), &expected, sizeof(expected)) == 0;
    };

    CTexture blank;
    blank.SetStage(2);
    ASSERT_EQ(blank.CreateBlankLike(&app, model), 0u);
    EXPECT_TRUE(sameButStage(blank, 2));
    EXPECT_EQ(Pixels16(blank), (std::vector<uint16_t>{0, 0, 0, 0}));

    const BYTE red[] = {255, 0, 0, 128, 128, 128, 0, 0, 255, 255, 255, 255};
    const BYTE grey[] = {0, 0, 0, 8, 4, 8, 16, 16, 16, 255, 0, 255};
    CTexture set[2];
    CTexture* textures[2] = {&set[0], &set[1]};
    const BYTE* texels[2] = {red, grey};
    for (CTexture& t : set) t.SetStage(3);
    ASSERT_EQ(CTexture::CreateRgbSetLike(&app, model, textures, texels, 2), 0u);
    EXPECT_TRUE(sameButStage(set[0], 3));
    EXPECT_TRUE(sameButStage(set[1], 3));
    EXPECT_FALSE(set[1].IsMipmapped());
    // As SetPixel stores them: the top bits of each byte.
    EXPECT_EQ(Pixels16(set[0]), (std::vector<uint16_t>{0xF800, 0x8410, 0x001F, 0xFFFF}));
    EXPECT_EQ(Pixels16(set[1]), (std::vector<uint16_t>{0x0000, 0x0821, 0x1082, 0xF81F}));

    // Textures at different stages, or no model surface: none keeps or gets one.
    set[1].SetStage(4);
    EXPECT_EQ(CTexture::CreateRgbSetLike(&app, model, textures, texels, 2), TEXTURE_NOTHING);
    EXPECT_EQ(set[0].GetSurface(), nullptr);
    EXPECT_EQ(set[1].GetSurface(), nullptr);
    CTexture empty;
    EXPECT_EQ(CTexture::CreateRgbSetLike(&app, empty, textures, texels, 1), TEXTURE_NOTHING);
    EXPECT_EQ(set[0].GetSurface(), nullptr);
}

TEST_F(TextureTest, LoadFromFileTakesTheBitmapsOwnSize) {
    Start(16);
    WriteBitmap(drive.folder / "wide.bmp", 100, 60,
                [](int x, int) { return x < 50 ? 0xFF0000u : 0x0000FFu; });
    CTexture texture;
    ASSERT_EQ(texture.LoadFromFile(&app, "C:\\wide.bmp", 0, 0, 0), 0u);
    EXPECT_EQ(texture.GetWidth(), 100u);
    EXPECT_EQ(texture.GetHeight(), 60u);
    std::vector<uint16_t> pixels = Pixels16(texture);
    EXPECT_EQ(pixels[10], 0xF800);
    EXPECT_EQ(pixels[90], 0x001F);
}

// The device reports the largest texture it takes, and a bitmap past it in
// either direction fails at the staging surface; the edge itself loads.
TEST_F(TextureTest, BitmapsPastTheDevicesLargestTextureFail) {
    Start(16);
    D3DDEVICEDESC7 caps{};
    ASSERT_EQ(app.DeviceField()->GetCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.dwMaxTextureWidth, 2048u);
    EXPECT_EQ(caps.dwMaxTextureHeight, 2048u);
    struct Case {
        int width, height;
        uint32_t code;
    } cases[] = {
        {2048, 2, 0}, {2, 2048, 0}, {2049, 2, TEXTURE_NO_STAGING}, {2, 2049, TEXTURE_NO_STAGING}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        WriteBitmap(drive.folder / "edge.bmp", c.width, c.height, [](int, int) { return 0u; });
        CTexture texture;
        EXPECT_EQ(texture.LoadFromFile(&app, "C:\\edge.bmp", 0, 0, 1), c.code);
        EXPECT_EQ(texture.GetSurface() != nullptr, c.code == 0);
    }
}

TEST_F(TextureTest, StepFailuresGiveTheirCodes) {
    Start(16);
    WriteBitmap(drive.folder / "a.bmp", 8, 8, [](int, int) { return 0x808080u; });
    struct Case {
        const char* fault;  // null: none
        const char* path;
        uint32_t fileCode;
    };
    const Case cases[] = {
        {nullptr, "C:\\missing.bmp", TEXTURE_NO_BITMAP},
        {nullptr, nullptr, TEXTURE_NO_APPLICATION},
        {"IDirectDraw7::CreateSurface", "C:\\a.bmp", TEXTURE_NO_STAGING},
        {"IDirect3DDevice7::EnumTextureFormats", "C:\\a.bmp", TEXTURE_NO_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "no path");
        CTexture texture;
        if (c.fault) Platform::InjectFault(c.fault, E_FAIL, 1);
        EXPECT_EQ(texture.LoadFromFile(&app, c.path, 0, 0, 0), c.fileCode);
        Platform::ClearFaults();
        EXPECT_EQ(texture.GetSurface(), nullptr);
    }
    CTexture texture;
    EXPECT_EQ(texture.LoadFromFile(nullptr, "C:\\a.bmp", 0, 0, 0), TEXTURE_NO_APPLICATION);
    EXPECT_EQ(texture.CreateFromMemory(nullptr, 16, 16, nullptr, 0), TEXTURE_NOTHING);
    Platform::InjectFault("IDirectDraw7::CreateSurface", E_FAIL, 1);
    EXPECT_EQ(texture.CreateFromMemory(&app, 16, 16, nullptr, 0), TEXTURE_SURFACE_FAILED);
    EXPECT_EQ(texture.GetSurface(), nullptr);
    EXPECT_EQ(texture.FillFromRGB(&app, nullptr, nullptr), TEXTURE_NOTHING);
    EXPECT_EQ(texture.ChooseTextureFormat(app.DeviceField(), nullptr), TEXTURE_NOTHING);
    EXPECT_EQ(texture.CreateTextureSurface(nullptr, app.DeviceField(), nullptr), TEXTURE_NOTHING);
}

TEST_F(TextureTest, MissingDeviceRaises) {
    config = DeviceConfig();
    config.layers = LAYER_DIRECTDRAW;
    Platform::UseHeadlessBackend();
    ASSERT_EQ(app.CreateMainWindow(&config), 0);
    app.CreateDD(&config);
    CTexture texture;
    try {
        texture.CreateFromMemory(&app, 16, 16, nullptr, 0);
        FAIL() << "no error";
    } catch (const CError& error) {
        EXPECT_STREQ(error.GetMessage(), "Tried to use an invalid D3D device.");
    }
}

TEST_F(TextureTest, MipLevelsAreTruncatedAveragesOfTheirBlocks) {
    Start(32);  // exact bytes, so that small values survive
    CTexture texture;
    IDirectDrawSurface7* staging =
        texture.CreateStagingSurface(app.GetDirectDraw(), app.DeviceField(), 8, 8, 2);
    ASSERT_NE(staging, nullptr);
    ASSERT_TRUE(texture.IsMipmapped());
    HDC dc = nullptr;
    ASSERT_EQ(staging->GetDC(&dc), DD_OK);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) SetPixel(dc, x, y, RGB(0, 0, 0));
    // Block (0, 0): one pixel (1, 1, 1), three black. Block (1, 0): mixed.
    SetPixel(dc, 0, 0, RGB(1, 1, 1));
    SetPixel(dc, 2, 0, RGB(200, 100, 50));
    SetPixel(dc, 3, 0, RGB(100, 50, 25));
    SetPixel(dc, 2, 1, RGB(3, 3, 3));
    staging->ReleaseDC(dc);

    EXPECT_EQ(texture.GenerateMipmaps(staging), 0u);

    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    IDirectDrawSurface7* level = nullptr;
    ASSERT_EQ(staging->GetAttachedSurface(&caps, &level), DD_OK);
    ASSERT_EQ(level->GetDC(&dc), DD_OK);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(75, 38, 19));
    level->ReleaseDC(dc);
    level->Release();
    staging->Release();
}

TEST_F(TextureTest, ColourKeyComesFromTheFormatsMasks) {
    Start(16);
    CTexture texture;
    texture.SetColorKey(255, 0, 255);
    IDirectDrawSurface7* staging =
        texture.CreateStagingSurface(app.GetDirectDraw(), app.DeviceField(), 4, 4, 0);
    ASSERT_NE(staging, nullptr);
    ASSERT_EQ(texture.ChooseTextureFormat(app.DeviceField(), staging), 0u);
    const DDSURFACEDESC2& desc = texture.GetDescription();
    EXPECT_TRUE(desc.dwFlags & DDSD_PIXELFORMAT);
    EXPECT_EQ(desc.ddpfPixelFormat.dwRBitMask, 0xF800u);
    ASSERT_TRUE(desc.dwFlags & DDSD_CKSRCBLT);
    EXPECT_EQ(desc.ddckCKSrcBlt.dwColorSpaceLowValue, 0x780Fu);
    EXPECT_EQ(desc.ddckCKSrcBlt.dwColorSpaceHighValue, 0x780Fu);
    staging->Release();
}

class TextureManagerTest : public TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        Start(16);
        for (const char* name : {"a", "b", "c"})
            WriteBitmap(drive.folder / (std::string(name) + ".bmp"), 4, 4,
                        [](int, int) { return 0x00FF00u; });
    }
};

TEST_F(TextureManagerTest, AddFindAndCountReferences) {
    EXPECT_EQ(app.GetTexture("a"), nullptr);
    EXPECT_TRUE(app.AddTexture("C:\\a.bmp", "a", 0));
    EXPECT_TRUE(app.AddTexture("C:\\b.bmp", "b", 0));
    // The third name in sorted order makes the tree rotate: false, but added.
    EXPECT_FALSE(app.AddTexture("C:\\c.bmp", "c", 0));
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_NE(app.GetTexture(name), nullptr) << name;
        EXPECT_EQ(app.GetTexture(name)->GetWidth(), 4u);
    }
    // A bitmap that cannot be read adds nothing.
    EXPECT_FALSE(app.AddTexture("C:\\none.bmp", "none", 0));
    EXPECT_EQ(app.GetTexture("none"), nullptr);
    // Names differ by case.
    EXPECT_EQ(app.GetTexture("A"), nullptr);

    // Acquire takes a reference: two releases remove the entry.
    ASSERT_EQ(app.AcquireTexture("b"), app.GetTexture("b"));
    EXPECT_FALSE(app.ReleaseTexture("b"));
    EXPECT_NE(app.GetTexture("b"), nullptr);
    EXPECT_TRUE(app.ReleaseTexture("b"));
    EXPECT_EQ(app.GetTexture("b"), nullptr);
    EXPECT_FALSE(app.ReleaseTexture("b"));
    EXPECT_EQ(app.AcquireTexture("b"), nullptr);
    EXPECT_NE(app.GetTexture("a"), nullptr);
    EXPECT_NE(app.GetTexture("c"), nullptr);
}

TEST_F(TextureManagerTest, SameNameTwiceGivesTwoEntries) {
    app.AddTexture("C:\\a.bmp", "same", 0);
    CTexture* first = app.GetTexture("same");
    app.AddTexture("C:\\b.bmp", "same", 0);
    CTexture* found = app.GetTexture("same");
    ASSERT_NE(found, nullptr);
    // One release removes one of the two; the other is still found.
    EXPECT_TRUE(app.ReleaseTexture("same"));
    CTexture* left = app.GetTexture("same");
    ASSERT_NE(left, nullptr);
    EXPECT_NE(left, found);
    EXPECT_TRUE(left == first || found == first);
    EXPECT_TRUE(app.ReleaseTexture("same"));
    EXPECT_EQ(app.GetTexture("same"), nullptr);
}

TEST_F(TextureManagerTest, WithoutARegistryNothingIsRegisteredOrBound) {
    ASSERT_TRUE(app.AddTexture("C:\\a.bmp", "a", 0));
    CTexture* texture = app.GetTexture("a");
    IDirectDrawSurface7* surface = texture->GetSurface();
    surface->AddRef();
    ASSERT_EQ(app.SetTexture(0, texture), D3D_OK);
    ASSERT_EQ(app.SetTexture(0, nullptr), D3D_OK);  // the device lets go of it

    // Taking the registry away destroys its textures.
    app.SetTextureRegistry(nullptr);
    EXPECT_EQ(surface->Release(), 0u);
    EXPECT_FALSE(app.AddTexture("C:\\b.bmp", "b", 0));
    EXPECT_EQ(app.GetTexture("b"), nullptr);
    EXPECT_EQ(app.AcquireTexture("b"), nullptr);
    EXPECT_FALSE(app.ReleaseTexture("b"));
    // A texture made outside a registry cannot be bound without one: its
    // surface would be unknown and the stage silently left empty.
    CTexture own;
    ASSERT_EQ(own.CreateFromMemory(&app, 4, 4, nullptr, 0), 0u);
    EXPECT_EQ(app.SetTexture(1, &own), D3DERR_INVALIDCALL);
    EXPECT_EQ(app.SetTexture(1, nullptr), D3D_OK);
    app.Shutdown(31);  // safe with no registry
}

TEST_F(TextureManagerTest, ManagerDestructionReleasesEverySurface) {
    auto manager = std::make_unique<CTextureManager>();
    ASSERT_TRUE(manager->AddTexture(&app, "C:\\a.bmp", "a", 0));
    IDirectDrawSurface7* surface = manager->GetTexture("a")->GetSurface();
    surface->AddRef();
    manager.reset();
    EXPECT_EQ(surface->Release(), 0u);  // the manager's reference was given back
}

}  // namespace
