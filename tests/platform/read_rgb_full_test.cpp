// Reading rows of 16-bit pixels as 8-8-8 (what a window shows): every pixel
// value of each layout reads as ToRgbFull reads it, whether it falls in a
// group read together or in the tail after the last group.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pixelformat.h"

namespace {

TEST(ReadRgbFull16, EveryValueReadsAsToRgbFull) {
    struct {
        const char* name;
        DDPIXELFORMAT format;
    } layouts[] = {
        {"5-6-5", Platform::MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F)},
        {"5-5-5", Platform::MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F)},
        {"1-5-5-5", Platform::MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000)},
        {"4-4-4-4", Platform::MakeRgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000)},
        {"blue on top", Platform::MakeRgbFormat(16, 0x001F, 0x07E0, 0xF800)},
        {"8-bit red", Platform::MakeRgbFormat(16, 0xFF00, 0x00F0, 0x000F)},
        // Channels too narrow to widen by one repetition, read one by one.
        {"3-3-2 and wider", Platform::MakeRgbFormat(16, 0xE000, 0x1C00, 0x0300)},
    };
    // All 65536 values, then a row whose length leaves a tail of 5.
    std::vector<uint8_t> pixels;
    for (uint32_t v = 0; v < 65536; ++v) {
        pixels.push_back(static_cast<uint8_t>(v));
        pixels.push_back(static_cast<uint8_t>(v >> 8));
    }
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        Platform::CPixelLayout layout = Platform::CPixelLayout::From(l.format);
        for (int count : {65536, 13}) {
            const uint8_t* from = pixels.data() + 2 * (65536 - count);
            std::vector<uint32_t> out(static_cast<size_t>(count) + 1, 0xDEADBEEF);
            Platform::ReadRgbFull16(layout, from, count, out.data());
            int wrong = 0;
            for (int i = 0; i < count; ++i) {
                uint32_t value = static_cast<uint32_t>(from[2 * i] | (from[2 * i + 1] << 8));
                if (out[static_cast<size_t>(i)] != layout.ToRgbFull(value) && ++wrong <= 3)
                    ADD_FAILURE() << std::hex << "pixel 0x" << value << " reads 0x"
                                  << out[static_cast<size_t>(i)] << ", not 0x"
                                  << layout.ToRgbFull(value);
            }
            EXPECT_EQ(wrong, 0) << count << " pixels";
            EXPECT_EQ(out.back(), 0xDEADBEEFu) << "written past the row";
        }
    }
}

}  // namespace
