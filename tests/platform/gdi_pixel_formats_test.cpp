// SetPixel and GetPixel on surfaces of every kind of RGB format: the value
// stored in memory, what reads back, and device contexts that come and go.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ddraw.h"
#include "platform/gdi.h"
#include "platform/pixelformat.h"
#include "platform/testing.h"
#include "tests/platform/dd_surface_fixture.h"

namespace {

class GdiPixelFormats : public CDirectDrawTest {
protected:
};

TEST_F(GdiPixelFormats, StoresAndReadsBackEachFormat) {
    const COLORREF colour = RGB(130, 65, 200);
    struct {
        const char* name;
        DDPIXELFORMAT format;
        int bytes;
        uint32_t stored;  // the pixel in memory after SetPixel(colour)
        COLORREF read;    // what SetPixel returns and GetPixel reads
    } cases[] = {
        {"5-6-5", MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F), 2, (16u << 11) | (16u << 5) | 25u,
         RGB(128, 64, 200)},
        {"5-5-5", MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F), 2, (16u << 10) | (8u << 5) | 25u,
         RGB(128, 64, 200)},
        {"1-5-5-5", MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000), 2,
         0x8000u | (16u << 10) | (8u << 5) | 25u, RGB(128, 64, 200)},
        {"4-4-4-4", MakeRgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000), 2,
         0xF000u | 0x0800u | 0x0040u | 0xCu, RGB(128, 64, 192)},
        {"x-8-8-8", MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF), 4, 0x008241C8u, colour},
        {"8-8-8-8", MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 4, 0xFF8241C8u, colour},
        {"x-b-g-r", MakeRgbFormat(32, 0xFF, 0xFF00, 0xFF0000), 4, 0x00C84182u, colour},
        {"8-8-8", MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF), 3, 0x8241C8u, colour},
        {"3-3-2", MakeRgbFormat(8, 0xE0, 0x1C, 0x03), 1, (4u << 5) | (2u << 2) | 3u,
         RGB(128, 64, 192)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IDirectDrawSurface7* surface = Surface(8, 4, c.format, DDSCAPS_OFFSCREENPLAIN);
        ASSERT_NE(surface, nullptr);
        HDC dc = nullptr;
        ASSERT_EQ(surface->GetDC(&dc), DD_OK);
        EXPECT_EQ(SetPixel(dc, 5, 2, colour), c.read);
        EXPECT_EQ(GetPixel(dc, 5, 2), c.read);
        // What reads back is stored unchanged when written again.
        EXPECT_EQ(SetPixel(dc, 6, 3, c.read), c.read);
        EXPECT_EQ(GetPixel(dc, 6, 3), c.read);
        EXPECT_EQ(GetPixel(dc, 4, 2), 0u);  // the neighbours are untouched
        EXPECT_EQ(GetPixel(dc, 8, 2), CLR_INVALID);
        EXPECT_EQ(SetPixel(dc, 0, -1, colour), CLR_INVALID);
        surface->ReleaseDC(dc);
        EXPECT_EQ(Raw(surface, 5, 2, c.bytes), c.stored);
        EXPECT_EQ(Raw(surface, 4, 2, c.bytes), 0u);
        surface->Release();
    }
}

TEST_F(GdiPixelFormats, ExtremeColoursInTheSixteenBitFormats) {
    struct {
        DDPIXELFORMAT format;
        COLORREF set, read;
        uint32_t stored;
    } cases[] = {
        {MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F), RGB(255, 255, 255), RGB(248, 252, 248), 0xFFFF},
        {MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F), RGB(7, 3, 7), 0, 0},
        {MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F), RGB(0, 4, 0), RGB(0, 4, 0), 0x0020},
        {MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F), RGB(255, 255, 255), RGB(248, 248, 248), 0x7FFF},
        {MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F), RGB(0, 0, 8), RGB(0, 0, 8), 0x0001},
        // Bits above the colour are ignored.
        {MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F), 0xFF000000u | RGB(8, 0, 0), RGB(8, 0, 0),
         0x0800},
    };
    for (const auto& c : cases) {
        IDirectDrawSurface7* surface = Surface(8, 4, c.format, DDSCAPS_OFFSCREENPLAIN);
        ASSERT_NE(surface, nullptr);
        HDC dc = nullptr;
        ASSERT_EQ(surface->GetDC(&dc), DD_OK);
        EXPECT_EQ(SetPixel(dc, 1, 1, c.set), c.read) << std::hex << c.set;
        EXPECT_EQ(GetPixel(dc, 1, 1), c.read) << std::hex << c.set;
        surface->ReleaseDC(dc);
        EXPECT_EQ(Raw(surface, 1, 1, 2), c.stored) << std::hex << c.set;
        surface->Release();
    }
}

