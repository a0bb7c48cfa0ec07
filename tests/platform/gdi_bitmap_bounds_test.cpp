// Bitmap headers that claim more picture than their file holds are refused
// before anything is allocated for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gdi.h"
#include "platform/testing.h"

namespace {

// A BITMAPINFOHEADER file of the given size and format, with `dataBytes`
// bytes of pixel data.
std::vector<uint8_t> BitmapFile(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                                size_t dataBytes) {
    std::vector<uint8_t> file(54 + (bits <= 8 ? 4u << bits : 0) + dataBytes, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, static_cast<uint32_t>(file.size() - dataBytes));
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, bits);
    put32(30, compression);
    return file;
}

TEST(BitmapBounds, HeadersClaimingMoreThanTheFileHoldsAreRefused) {
    Platform::ResetForTest();
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool loads;
    } cases[] = {
        {"whole 24-bit rows", BitmapFile(4, 2, 24, 0, 2 * 12), true},
        {"24-bit rows cut short", BitmapFile(4, 2, 24, 0, 12), false},
        {"a huge uncompressed picture in a few bytes", BitmapFile(8192, 8192, 24, 0, 1), false},
        {"a huge top-down run-length picture", BitmapFile(4, -16777214, 8, 1, 18), false},
        {"a huge run-length picture in a few bytes", BitmapFile(4096, 4096, 8, 1, 18), false},
    };
    // A file that ends inside its information header (found by fuzzing: the
    // format checks once read past its end).
    std::vector<uint8_t> whole = BitmapFile(16, 16, 24, 0, 0);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + 28);
    for (auto& c : cases) {
        HBITMAP bitmap = Platform::BitmapFromMemory(c.file.data(), c.file.size());
        EXPECT_EQ(bitmap != nullptr, c.loads) << c.what;
        if (bitmap) DeleteObject(bitmap);
    }
    EXPECT_EQ(Platform::BitmapFromMemory(cut.data(), cut.size()), nullptr);
}

}  // namespace
