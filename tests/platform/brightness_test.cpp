// The brightness of presented frames: level 1 hands the frame on untouched;
// other levels move mid tones and keep black, white and the bits that are
// not colour, in each display format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/brightness.h"

namespace {

using Platform::CBrightness;
using Platform::CFrame;

struct Format {
    const char* name;
    int bits;
    uint32_t red, green, blue;
    uint32_t black, white, grey, spare;  // spare: a bit outside the colours
};

const Format FORMATS[] = {
    {"5-6-5", 16, 0xF800, 0x07E0, 0x001F, 0x0000, 0xFFFF, 0x8410, 0},
    {"5-5-5", 16, 0x7C00, 0x03E0, 0x001F, 0x0000, 0x7FFF, 0x4210, 0x8000},
    {"8-8-8", 32, 0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0xFFFFFF, 0x808080, 0xFF000000},
};

std::vector<uint32_t> Apply(CBrightness& brightness, const Format& f,
                            const std::vector<uint32_t>& values) {
    int bytes = f.bits / 8;
    std::vector<uint8_t> pixels(values.size() * bytes);
    for (size_t i = 0; i < values.size(); ++i) std::memcpy(&pixels[i * bytes], &values[i], bytes);
    CFrame frame;
    frame.pixels = pixels.data();
    frame.width = static_cast<int>(values.size());
    frame.height = 1;
    frame.pitch = static_cast<int>(pixels.size());
    frame.bitsPerPixel = f.bits;
    frame.redMask = f.red;
    frame.greenMask = f.green;
    frame.blueMask = f.blue;
    const CFrame& out = brightness.Apply(frame);
    std::vector<uint32_t> result(values.size(), 0);
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(&result[i], static_cast<const uint8_t*>(out.pixels) + i * bytes, bytes);
    return result;
}

TEST(Brightness, LevelOneHandsTheFrameOnAsItIs) {
    CBrightness brightness;
    uint16_t pixel = 0x1234;
    CFrame frame;
    frame.pixels = &pixel;
    frame.width = frame.height = 1;
    frame.pitch = 2;
    frame.bitsPerPixel = 16;
    frame.greenMask = 0x07E0;
    EXPECT_EQ(&brightness.Apply(frame), &frame);
}

TEST(Brightness, MidTonesMoveBlackWhiteAndSpareBitsStay) {
    for (const Format& f : FORMATS) {
        SCOPED_TRACE(f.name);
        CBrightness brighter, darker;
        brighter.SetLevel(2.0);
        darker.SetLevel(0.5);
        std::vector<uint32_t> in = {f.black, f.white, f.grey, f.grey | f.spare};
        std::vector<uint32_t> up = Apply(brighter, f, in);
        std::vector<uint32_t> down = Apply(darker, f, in);
        EXPECT_EQ(up[0], f.black);
        EXPECT_EQ(up[1], f.white);
        EXPECT_EQ(down[1], f.white);
        // Every channel of the grey moves the same way.
        for (uint32_t mask : {f.red, f.green, f.blue}) {
            EXPECT_GT(up[2] & mask, f.grey & mask);
            EXPECT_LT(down[2] & mask, f.grey & mask);
        }
        EXPECT_EQ(up[3], up[2] | f.spare);
    }
}

TEST(Brightness, LevelsAreKeptInTheirRange) {
    CBrightness brightness;
    brightness.SetLevel(100.0);
    EXPECT_EQ(brightness.Level(), Platform::BRIGHTNESS_HIGHEST);
    brightness.SetLevel(0.0);
    EXPECT_EQ(brightness.Level(), Platform::BRIGHTNESS_LOWEST);
}

}  // namespace