// A released context is refused even right after it was used, and a new
// context (possibly at the same address) draws on its own surface.
TEST_F(GdiPixelFormats, ReleasedContextsAreRefused) {
    IDirectDrawSurface7* first = Surface(8, 4, RGB565, DDSCAPS_OFFSCREENPLAIN);
    IDirectDrawSurface7* second = Surface(8, 4, XRGB8888, DDSCAPS_OFFSCREENPLAIN);
    ASSERT_TRUE(first && second);
    HDC dc = nullptr;
    ASSERT_EQ(first->GetDC(&dc), DD_OK);
    EXPECT_EQ(SetPixel(dc, 0, 0, RGB(255, 0, 0)), RGB(248, 0, 0));
    HDC stale = dc;
    first->ReleaseDC(dc);
    EXPECT_EQ(SetPixel(stale, 0, 0, RGB(0, 255, 0)), CLR_INVALID);
    EXPECT_EQ(GetPixel(stale, 0, 0), CLR_INVALID);
    EXPECT_EQ(Raw(first, 0, 0, 2), 0xF800u);

    HDC other = nullptr;
    ASSERT_EQ(second->GetDC(&other), DD_OK);
    EXPECT_EQ(SetPixel(other, 0, 0, RGB(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(other, 0, 0), RGB(1, 2, 3));
    // Alternating between two live contexts.
    ASSERT_EQ(first->GetDC(&dc), DD_OK);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(248, 0, 0));
    EXPECT_EQ(GetPixel(other, 0, 0), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(248, 0, 0));
    first->ReleaseDC(dc);
    second->ReleaseDC(other);
    EXPECT_EQ(GetPixel(other, 0, 0), CLR_INVALID);
    first->Release();
    second->Release();
}

// The layouts and shifts of the last formats seen are kept in a ring: a key
// still kept is not worked out again, and one pushed out is; the one kept
// first goes first.
TEST(RecentValues, KeepsTheLastFewKeys) {
    Platform::CRecentValues<int, int, 4> recent;
    int made = 0;
    auto same = [](int a, int b) { return a == b; };
    auto make = [&made](int key) {
        ++made;
        return key * 10;
    };
    struct {
        int key;
        int made;  // values worked out so far, after this Get
    } steps[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4},
                 {1, 4}, {4, 4}, {5, 5},  // pushes out 1, kept first
                 {2, 5}, {1, 6},          // pushes out 2, kept next, although just used
                 {2, 7}, {4, 7}, {5, 7}};
    for (const auto& step : steps) {
        EXPECT_EQ(recent.Get(step.key, same, make), step.key * 10) << step.key;
        EXPECT_EQ(made, step.made) << step.key;
    }
}

// A bitmap copied with SetDIBitsToDevice stores each pixel as SetPixel
// stores its colour, in every format, both row orders and both pixel sizes,
// and clipped at the context's edges; malformed or partial bitmaps are
// refused and change nothing.
class GdiDibCopies : public CDirectDrawTest {
protected:
    static constexpr int W = 13, H = 5, SIDE = 12;  // rows of 11 visible pixels: 8 at once and 3

    // Every stored value of the surface.
    std::vector<uint32_t> Pixels(IDirectDrawSurface7* surface, int bytes) {
        std::vector<uint32_t> values;
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x) values.push_back(Raw(surface, x, y, bytes));
        return values;
    }
};

