// The cost of showing a 1024 x 768 frame in a window through the SDL2
// backend (conversion, scaling to the window, upload, present), at the
// frame's own size and stretched to 1280 x 1024, in 5-6-5 and 8-8-8. Run
// under a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/present/bench_present
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/backend.h"
#include "platform/sdl_backend.h"
#include "platform/testing.h"

namespace {

constexpr int WIDTH = 1024, HEIGHT = 768;

// A frame that changes every time, as the viewer's do.
struct CTestFrame {
    std::vector<uint8_t> pixels;
    Platform::CFrame frame;

    explicit CTestFrame(int bits) {
        int bytes = bits / 8;
        frame.width = WIDTH;
        frame.height = HEIGHT;
        frame.pitch = WIDTH * bytes;
        frame.bitsPerPixel = bits;
        if (bits == 16) {
            frame.redMask = 0xF800, frame.greenMask = 0x07E0, frame.blueMask = 0x001F;
        } else {
            frame.redMask = 0xFF0000, frame.greenMask = 0xFF00, frame.blueMask = 0xFF;
        }
        pixels.resize(static_cast<size_t>(frame.pitch) * HEIGHT);
        uint32_t seed = 1;
        for (uint8_t& p : pixels)
            p = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        frame.pixels = pixels.data();
    }
    void Change(int n) { pixels[static_cast<size_t>(n) % pixels.size()] ^= 0xFF; }
};

void BM_Present(benchmark::State& state) {
    int bits = static_cast<int>(state.range(0));
    int windowWidth = static_cast<int>(state.range(1)), windowHeight = windowWidth * 4 / 5;
    if (windowWidth == WIDTH) windowHeight = HEIGHT;
    // On the virtual clock presents do not wait for the display's refresh,
    // so the figure is the cost of presenting alone.
    Platform::SetVirtualClock(true);
    auto backend = Platform::MakeSdlBackend(false);
    if (!backend || !backend->OpenWindow("present", windowWidth, windowHeight)) {
        state.SkipWithError("no display");
        return;
    }
    CTestFrame test(bits);
    backend->Present(test.frame);
    backend->PumpEvents();
    int n = 0;
    for (auto _ : state) {
        test.Change(n++);
        backend->Present(test.frame);
    }
    backend->PumpEvents();
    Platform::SetVirtualClock(false);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Present)
    ->ArgNames({"bits", "window"})
    ->Args({16, WIDTH})
    ->Args({16, 1280})
    ->Args({32, WIDTH})
    ->Args({32, 1280})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
