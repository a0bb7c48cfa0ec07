// Fills of colour and depth targets write exactly their rectangle, whatever
// its start and width against the wide stores: every pixel size, odd
// starts, widths around the store size, one pixel and whole rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/raster/pipeline.h"

namespace {

using namespace Raster;

constexpr int WIDTH = 45, HEIGHT = 6;
constexpr uint8_t UNTOUCHED = 0xA5;

struct CTarget {
    int bytesPerPixel;  // 0: a float depth target
    int pitch;          // bytes, a little more than a row
    std::vector<uint8_t> bytes;
    explicit CTarget(int bpp)
        : bytesPerPixel(bpp),
          pitch(WIDTH * (bpp ? bpp : 4) + 3),
          bytes(static_cast<size_t>(pitch) * HEIGHT, UNTOUCHED) {}
};

TEST(RasterFills, WriteExactlyTheirRectangle) {
    struct CRect {
        int x0, y0, x1, y1;
    };
    const CRect rects[] = {
        {0, 0, WIDTH, HEIGHT},  // all of it
        {1, 1, 2, 2},           // one pixel at an odd start
        {3, 0, 10, 3},          // narrower than one wide store
        {1, 2, 9, 4},           // one store's worth of 16-bit pixels, odd start
        {5, 1, 22, 5},          // a store and a ragged tail
        {7, 3, WIDTH, 4},       // to the row's end
    };
    const uint32_t value = 0x89ABCDEF;
    const float depth = 0.625f;
    const int saved = DrawThreads();
    for (int bpp : {0, 1, 2, 3, 4}) {
        for (const CRect& r : rects) {
            CTarget target(bpp);
            CFill fill;
            fill.base = target.bytes.data();
            fill.pitch = target.pitch;
            fill.isDepth = bpp == 0;
            fill.bytesPerPixel = bpp ? bpp : 4;
            fill.value = value;
            fill.depth = depth;
            fill.x0 = r.x0, fill.y0 = r.y0, fill.x1 = r.x1, fill.y1 = r.y1;
            for (int threads : {1, 3}) {
                SetDrawThreads(threads);
                std::vector<uint8_t> before = target.bytes;
                Fill(fill);
                FinishDrawing();
                int size = bpp ? bpp : 4;
                uint8_t expected[4];
                if (bpp == 0)
                    std::memcpy(expected, &depth, 4);
                else
                    for (int k = 0; k < 4; ++k)
                        expected[k] = static_cast<uint8_t>(value >> (8 * k));
                int wrong = 0;
                for (int y = 0; y < HEIGHT; ++y)
                    for (int i = 0; i < target.pitch; ++i) {
                        size_t at = static_cast<size_t>(y) * target.pitch + i;
                        int x = i / size;
                        bool inside =
                            i < WIDTH * size && x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                        uint8_t want = inside ? expected[i % size] : before[at];
                        wrong += target.bytes[at] != want;
                    }
                EXPECT_EQ(wrong, 0)
                    << bpp << " bytes a pixel, rect " << r.x0 << "," << r.y0 << " - " << r.x1 << ","
                    << r.y1 << ", " << threads << " threads";
            }
        }
    }
    SetDrawThreads(saved);
}

}  // namespace
