// Presented frames written as PNG files and read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/png.h"

namespace {

std::string TempPath(const char* name) {
    return "/tmp/norvik_png_" + std::to_string(::getpid()) + "_" + name;
}

TEST(PngFrames, RoundTripEachFormat) {
    const uint16_t rgb565[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    const uint16_t rgb555[4] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
    const uint32_t xrgb[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    struct {
        const char* name;
        const void* pixels;
        int bits;
        uint32_t r, g, b;
    } cases[] = {{"565", rgb565, 16, 0xF800, 0x07E0, 0x001F},
                 {"555", rgb555, 16, 0x7C00, 0x03E0, 0x001F},
                 {"8888", xrgb, 32, 0xFF0000, 0xFF00, 0xFF}};
    const std::vector<uint32_t> expected = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (const auto& c : cases) {
        Platform::CFrame frame;
        frame.pixels = c.pixels;
        frame.width = 2;
        frame.height = 2;
        frame.pitch = 2 * c.bits / 8;
        frame.bitsPerPixel = c.bits;
        frame.redMask = c.r;
        frame.greenMask = c.g;
        frame.blueMask = c.b;
        std::string path = TempPath(c.name);
        ASSERT_TRUE(Platform::WritePng(path, frame)) << c.name;
        int width = 0, height = 0;
        std::vector<uint32_t> back;
        ASSERT_TRUE(Platform::ReadPng(path, &width, &height, &back)) << c.name;
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 2);
        EXPECT_EQ(back, expected) << c.name;
        std::remove(path.c_str());
    }
}

TEST(PngFrames, RefusesWhatItCannotWrite) {
    uint8_t pixels[16] = {};
    Platform::CFrame frame;
    frame.pixels = pixels;
    frame.width = 2;
    frame.height = 2;
    frame.pitch = 2;
    frame.bitsPerPixel = 8;
    EXPECT_FALSE(Platform::WritePng(TempPath("8bit"), frame));
    frame.bitsPerPixel = 32;
    frame.pitch = 4;  // shorter than a row
    EXPECT_FALSE(Platform::WritePng(TempPath("pitch"), frame));
    frame.pitch = 8;
    EXPECT_FALSE(Platform::WritePng("/nonexistent-folder/x.png", frame));
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    EXPECT_FALSE(Platform::ReadPng("/nonexistent-folder/x.png", &width, &height, &rgb));
    std::string notPng = TempPath("text.png");
    if (FILE* f = std::fopen(notPng.c_str(), "wb")) {
        std::fputs("not a picture", f);
        std::fclose(f);
    }
    EXPECT_FALSE(Platform::ReadPng(notPng, &width, &height, &rgb));
    std::remove(notPng.c_str());
}

}  // namespace
