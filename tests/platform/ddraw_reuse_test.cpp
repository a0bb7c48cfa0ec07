// Surfaces made again and again: memory given back and taken again starts
// zeroed, formats that alternate keep their own layouts, and copies between
// surfaces of one format move exactly the rows asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/ddraw.h"
#include "platform/gdi.h"
#include "platform/testing.h"
#include "tests/platform/dd_surface_fixture.h"

namespace {

class SurfaceReuse : public CDirectDrawTest {
protected:
    // Every byte of the surface's rows (padding included) as Lock shows them.
    static std::vector<uint8_t> Bytes(IDirectDrawSurface7* surface) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        const auto* p = static_cast<const uint8_t*>(desc.lpSurface);
        std::vector<uint8_t> bytes(p, p + static_cast<size_t>(desc.lPitch) * desc.dwHeight);
        surface->Unlock(nullptr);
        return bytes;
    }

    static uint16_t Pixel16(IDirectDrawSurface7* surface, int x, int y) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        uint16_t value;
        std::memcpy(&value, static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch + x * 2,
                    2);
        surface->Unlock(nullptr);
        return value;
    }
};

// Sizes around the steps in which freed memory is kept, and one beyond.
TEST_F(SurfaceReuse, SurfacesMadeAgainStartZeroed) {
    const struct {
        DWORD width, height;
    } sizes[] = {{16, 16}, {1, 1}, {3, 5}, {32, 32}, {40, 40}, {64, 64}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
            std::vector<IDirectDrawSurface7*> made;
            for (int i = 0; i < 4; ++i) {
                IDirectDrawSurface7* s = Surface(size.width, size.height, RGB565);
                ASSERT_NE(s, nullptr);
                std::vector<uint8_t> bytes = Bytes(s);
                EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ssize(bytes));
                DDBLTFX fx{};
                fx.dwSize = sizeof(fx);
                fx.dwFillColor = 0xFFFF;
                ASSERT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
                made.push_back(s);
            }
            for (IDirectDrawSurface7* s : made) EXPECT_EQ(s->Release(), 0u);
        }
    }
}

// Surfaces of more formats than are remembered at once, made in turn: each
// stores and reads its own format.
TEST_F(SurfaceReuse, AlternatingFormatsKeepTheirLayouts) {
    const struct {
        DDPIXELFORMAT format;
        COLORREF read;  // of RGB(130, 65, 200)
    } formats[] = {
        {RGB565, RGB(128, 64, 200)},
        {MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F), RGB(128, 64, 200)},
        {MakeRgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000), RGB(128, 64, 192)},
        {MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF), RGB(130, 65, 200)},
        {MakeRgbFormat(32, 0xFF, 0xFF00, 0xFF0000), RGB(130, 65, 200)},
        {MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF), RGB(130, 65, 200)},
        {MakeRgbFormat(8, 0xE0, 0x1C, 0x03), RGB(128, 64, 192)},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& f : formats) {
            IDirectDrawSurface7* s = Surface(4, 4, f.format);
            ASSERT_NE(s, nullptr);
            DDPIXELFORMAT own{};
            own.dwSize = sizeof(own);
            ASSERT_EQ(s->GetPixelFormat(&own), DD_OK);
            EXPECT_EQ(own.dwRBitMask, f.format.dwRBitMask);
            HDC dc = nullptr;
            ASSERT_EQ(s->GetDC(&dc), DD_OK);
            EXPECT_EQ(SetPixel(dc, 1, 2, RGB(130, 65, 200)), f.read) << f.format.dwRBitMask;
            EXPECT_EQ(GetPixel(dc, 1, 2), f.read) << f.format.dwRBitMask;
            s->ReleaseDC(dc);
            s->Release();
        }
    }
}

// Same-format copies without stretching, whole surfaces and bands of whole
// rows, on rows with padding.
TEST_F(SurfaceReuse, SameFormatCopiesMoveExactlyTheirRows) {
    constexpr int W = 3, H = 5;  // 6 bytes of pixels in each row
    IDirectDrawSurface7* source = Surface(W, H, RGB565);
    IDirectDrawSurface7* target = Surface(W, H, RGB565);
    ASSERT_TRUE(source && target);
    HDC dc = nullptr;
    ASSERT_EQ(source->GetDC(&dc), DD_OK);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) SetPixel(dc, x, y, RGB(x * 80, y * 50, 8));
    source->ReleaseDC(dc);
    auto expected = [](int x, int y) {
        return static_cast<uint16_t>(((x * 80 & 0xF8) << 8) | ((y * 50 & 0xFC) << 3) | 1);
    };

    ASSERT_EQ(target->Blt(nullptr, source, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(Pixel16(target, x, y), expected(x, y)) << x << y;

    // Rows 1-2 of the source onto rows 3-4 of a cleared target.
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x0000;
    ASSERT_EQ(target->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    RECT from{0, 1, W, 3}, to{0, 3, W, 5};
    ASSERT_EQ(target->Blt(&to, source, &from, DDBLT_WAIT, nullptr), DD_OK);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(Pixel16(target, x, y), y >= 3 ? expected(x, y - 2) : 0) << x << y;

    // Onto itself, overlapping: rows 0-3 down by one.
    RECT upper{0, 0, W, 4}, lower{0, 1, W, 5};
    ASSERT_EQ(source->Blt(&lower, source, &upper, DDBLT_WAIT, nullptr), DD_OK);
    for (int y = 1; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(Pixel16(source, x, y), expected(x, y - 1)) << x << y;
    EXPECT_EQ(source->Release(), 0u);
    EXPECT_EQ(target->Release(), 0u);
}

}  // namespace
