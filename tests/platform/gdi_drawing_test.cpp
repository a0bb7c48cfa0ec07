// GDI drawing on a 16-bit surface's device context and on memory device
// contexts: pixels, blits between formats, pens, brushes, shapes, fonts and
// text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/ddraw.h"
#include "platform/gdi.h"
#include "platform/testing.h"
#include "tests/platform/dd_surface_fixture.h"

namespace {

class GdiDrawing : public CDirectDrawTest {
protected:
    static constexpr int W = 160, H = 48;

    void SetUp() override {
        CDirectDrawTest::SetUp();
        if (HasFatalFailure()) return;
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = W;
        desc.dwHeight = H;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        ASSERT_EQ(dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
        ASSERT_EQ(surface->GetDC(&dc), DD_OK);
    }
    void TearDown() override {
        if (dc) surface->ReleaseDC(dc);
        if (surface) surface->Release();
        CDirectDrawTest::TearDown();
    }

    // Lit pixels (not black) and their bounding box.
    struct CInk {
        int count = 0, minX = W, maxX = -1, minY = H, maxY = -1;
        std::set<COLORREF> colours;
    };
    CInk Ink() {
        CInk ink;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                COLORREF c = GetPixel(dc, x, y);
                if (c == 0) continue;
                ++ink.count;
                ink.colours.insert(c);
                ink.minX = std::min(ink.minX, x);
                ink.maxX = std::max(ink.maxX, x);
                ink.minY = std::min(ink.minY, y);
                ink.maxY = std::max(ink.maxY, y);
            }
        return ink;
    }

