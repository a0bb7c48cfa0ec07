// Frames per second of the real viewer at 1024 x 768 on the sample maps, in
// each render mode: the viewer is run headless on a script that loads a map
// and stands or walks in each mode, and the wall time between presented
// frames is measured.
//   build/bench/viewer/bench_viewer_fps [SAMPLES-FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/testing.h"
#include "viewer/viewerapp.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct CModeTimes {
    std::vector<double> ms;
};

// Times every frame presented while a map is shown, by render mode.
std::map<int, CModeTimes> Measure(const fs::path& drive, const std::string& script) {
    std::map<int, CModeTimes> times;
    Platform::ResetForTest();
    setenv("NORVIK_DRIVE_C", drive.c_str(), 1);
    fs::path scriptPath = fs::temp_directory_path() / "norvik_fps.script";
    std::ofstream(scriptPath) << script;
    std::string error;
    if (!Platform::StartAutomation(scriptPath.string(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    Clock::time_point last = Clock::now();
    int lastState = -1, lastMode = -1;
    Platform::AddPresentHook([&](const Platform::CFrame&) {
        Clock::time_point now = Clock::now();
        auto* app = dynamic_cast<CViewerApp*>(GetApplication());
        // A frame's time is charged to the state it was drawn in.
        if (app && lastState == VIEWER_VIEWING && app->state == VIEWER_VIEWING &&
            app->renderMode == lastMode)
            times[lastMode].ms.push_back(
                std::chrono::duration<double, std::milli>(now - last).count());
        if (app) {
            lastState = app->state;
            lastMode = app->renderMode;
        }
        last = now;
    });
    WinMain(nullptr, nullptr, nullptr, SW_SHOW);
    Platform::StopAutomation();
    Platform::ResetForTest();
    return times;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    fs::path drive = argc > 1 ? fs::path(argv[1]) : fs::path(NORVIK_SAMPLES_DIR);
    const char* modeNames[] = {"lightmapped", "wireframe", "all leaves"};
    std::printf("%-17s %-12s %8s %8s %8s\n", "map", "mode", "frames", "ms", "fps");
    // Folders and maps in the order the browser lists them.
    struct CSample {
        int folderRow;
        int mapRow;
        const char* name;
    } samples[] = {{0, 0, "court.nvm"},        {0, 1, "halls.nvm"}, {1, 0, "hall.nvm"},
                   {1, 1, "qbspfeatures.nvm"}, {1, 2, "rooms.nvm"}, {1, 3, "stairs.nvm"}};
    for (const CSample& sample : samples) {
        const char* name = sample.name;
        std::string script = "frames 3\n";
        for (int i = 0; i < sample.folderRow; ++i) script += "tap DOWN\nframes 1\n";
        script += "tap RETURN\nframes 2\n";
        for (int i = 0; i < sample.mapRow; ++i) script += "tap DOWN\nframes 1\n";
        script += "tap RETURN\nframes 2\n";
        for (int mode = 0; mode < 3; ++mode) {
            // Walk forward and turn, so the views change from frame to frame.
            script += "key down W\nframes 40\nkey up W\nmouse 120 0\nframes 1\nframes 40\n";
            script += "tap TAB\nframes 1\n";
        }
        script += "tap ESCAPE\nframes 2\ntap ESCAPE\nframes 2\n";
        auto times = Measure(drive, script);
        for (int mode = 0; mode < 3; ++mode) {
            double ms = Median(times[mode].ms);
            std::printf("%-17s %-12s %8zu %8.2f %8.1f\n", name, modeNames[mode],
                        times[mode].ms.size(), ms, ms > 0 ? 1000.0 / ms : 0.0);
        }
    }
    return 0;
}
