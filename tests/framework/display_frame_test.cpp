// The display layer's observable behaviour: the first frame, the screen
// rectangle, colour conversion, flips and the release of the layers.
#include <algorithm>
#include <vector>

#include "core/colour.h"
#include "platform/gdi.h"
#include "platform/png.h"
#include "tests/framework/display_fixture.h"

namespace {

struct CCapture {
    std::vector<std::vector<uint32_t>> frames;
    int width = 0, height = 0;
    int hook = 0;
    CCapture() {
        hook = Platform::AddPresentHook([this](const Platform::CFrame& frame) {
            frames.push_back(Platform::FrameToRgb(frame));
            width = frame.width;
            height = frame.height;
        });
    }
    ~CCapture() { Platform::RemovePresentHook(hook); }
};

TEST_F(CDisplayTest, FirstFrameIsLoadingInWhiteOnBlackCentredOnTheTopLine) {
    CCapture capture;
    app->CreateDD(&config);
    ASSERT_EQ(capture.frames.size(), 1u);
    ASSERT_EQ(capture.width, 1024);
    ASSERT_EQ(capture.height, 768);
    const auto& frame = capture.frames[0];
    int minX = 1024, maxX = -1, minY = 768, maxY = -1, white = 0;
    for (int y = 0; y < 768; ++y) {
        for (int x = 0; x < 1024; ++x) {
            uint32_t p = frame[static_cast<size_t>(y) * 1024 + x];
            if (p == 0) continue;
            // Only white and the antialiased greys between it and black.
            uint32_t r = p >> 16, g = (p >> 8) & 255, b = p & 255;
            ASSERT_TRUE(std::max({r, g, b}) - std::min({r, g, b}) <= 8) << x << "," << y;
            if (p == 0xFFFFFF) ++white;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    ASSERT_GT(white, 20);
    EXPECT_LT(maxY, 24);  // the first text line
    EXPECT_GT(maxX - minX, 40);
    EXPECT_LT(maxX - minX, 200);
    EXPECT_NEAR((minX + maxX) / 2.0, 512.0, 6.0);
}

TEST_F(CDisplayTest, SetUpLeavesTheModeTheChainAndTheScreenRectangle) {
    app->CreateDD(&config);
    EXPECT_GE(Platform::FindTrace("cooperative level IDirectDraw7 0x13"), 0);
    EXPECT_GE(Platform::FindTrace("display mode set 1024x768x16"), 0);
    RECT rect = app->GetScreenRect();
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 1024);
    EXPECT_EQ(rect.bottom, 768);
    ASSERT_NE(app->GetBackBuffer(), nullptr);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    ASSERT_EQ(app->GetBackBuffer()->GetSurfaceDesc(&desc), DD_OK);
    EXPECT_EQ(desc.dwWidth, 1024u);
    EXPECT_EQ(desc.dwHeight, 768u);
    EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, 16u);
    EXPECT_EQ(desc.ddpfPixelFormat.dwGBitMask, 0x07E0u);
}

TEST_F(CDisplayTest, ScreenRectangleIsSetEvenWhenALaterStepFails) {
    config.width = 800;
    config.height = 600;
    Platform::InjectFault("IDirectDraw7::SetDisplayMode", DDERR_UNSUPPORTED);
    RaisedMessage([&] { app->CreateDD(&config); });
    EXPECT_EQ(app->GetScreenRect().right, 800);
    EXPECT_EQ(app->GetScreenRect().bottom, 600);
}

TEST_F(CDisplayTest, FlipPresentsTheBackBuffer) {
    app->CreateDD(&config);
    CCapture capture;
    app->Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT,
              app->ColourToPixel(1.0f, 0.0f, 0.0f));
    app->Flip();
    ASSERT_EQ(capture.frames.size(), 1u);
    EXPECT_EQ(capture.frames[0][0], 0xFF0000u);
    EXPECT_EQ(capture.frames[0][1024 * 768 - 1], 0xFF0000u);
}

TEST_F(CDisplayTest, ShutdownTwiceAndFlipAfterwards) {
    Start(true);
    app->Shutdown(31);
    EXPECT_GE(Platform::FindTrace("display mode restored"), 0);
    EXPECT_EQ(app->directDraw, nullptr);
    EXPECT_EQ(app->d3dDevice, nullptr);
    EXPECT_EQ(app->zBuffer, nullptr);
    app->Shutdown(31);
    EXPECT_EQ(RaisedMessage([&] { app->Flip(); }), "Cannot flip surfaces.  Surfaces do not exist.");
    EXPECT_EQ(app->ClearZBuffer(), 2u);
}