    IDirectDrawSurface7* surface = nullptr;
    HDC dc = nullptr;
};

TEST_F(GdiDrawing, PixelsRoundTripThroughTheSixteenBitFormat) {
    struct {
        COLORREF set, read;
    } cases[] = {{RGB(255, 255, 255), RGB(248, 252, 248)},
                 {RGB(255, 0, 0), RGB(248, 0, 0)},
                 {RGB(7, 3, 7), RGB(0, 0, 0)},
                 {RGB(8, 4, 8), RGB(8, 4, 8)},
                 {RGB(130, 65, 200), RGB(128, 64, 200)}};
    for (const auto& c : cases) {
        EXPECT_EQ(SetPixel(dc, 3, 4, c.set), c.read);
        EXPECT_EQ(GetPixel(dc, 3, 4), c.read);
        // What was read stays as it is when written again.
        EXPECT_EQ(SetPixel(dc, 3, 4, c.read), c.read);
    }
    EXPECT_EQ(GetPixel(dc, -1, 0), CLR_INVALID);
    EXPECT_EQ(GetPixel(dc, W, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(dc, 0, H, 0), CLR_INVALID);
    EXPECT_EQ(GetPixel(nullptr, 0, 0), CLR_INVALID);
}

TEST_F(GdiDrawing, StretchBltBetweenFormats) {
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 2, 2);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    SetPixel(memory, 0, 0, RGB(255, 0, 0));
    SetPixel(memory, 1, 0, RGB(0, 255, 0));
    SetPixel(memory, 0, 1, RGB(0, 0, 255));
    SetPixel(memory, 1, 1, RGB(255, 255, 255));
    ASSERT_TRUE(StretchBlt(dc, 10, 10, 8, 8, memory, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(dc, 10, 10), RGB(248, 0, 0));
    EXPECT_EQ(GetPixel(dc, 17, 13), RGB(0, 252, 0));
    EXPECT_EQ(GetPixel(dc, 13, 17), RGB(0, 0, 248));
    EXPECT_EQ(GetPixel(dc, 17, 17), RGB(248, 252, 248));
    EXPECT_EQ(GetPixel(dc, 18, 18), 0u);
    // Mirrored by a negative width: the destination runs from x leftwards.
    ASSERT_TRUE(StretchBlt(dc, W - 1, 0, -4, 2, memory, 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(dc, W - 1, 0), 0u);
    EXPECT_EQ(GetPixel(dc, W - 2, 0), RGB(248, 0, 0));
    EXPECT_EQ(GetPixel(dc, W - 5, 0), RGB(0, 252, 0));
    // Clipped at the surface's edge.
    ASSERT_TRUE(StretchBlt(dc, W - 2, H - 2, 16, 16, memory, 0, 0, 2, 2, SRCCOPY));
    EXPECT_FALSE(StretchBlt(dc, 0, 0, 2, 2, memory, 0, 0, 2, 2, 0x00EE0086));
    SelectObject(memory, previous);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(bitmap));
}

TEST_F(GdiDrawing, PensBrushesAndShapes) {
    HPEN thin = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    HPEN wide = CreatePen(PS_SOLID, 5, RGB(255, 0, 0));
    HGDIOBJ original = SelectObject(dc, thin);
    POINT line[2] = {{10, 5}, {30, 5}};
    ASSERT_TRUE(Polyline(dc, line, 2));
    EXPECT_EQ(GetPixel(dc, 10, 5), RGB(248, 252, 248));
    EXPECT_EQ(GetPixel(dc, 29, 5), RGB(248, 252, 248));
    EXPECT_EQ(GetPixel(dc, 30, 5), 0u) << "the end point is not drawn";
    EXPECT_EQ(GetPixel(dc, 20, 6), 0u);
    SelectObject(dc, wide);
    POINT across[3] = {{40, 20}, {80, 20}, {80, 40}};
    ASSERT_TRUE(Polyline(dc, across, 3));
    for (int y = 18; y <= 22; ++y) EXPECT_EQ(GetPixel(dc, 60, y), RGB(248, 0, 0)) << y;
    EXPECT_EQ(GetPixel(dc, 60, 17), 0u);
    EXPECT_EQ(GetPixel(dc, 60, 23), 0u);
    for (int x = 78; x <= 82; ++x) EXPECT_EQ(GetPixel(dc, x, 30), RGB(248, 0, 0)) << x;
    EXPECT_FALSE(DeleteObject(wide)) << "selected objects stay";
    EXPECT_EQ(SelectObject(dc, original), wide);
    EXPECT_TRUE(DeleteObject(wide));
    EXPECT_TRUE(DeleteObject(thin));

    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT box{100, 10, 110, 20};
    EXPECT_EQ(FillRect(dc, &box, blue), 1);
    EXPECT_EQ(GetPixel(dc, 100, 10), RGB(0, 0, 248));
    EXPECT_EQ(GetPixel(dc, 109, 19), RGB(0, 0, 248));
    EXPECT_EQ(GetPixel(dc, 110, 15), 0u);
    EXPECT_EQ(GetPixel(dc, 105, 20), 0u);

    // Rectangle: the pen's outline around the brush's fill.
    HPEN green = CreatePen(PS_SOLID, 0, RGB(0, 255, 0));
    HGDIOBJ oldPen = SelectObject(dc, green);
    HGDIOBJ oldBrush = SelectObject(dc, blue);
    ASSERT_TRUE(Rectangle(dc, 120, 10, 130, 20));
    EXPECT_EQ(GetPixel(dc, 120, 10), RGB(0, 252, 0));
    EXPECT_EQ(GetPixel(dc, 129, 19), RGB(0, 252, 0));
    EXPECT_EQ(GetPixel(dc, 125, 15), RGB(0, 0, 248));
    EXPECT_EQ(GetPixel(dc, 130, 15), 0u);
    DeleteObject(SelectObject(dc, oldPen));
    DeleteObject(SelectObject(dc, oldBrush));

    RECT rect;
    EXPECT_TRUE(SetRect(&rect, 1, 2, 3, 4));
    EXPECT_EQ(rect.left + rect.top + rect.right + rect.bottom, 10);
    // Handles that are not GDI objects fail without harm.
    auto bogus = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(0x1234));
    EXPECT_EQ(FillRect(dc, &box, bogus), 0);
    EXPECT_FALSE(DeleteObject(bogus));
    EXPECT_EQ(SelectObject(dc, bogus), nullptr);
    EXPECT_FALSE(DeleteDC(dc)) << "a surface's context goes back through ReleaseDC";
}

TEST_F(GdiDrawing, FacesAreSubstitutedAndMeasured) {
    HFONT known = CreateFontA(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                              ANTIALIASED_QUALITY, 0, "DejaVu Sans");
    HFONT missing = CreateFontA(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                                ANTIALIASED_QUALITY, 0, "No Such Face Anywhere");
    HFONT large = CreateFontA(-40, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                              ANTIALIASED_QUALITY, 0, "Arial");
    ASSERT_NE(known, nullptr);
    ASSERT_NE(missing, nullptr);
    ASSERT_NE(large, nullptr);
    HGDIOBJ original = SelectObject(dc, known);
    ABC w[2] = {}, i[1] = {};
    ASSERT_TRUE(GetCharABCWidthsA(dc, 'W', 'X', w));
    ASSERT_TRUE(GetCharABCWidthsA(dc, 'i', 'i', i));
    EXPECT_GT(w[0].abcB, 12u);
    EXPECT_GT(w[0].abcB, 2 * i[0].abcB);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "W", 1, &extent));
    EXPECT_EQ(w[0].abcA + static_cast<int>(w[0].abcB) + w[0].abcC, extent.cx);
    EXPECT_GE(extent.cy, 20);
    SelectObject(dc, large);
    ABC big[1] = {};
    GetCharABCWidthsA(dc, 'W', 'W', big);
    EXPECT_GT(big[0].abcB, w[0].abcB * 3 / 2);
    SelectObject(dc, missing);
    ABC substitute[1] = {};
    ASSERT_TRUE(GetCharABCWidthsA(dc, 'W', 'W', substitute));
    EXPECT_GT(substitute[0].abcB, 8u);
    EXPECT_FALSE(GetCharABCWidthsA(dc, 'b', 'a', substitute));
    SelectObject(dc, original);
    for (HFONT f : {known, missing, large}) EXPECT_TRUE(DeleteObject(f));
}

