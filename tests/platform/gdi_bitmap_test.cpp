// Bitmap files through LoadImageA: every kind image editors write decodes to
// the same picture, and damaged files are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gdi.h"
#include "platform/testing.h"

namespace {

const int WIDTH = 7, HEIGHT = 5;

// The fixture picture (tests/data/bitmaps/make_bitmaps.py).
COLORREF Expected(int x, int y, int colours) {
    int i = (x + 2 * y) % colours;
    return RGB((i * 37) & 255, (i * 91 + 20) & 255, (i * 53 + 200) & 255);
}

std::string Fixture(const char* name) {
    return std::string(NORVIK_TEST_DATA) + "/bitmaps/" + name;
}

struct CBitmapCase {
    const char* file;
    int colours;    // of the picture: 2 for one bit per pixel, else 16
    int tolerance;  // per channel: 16-bit files lose the low bits
};

class BitmapKinds : public ::testing::TestWithParam<CBitmapCase> {
protected:
    void SetUp() override { Platform::ResetForTest(); }
};

TEST_P(BitmapKinds, DecodeToThePicture) {
    const CBitmapCase& c = GetParam();
    auto bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, Fixture(c.file).c_str(), IMAGE_BITMAP, 0,
                                                  0, LR_CREATEDIBSECTION | LR_LOADFROMFILE));
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    ASSERT_EQ(GetObjectA(bitmap, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.bmWidth, WIDTH);
    EXPECT_EQ(info.bmHeight, HEIGHT);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            COLORREF got = GetPixel(dc, x, y), want = Expected(x, y, c.colours);
            for (int shift = 0; shift < 24; shift += 8)
                EXPECT_LE(std::abs(static_cast<int>((got >> shift) & 255) -
                                   static_cast<int>((want >> shift) & 255)),
                          c.tolerance)
                    << c.file << " at " << x << "," << y;
        }
    }
    SelectObject(dc, previous);
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(bitmap));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BitmapKinds,
    ::testing::Values(CBitmapCase{"pal1.bmp", 2, 0}, CBitmapCase{"pal4.bmp", 16, 0},
                      CBitmapCase{"pal8.bmp", 16, 0}, CBitmapCase{"rle4.bmp", 16, 0},
                      CBitmapCase{"rle8.bmp", 16, 0}, CBitmapCase{"rgb555.bmp", 16, 8},
                      CBitmapCase{"rgb565.bmp", 16, 8}, CBitmapCase{"rgb24.bmp", 16, 0},
                      CBitmapCase{"rgb24topdown.bmp", 16, 0}, CBitmapCase{"rgb32.bmp", 16, 0},
                      CBitmapCase{"rgb32fields.bmp", 16, 0}, CBitmapCase{"core24.bmp", 16, 0},
                      CBitmapCase{"v4rgb24.bmp", 16, 0}, CBitmapCase{"v5rgb24.bmp", 16, 0}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

class DamagedBitmaps : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedBitmaps, AreRefused) {
    HANDLE bitmap = LoadImageA(nullptr, Fixture(GetParam()).c_str(), IMAGE_BITMAP, 0, 0,
                               LR_CREATEDIBSECTION | LR_LOADFROMFILE);
    EXPECT_EQ(bitmap, nullptr);
    if (bitmap) DeleteObject(static_cast<HGDIOBJ>(bitmap));
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedBitmaps,
                         ::testing::Values("damaged_truncated.bmp", "damaged_header.bmp",
                                           "damaged_size.bmp", "damaged_offset.bmp"));

TEST(GdiBitmaps, ResourcesAreNeverFound) {
    EXPECT_EQ(LoadBitmapA(nullptr, Fixture("rgb24.bmp").c_str()), nullptr);
    auto module = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(0x400000));
    EXPECT_EQ(
        LoadImageA(module, Fixture("rgb24.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION),
        nullptr);
}

TEST(GdiBitmaps, RequestedSizeStretchesTheBitmap) {
    auto bitmap =
        static_cast<HBITMAP>(LoadImageA(nullptr, Fixture("rgb24.bmp").c_str(), IMAGE_BITMAP, 14, 10,
                                        LR_CREATEDIBSECTION | LR_LOADFROMFILE));
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    GetObjectA(bitmap, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 14);
    EXPECT_EQ(info.bmHeight, 10);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    EXPECT_EQ(GetPixel(dc, 13, 9), Expected(6, 4, 16));
    EXPECT_EQ(GetPixel(dc, 2, 0), Expected(1, 0, 16));
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

// A damaged RLE stream must not write outside the picture; whether SDL
// refuses it or clips it, the picture keeps its size.
TEST(GdiBitmaps, DamagedRunLengthsStayInsideThePicture) {
    HANDLE bitmap = LoadImageA(nullptr, Fixture("damaged_rle8.bmp").c_str(), IMAGE_BITMAP, 0, 0,
                               LR_CREATEDIBSECTION | LR_LOADFROMFILE);
    if (!bitmap) return;
    BITMAP info{};
    GetObjectA(static_cast<HGDIOBJ>(bitmap), sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, WIDTH);
    EXPECT_EQ(info.bmHeight, HEIGHT);
    DeleteObject(static_cast<HGDIOBJ>(bitmap));
}

}  // namespace
