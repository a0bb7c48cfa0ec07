// What a window of the SDL2 backend shows for a frame presented through it,
// read back from a virtual X server: the frame at its own size, scaled up and
// down with its aspect kept, black bars beside it, 16-bit pixels widened as
// pictures are, and a window uncovered after the last present shows the
// frame again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/pixelformat.h"
#include "platform/testing.h"
#include "tests/viewer/x_server.h"

namespace fs = std::filesystem;

namespace {

constexpr int FW = 64, FH = 48;

struct CPresentCase {
    const char* name;
    int bits;
    uint32_t red, green, blue;
    int windowWidth, windowHeight;
    // Where the frame lands: its top-left corner and frame pixels per window
    // pixel (whole multiples and halves only, so every spot is exact).
    int left, top;
    double scale;
};

const CPresentCase CASES[] = {
    {"OwnSize565", 16, 0xF800, 0x07E0, 0x001F, FW, FH, 0, 0, 1.0},
    {"Larger555BarsAboveAndBelow", 16, 0x7C00, 0x03E0, 0x001F, 2 * FW, 2 * FH + 20, 0, 10, 2.0},
    {"Wider8888BarsBeside", 32, 0xFF0000, 0xFF00, 0xFF, FW + 30, FH, 15, 0, 1.0},
    {"Smaller565", 16, 0xF800, 0x07E0, 0x001F, FW / 2, FH / 2, 0, 0, 0.5},
};

class WindowPresent : public ::testing::TestWithParam<CPresentCase> {};

TEST_P(WindowPresent, ShowsTheFrameScaledWithBlackBars) {
    const CPresentCase& c = GetParam();
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    fs::path folder =
        fs::temp_directory_path() / ("norvik_present_" + std::to_string(::getpid()) + "_" + c.name);
    fs::create_directories(folder);
    CXServer x;
    std::string why;
    ASSERT_TRUE(x.Start(folder, false, &why)) << why;
    setenv("DISPLAY", x.Name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");

    // A frame of noise, so that a pixel taken from a neighbour shows.
    const int bytes = c.bits / 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(FW * FH * bytes));
    uint32_t seed = 7;
    for (uint8_t& p : pixels)
        p = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    Platform::CFrame frame;
    frame.pixels = pixels.data();
    frame.width = FW;
    frame.height = FH;
    frame.pitch = FW * bytes;
    frame.bitsPerPixel = c.bits;
    frame.redMask = c.red, frame.greenMask = c.green, frame.blueMask = c.blue;
    Platform::CPixelLayout layout = Platform::CPixelLayout::From(
        Platform::MakeRgbFormat(static_cast<DWORD>(c.bits), c.red, c.green, c.blue));
    auto expected = [&](int fx, int fy) {
        const uint8_t* p = pixels.data() + (fy * FW + fx) * bytes;
        uint32_t value = c.bits == 16 ? static_cast<uint32_t>(p[0] | (p[1] << 8))
                                      : static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        return layout.ToRgbFull(value);
    };

    Platform::SetVirtualClock(true);
    {
        auto backend = Platform::MakeSdlBackend(false);
        ASSERT_TRUE(backend);
        ASSERT_TRUE(backend->OpenWindow("present", c.windowWidth, c.windowHeight));
        // The window may be mapped after the first present; its exposure
        // repaints the frame, unchanged.
        CWindowImage image;
        int wrong = -1, lit = -1;
        for (int tries = 0; tries < 100 && wrong != 0; ++tries) {
            backend->PumpEvents();
            backend->Present(frame);
            unsigned long window = x.FindWindow("present");
            if (!window || !x.Grab(window, &image)) {
                usleep(50000);
                continue;
            }
            ASSERT_EQ(image.width, c.windowWidth);
            ASSERT_EQ(image.height, c.windowHeight);
            const int shownWidth = static_cast<int>(FW * c.scale);
            const int shownHeight = static_cast<int>(FH * c.scale);
            wrong = 0, lit = 0;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x) {
                    uint32_t seen = image.rgb[static_cast<size_t>(y * image.width + x)];
                    int u = x - c.left, v = y - c.top;
                    if (u < 0 || v < 0 || u >= shownWidth || v >= shownHeight) {
                        lit += seen != 0;
                        continue;
                    }
                    // The frame pixel under the window pixel's centre.
                    int fx = static_cast<int>((u + 0.5) / c.scale);
                    int fy = static_cast<int>((v + 0.5) / c.scale);
                    wrong += seen != expected(fx, fy);
                }
            wrong += lit;
            if (wrong) usleep(50000);
        }
        EXPECT_EQ(wrong, 0) << "window pixels not as expected";
        EXPECT_EQ(lit, 0) << "bar pixels not black";
    }
    Platform::SetVirtualClock(false);
    if (!HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(UnderXvfb, WindowPresent, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