TEST_F(GdiDrawing, DrawTextPlacesAndAntialiasesItsLines) {
    HFONT font = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                             ANTIALIASED_QUALITY, 0, "DejaVu Sans");
    HGDIOBJ original = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, 0);
    RECT all{0, 0, W, H};
    SIZE extent{};
    GetTextExtentPoint32A(dc, "Maps", 4, &extent);

    int height = DrawTextA(dc, "Maps", -1, &all, 0);
    EXPECT_GE(height, 16);
    CInk left = Ink();
    EXPECT_LE(left.minX, 2);
    EXPECT_LE(left.maxY, height);
    // Antialiased on a 16-bit surface: more shades than white alone.
    EXPECT_GT(left.colours.size(), 3u);

    RECT wipe{0, 0, W, H};
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    FillRect(dc, &wipe, black);
    DrawTextA(dc, "Maps", 4, &all, DT_CENTER);
    CInk centred = Ink();
    EXPECT_NEAR((centred.minX + centred.maxX + 1) / 2.0, W / 2.0, 2.0);
    EXPECT_LE(centred.maxY, height);

    FillRect(dc, &wipe, black);
    DrawTextA(dc, "one\r\ntwo", -1, &all, 0);
    CInk twoLines = Ink();
    EXPECT_GT(twoLines.maxY, height) << "the second line is below the first";

    RECT measure{5, 5, 5, 5};
    EXPECT_EQ(DrawTextA(dc, "Maps", 4, &measure, DT_CALCRECT), height);
    EXPECT_EQ(measure.right - measure.left, extent.cx);
    EXPECT_EQ(measure.bottom - measure.top, height);

    // Clipped to the rectangle.
    FillRect(dc, &wipe, black);
    RECT narrow{0, 0, 10, H};
    DrawTextA(dc, "Maps", 4, &narrow, 0);
    EXPECT_LT(Ink().maxX, 10);
    SelectObject(dc, original);
    DeleteObject(font);
}

TEST_F(GdiDrawing, DefaultFontDrawsWithoutAnySelection) {
    SetTextColor(dc, RGB(255, 255, 255));
    RECT all{0, 0, W, H};
    EXPECT_GT(DrawTextA(dc, "Loading...", 10, &all, DT_CENTER), 0);
    EXPECT_GT(Ink().count, 20);
}

}  // namespace

// Text is UTF-8, as file names are: a well-formed sequence is one character;
// a byte that starts none is read as Windows-1252. Each UTF-8 text draws
// exactly the pixels of its single-byte twin.
TEST_F(GdiDrawing, TextIsUtf8WithSingleBytesAsWindows1252) {
    HFONT font = CreateFontA(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                             ANTIALIASED_QUALITY, 0, "DejaVu Sans");
    HGDIOBJ original = SelectObject(dc, font);
    SetTextColor(dc, 0x00FFFFFF);
    SetBkMode(dc, TRANSPARENT);
    auto draw = [&](const std::string& text) {
        RECT all{0, 0, W, H};
        HBRUSH black = CreateSolidBrush(0);
        FillRect(dc, &all, black);
        DeleteObject(black);
        TextOutA(dc, 2, 2, text.data(), static_cast<int>(text.size()));
        std::vector<COLORREF> pixels;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) pixels.push_back(GetPixel(dc, x, y));
        return pixels;
    };
    struct Case {
        const char* name;
        std::string utf8;
        std::string single;  // the same characters, one byte each
    } cases[] = {
        {"two-byte e acute", "caf\xC3\xA9", "caf\xE9"},
        {"three-byte euro sign", "5\xE2\x82\xAC", "5\x80"},
        {"a lead byte cut short", "a\xC3", "a\xC3"},
        {"a lone continuation byte", "\xA9x", "\xA9x"},
        {"an overlong slash", "\xC0\xAF", "\xC0\xAF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SIZE utf8{}, single{};
        ASSERT_TRUE(
            GetTextExtentPoint32A(dc, c.utf8.data(), static_cast<int>(c.utf8.size()), &utf8));
        ASSERT_TRUE(
            GetTextExtentPoint32A(dc, c.single.data(), static_cast<int>(c.single.size()), &single));
        EXPECT_EQ(utf8.cx, single.cx);
        EXPECT_GT(utf8.cx, 0);
        EXPECT_EQ(draw(c.utf8), draw(c.single));
    }
    SelectObject(dc, original);
    DeleteObject(font);
}