TEST_F(GdiDibCopies, StoreWhatSetPixelStores) {
    const struct {
        const char* name;
        DDPIXELFORMAT format;
        int bytes;
    } formats[] = {
        {"5-6-5", MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F), 2},
        {"5-5-5", MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F), 2},
        {"4-4-4-4", MakeRgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000), 2},
        {"x-8-8-8", MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF), 4},
        {"8-8-8", MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF), 3},
    };
    // Placed so that the copy is clipped on the left and at the bottom.
    const int atX = -2, atY = 9;
    for (const auto& f : formats)
        for (int bitCount : {24, 32})
            for (bool topDown : {true, false}) {
                SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(bitCount) +
                             (topDown ? " bits, top down" : " bits, bottom up"));
                int stride = (W * bitCount / 8 + 3) & ~3;
                std::vector<uint8_t> bits(static_cast<size_t>(stride) * H);
                uint32_t seed = 7;
                for (uint8_t& b : bits) b = static_cast<uint8_t>((seed = seed * 69069u + 1) >> 24);
                auto colour = [&](int x, int y) {  // of the bitmap's pixel (x, y), y from the top
                    const uint8_t* p = &bits[static_cast<size_t>(topDown ? y : H - 1 - y) * stride +
                                             x * bitCount / 8];
                    return RGB(p[2], p[1], p[0]);
                };
                IDirectDrawSurface7* painted =
                    Surface(SIDE, SIDE, f.format, DDSCAPS_OFFSCREENPLAIN);
                IDirectDrawSurface7* copied = Surface(SIDE, SIDE, f.format, DDSCAPS_OFFSCREENPLAIN);
                ASSERT_TRUE(painted && copied);
                HDC dc = nullptr;
                ASSERT_EQ(painted->GetDC(&dc), DD_OK);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) SetPixel(dc, atX + x, atY + y, colour(x, y));
                painted->ReleaseDC(dc);
                BITMAPINFO info{};
                info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
                info.bmiHeader.biWidth = W;
                info.bmiHeader.biHeight = topDown ? -H : H;
                info.bmiHeader.biPlanes = 1;
                info.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
                ASSERT_EQ(copied->GetDC(&dc), DD_OK);
                EXPECT_EQ(SetDIBitsToDevice(dc, atX, atY, W, H, 0, 0, 0, H, bits.data(), &info,
                                            DIB_RGB_COLORS),
                          H);
                copied->ReleaseDC(dc);
                std::vector<uint32_t> expected = Pixels(painted, f.bytes);
                EXPECT_EQ(Pixels(copied, f.bytes), expected);
                EXPECT_NE(expected[static_cast<size_t>(atY) * SIDE], 0u);  // the copy reached it
                painted->Release();
                copied->Release();
            }
}

TEST_F(GdiDibCopies, MalformedOrPartialBitmapsAreRefused) {
    std::vector<uint8_t> bits(64 * 64 * 4, 0xAB);
    BITMAPINFO good{};
    good.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    good.bmiHeader.biWidth = 4;
    good.bmiHeader.biHeight = -4;
    good.bmiHeader.biPlanes = 1;
    good.bmiHeader.biBitCount = 24;
    struct {
        const char* name;
        void (*spoil)(BITMAPINFO&);
        UINT startScan, lines, use;
        bool nullBits;
    } cases[] = {
        {"16 bits a pixel", [](BITMAPINFO& i) { i.bmiHeader.biBitCount = 16; }, 0, 4,
         DIB_RGB_COLORS, false},
        {"compressed", [](BITMAPINFO& i) { i.bmiHeader.biCompression = 1; }, 0, 4, DIB_RGB_COLORS,
         false},
        {"no width", [](BITMAPINFO& i) { i.bmiHeader.biWidth = 0; }, 0, 4, DIB_RGB_COLORS, false},
        {"short header", [](BITMAPINFO& i) { i.bmiHeader.biSize = 12; }, 0, 4, DIB_RGB_COLORS,
         false},
        {"some rows only", [](BITMAPINFO&) {}, 1, 3, DIB_RGB_COLORS, false},
        {"palette colours", [](BITMAPINFO&) {}, 0, 4, 1, false},
        {"no bits", [](BITMAPINFO&) {}, 0, 4, DIB_RGB_COLORS, true},
    };
    IDirectDrawSurface7* surface =
        Surface(8, 8, MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F), DDSCAPS_OFFSCREENPLAIN);
    ASSERT_NE(surface, nullptr);
    HDC dc = nullptr;
    ASSERT_EQ(surface->GetDC(&dc), DD_OK);
    for (const auto& c : cases) {
        BITMAPINFO info = good;
        c.spoil(info);
        EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, c.startScan, c.lines,
                                    c.nullBits ? nullptr : bits.data(), &info, c.use),
                  0)
            << c.name;
    }
    EXPECT_EQ(
        SetDIBitsToDevice(nullptr, 0, 0, 4, 4, 0, 0, 0, 4, bits.data(), &good, DIB_RGB_COLORS), 0);
    surface->ReleaseDC(dc);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(Raw(surface, x, y, 2), 0u);
    surface->Release();
}

}  // namespace
