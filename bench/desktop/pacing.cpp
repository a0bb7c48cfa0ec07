// Frames a second and processor time of the viewer's static map browser on
// the real clock: in a window, where waiting flips hold the loop to the
// display's refresh rate, beside the anchor, the same browser headless and
// unpaced (what every run did before frames were paced). Run it under a
// display (bench/desktop/pacing.sh starts Xvfb, with and without a window
// manager, and adds the minimised viewer).
//   build/bench/desktop/bench_desktop_pacing [--seconds S] [--runs N] [SAMPLES-FOLDER]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/testing.h"
#include "viewer/viewerapp.h"

using Clock = std::chrono::steady_clock;

namespace {

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct CResult {
    double fps = 0;
    double cpuPercent = 0;  // of one core
};

// Runs the browser for `seconds` after its first second (start-up left
// out) and closes the window as the user would.
CResult Run(bool window, double seconds) {
    Platform::ResetForTest();
    if (window && !Platform::UseSdlBackend(false)) {
        std::fprintf(stderr, "no display for a window\n");
        std::exit(1);
    }
    CResult result;
    Clock::time_point start = Clock::now(), measured{};
    uint64_t firstFrame = 0;
    double firstCpu = 0;
    int hook = Platform::AddPresentHook([&](const Platform::CFrame&) {
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (measured == Clock::time_point{} && elapsed >= 1.0) {
            measured = Clock::now();
            firstFrame = Platform::PresentedFrameCount();
            firstCpu = ProcessorSeconds();
        } else if (measured != Clock::time_point{} && elapsed >= 1.0 + seconds && result.fps == 0) {
            double wall = std::chrono::duration<double>(Clock::now() - measured).count();
            result.fps = (Platform::PresentedFrameCount() - firstFrame) / wall;
            result.cpuPercent = 100.0 * (ProcessorSeconds() - firstCpu) / wall;
            Platform::CloseMainWindowFromOutside();
        }
    });
    WinMain(nullptr, nullptr, nullptr, SW_SHOW);
    Platform::RemovePresentHook(hook);
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 4;
    int runs = 3;
    std::string samples = NORVIK_SAMPLES_DIR;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            samples = arg;
    }
    setenv("NORVIK_DRIVE_C", samples.c_str(), 1);
    std::vector<double> fps[2], cpu[2];
    // Interleaved: anchor, window, anchor, window ...
    for (int run = 0; run < runs; ++run) {
        for (int window = 0; window < 2; ++window) {
            CResult result = Run(window == 1, seconds);
            fps[window].push_back(result.fps);
            cpu[window].push_back(result.cpuPercent);
        }
    }
    const char* names[2] = {"headless, unpaced (anchor)", "window, paced"};
    std::printf("static browser, %d runs of %.1f s, medians\n", runs, seconds);
    for (int window = 0; window < 2; ++window)
        std::printf("  %-28s %9.1f frames/s %7.1f %% of one core\n", names[window],
                    Median(fps[window]), Median(cpu[window]));
    return 0;
}
