// Frames per second of the real viewer at 1024 x 768 on the sample maps, in
// each render mode: the viewer is run headless on a script that loads a map
// and stands or walks in each mode, and the wall time between presented
// frames is measured. With --window (under a display, such as xvfb-run) each
// map is run headless and in a window in turn, and the frames the window
// presents a second are set beside those the device renders headless. With
// --devices each map runs headless on each 3D device named (NORVIK_D3D_DEVICE)
// in turn, N runs with the devices' order rotated, and each device's median
// frame time is set beside the first device's.
//   build/bench/viewer/bench_viewer_fps [--window] [--devices rgb,hal,tnlhal] [--runs N]
//                                       [SAMPLES-FOLDER]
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
std::map<int, CModeTimes> Measure(const fs::path& drive, const std::string& script, bool window) {
    std::map<int, CModeTimes> times;
    Platform::ResetForTest();
    if (window && !Platform::UseSdlBackend(false)) {
        std::fprintf(stderr, "no display for a window\n");
        std::exit(1);
    }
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

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool window = false;
    int runs = 1;
    std::vector<std::string> devices;
    fs::path drive = NORVIK_SAMPLES_DIR;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--window")
            window = true;
        else if (arg == "--devices" && i + 1 < argc)
            devices = Split(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            drive = arg;
    }
    const char* modeNames[] = {"lightmapped", "wireframe", "all leaves"};
    if (!devices.empty()) {
        window = false;
        std::printf("%d runs, devices in rotated order; ratio = device ms / %s ms\n", runs,
                    devices[0].c_str());
        std::printf("%-17s %-12s %-8s %8s %8s %8s\n", "map", "mode", "device", "frames", "ms",
                    "ratio");
    } else if (window)
        std::printf("%-17s %-12s %4s %10s %10s %8s\n", "map", "mode", "run", "device fps",
                    "window fps", "ratio");
    else
        std::printf("%-17s %-12s %8s %8s %8s\n", "map", "mode", "frames", "ms", "fps");
    // Folders and maps in the order the browser lists them.
    struct CSample {
        int folderRow;
        int mapRow;
        const char* name;
    } samples[] = {{0, 0, "court.nvm"},        {0, 1, "halls.nvm"}, {1, 0, "hall.nvm"},
                   {1, 1, "qbspfeatures.nvm"}, {1, 2, "rooms.nvm"}, {1, 3, "stairs.nvm"}};
    std::vector<double> ratios[3];
    // Per mode and device: its ratio to the first device on each map.
    std::map<std::string, std::vector<double>> deviceRatios[3];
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
        if (!devices.empty()) {
            // Frame times per device and mode over all runs.
            std::vector<std::map<int, CModeTimes>> all(devices.size());
            for (int run = 0; run < runs; ++run)
                for (size_t k = 0; k < devices.size(); ++k) {
                    size_t d = (k + static_cast<size_t>(run)) % devices.size();
                    setenv("NORVIK_D3D_DEVICE", devices[d].c_str(), 1);
                    for (auto& [mode, times] : Measure(drive, script, false))
                        all[d][mode].ms.insert(all[d][mode].ms.end(), times.ms.begin(),
                                               times.ms.end());
                }
            unsetenv("NORVIK_D3D_DEVICE");
            for (int mode = 0; mode < 3; ++mode) {
                double anchor = Median(all[0][mode].ms);
                for (size_t d = 0; d < devices.size(); ++d) {
                    double ms = Median(all[d][mode].ms);
                    std::printf("%-17s %-12s %-8s %8zu %8.2f %8.3f\n", name, modeNames[mode],
                                devices[d].c_str(), all[d][mode].ms.size(), ms,
                                anchor > 0 ? ms / anchor : 0.0);
                    if (anchor > 0) deviceRatios[mode][devices[d]].push_back(ms / anchor);
                }
            }
            continue;
        }
        if (!window) {
            auto times = Measure(drive, script, false);
            for (int mode = 0; mode < 3; ++mode) {
                double ms = Median(times[mode].ms);
                std::printf("%-17s %-12s %8zu %8.2f %8.1f\n", name, modeNames[mode],
                            times[mode].ms.size(), ms, ms > 0 ? 1000.0 / ms : 0.0);
            }
            continue;
        }
        for (int run = 0; run < runs; ++run) {
            // Alternating which goes first.
            std::map<int, CModeTimes> device, shown;
            if (run % 2 == 0) {
                device = Measure(drive, script, false);
                shown = Measure(drive, script, true);
            } else {
                shown = Measure(drive, script, true);
                device = Measure(drive, script, false);
            }
            for (int mode = 0; mode < 3; ++mode) {
                double deviceMs = Median(device[mode].ms), shownMs = Median(shown[mode].ms);
                double ratio = shownMs > 0 ? deviceMs / shownMs : 0.0;
                ratios[mode].push_back(ratio);
                std::printf("%-17s %-12s %4d %10.1f %10.1f %8.3f\n", name, modeNames[mode], run,
                            deviceMs > 0 ? 1000.0 / deviceMs : 0.0,
                            shownMs > 0 ? 1000.0 / shownMs : 0.0, ratio);
            }
        }
    }
    for (size_t d = 1; d < devices.size(); ++d)
        for (int mode = 0; mode < 3; ++mode)
            std::printf("median over the maps, %s / %s, %s: %.3f\n", devices[d].c_str(),
                        devices[0].c_str(), modeNames[mode],
                        Median(deviceRatios[mode][devices[d]]));
    if (window)
        for (int mode = 0; mode < 3; ++mode)
            std::printf("median window fps / device fps, %s: %.3f\n", modeNames[mode],
                        Median(ratios[mode]));
    return 0;
}