TEST_F(CDisplayTest, ShutdownWithoutTheDisplayBitKeepsExclusiveMode) {
    Start(true);
    app->Shutdown(LAYER_DIRECT3D);
    EXPECT_EQ(app->d3dDevice, nullptr);
    EXPECT_NE(app->directDraw, nullptr);
    EXPECT_EQ(Platform::FindTrace("display mode restored"), -1);
    app->Flip();  // the chain still works
}

struct CPixelCase {
    DWORD red, green, blue;
    float r, g, b;
    uint32_t pixel;
};

TEST_F(CDisplayTest, ColourToPixelExamples) {
    const CPixelCase cases[] = {
        {0xF800, 0x07E0, 0x001F, 0.3f, 0.3f, 0.3f, 0x4A49},
        {0xF800, 0x07E0, 0x001F, 1.0f, 1.0f, 1.0f, 0xFFFF},
        {0xF800, 0x07E0, 0x001F, 0.0f, 0.0f, 0.0f, 0x0000},
        {0x7C00, 0x03E0, 0x001F, 1.0f, 0.0f, 0.0f, 0x7C00},
        {0x7C00, 0x03E0, 0x001F, 0.0f, 1.0f, 0.5f, 0x03EF},
    };
    EXPECT_EQ(app->ColourToPixel(1, 1, 1), 0u) << "no primary surface yet";
    EXPECT_EQ(app->displayFormat.dwRBitMask, 0u) << "nothing fetched before CreateDD";
    app->CreateDD(&config);
    for (const CPixelCase& c : cases) {
        DDPIXELFORMAT format{};
        format.dwRBitMask = c.red;
        format.dwGBitMask = c.green;
        format.dwBBitMask = c.blue;
        EXPECT_EQ(app->ColourToPixel(c.r, c.g, c.b, &format), c.pixel) << std::hex << c.red;
    }
    // Zero masks: the display's own format is fetched and used.
    DDPIXELFORMAT empty{};
    EXPECT_EQ(app->ColourToPixel(0.3f, 0.3f, 0.3f, &empty), 0x4A49u);
    EXPECT_EQ(app->displayFormat.dwRBitMask, 0xF800u);
}

TEST_F(CDisplayTest, ColourToPixelOnAFiveFiveFiveDisplay) {
    Platform::UseRgb555ForSixteenBit(true);
    app->CreateDD(&config);
    EXPECT_EQ(app->ColourToPixel(1.0f, 0.0f, 0.0f), 0x7C00u);
    EXPECT_EQ(app->ColourToPixel(0.3f, 0.3f, 0.3f), 0x2529u);
}

TEST(MakeColour, Examples) {
    EXPECT_EQ(MakeColour(1, 1, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(MakeColour(1, 0, 0, 1), 0xFFFF0000u);
    EXPECT_EQ(MakeColour(0.5f, 0.5f, 0.5f, 0), 0x007F7F7Fu);
}

TEST_F(CDisplayTest, CreateImageFillsWithTheColour) {
    app->CreateDD(&config);
    IDirectDrawSurface7* image = app->CreateImage(5, 3, RGB(255, 0, 0));
    ASSERT_NE(image, nullptr);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    ASSERT_EQ(image->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_EQ(desc.dwWidth, 5u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(static_cast<const uint16_t*>(desc.lpSurface)[y * desc.lPitch / 2 + x],
                      0xF800);
    image->Unlock(nullptr);
    EXPECT_EQ(image->Release(), 0u);
}

TEST_F(CDisplayTest, LoadImageTakesTheBitmapsSizeOrStretches) {
    app->CreateDD(&config);
    const char* path = NORVIK_TEST_DATA "/bitmaps/rgb24.bmp";
    struct {
        int width, height, wantWidth, wantHeight;
    } cases[] = {{0, 0, 7, 5}, {14, 10, 14, 10}, {0, 10, 7, 10}};
    for (const auto& c : cases) {
        IDirectDrawSurface7* image = app->LoadImage(path, c.width, c.height);
        ASSERT_NE(image, nullptr);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        image->GetSurfaceDesc(&desc);
        EXPECT_EQ(desc.dwWidth, static_cast<DWORD>(c.wantWidth));
        EXPECT_EQ(desc.dwHeight, static_cast<DWORD>(c.wantHeight));
        HDC dc = nullptr;
        ASSERT_EQ(image->GetDC(&dc), DD_OK);
        // Pixel (0, 0) of the picture is palette colour 0: (0, 20, 200).
        COLORREF corner = GetPixel(dc, 0, 0);
        EXPECT_EQ(corner, RGB(0, 20, 200) & 0xF8FCF8);
        image->ReleaseDC(dc);
        image->Release();
    }
}

}  // namespace
