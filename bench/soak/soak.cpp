// Soak run of the real viewer, headless on the virtual clock: a script made
// from a fixed seed opens a sample map from the browser, walks it with
// random keys, mouse motion and render-mode changes, leaves it, and starts
// again, until the frame budget is spent. The run fails on an error box, on
// a script that stops early or on a load that does not reach the viewing
// state; it reports the resident memory after each load and at its peak.
//
//   bench_soak [FRAMES] [SEED] [SAMPLES-FOLDER]     (100000, 1)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/testing.h"
#include "viewer/viewerapp.h"

namespace fs = std::filesystem;

namespace {

// Resident and peak resident memory of this process, in KiB.
void Memory(long* rss, long* peak) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) *rss = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) *peak = std::atol(line.c_str() + 6);
    }
}

// The script, and the frames it presents by its own count.
struct CScript {
    std::ostringstream text;
    long frames = 0;
    int loads = 0;

    void Frames(long n) {
        text << "frames " << n << "\n";
        frames += n;
    }
    void Tap(const char* key) {
        text << "tap " << key << "\n";
        frames += 2;
    }
    void Hold(const char* key, long n) {
        text << "key down " << key << "\n";
        Frames(n);
        text << "key up " << key << "\n";
    }
};

// One visit: from the top of the browser into the maps folder, a map, a
// random walk, and back to the browser with Escape.
void Visit(CScript& s, std::mt19937& random) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // Some browsing noise first; holding Up long enough reaches the top row
    // whatever was selected (the maps folder).
    for (int i = pick(0, 3); i > 0; --i) s.Tap(pick(0, 1) ? "DOWN" : "UP");
    s.Hold("UP", 40);
    s.Tap("RETURN");
    s.Frames(2);
    s.Hold("UP", 40);
    // court.nvm or halls.nvm.
    if (pick(0, 1)) s.Tap("DOWN");
    s.Tap("RETURN");
    s.Frames(2);
    ++s.loads;
    static const char* moves[] = {"W", "S", "A", "D"};
    for (int step = pick(20, 80); step > 0; --step) {
        switch (pick(0, 9)) {
            case 0:
                s.Tap("TAB");
                break;
            case 1:
            case 2: {
                s.text << "mouse " << pick(-300, 300) << " " << pick(-200, 200) << "\n";
                s.Frames(pick(1, 4));
                break;
            }
            case 3: {
                // Two keys at once, with the mouse moving.
                const char* a = moves[pick(0, 3)];
                const char* b = moves[pick(0, 3)];
                s.text << "key down " << a << "\nkey down " << b << "\n";
                s.text << "mouse " << pick(-100, 100) << " 0\n";
                s.Frames(pick(5, 30));
                s.text << "key up " << a << "\nkey up " << b << "\n";
                break;
            }
            default:
                s.Hold(moves[pick(0, 3)], pick(2, 40));
                break;
        }
    }
    s.Tap("ESCAPE");
    s.Frames(2);
}

struct CLoadMemory {
    long afterLoad = 0;  // KiB, at the first frame shown of the map
    long peak = 0;       // KiB, the highest resident size while it was shown
    int textures = 0;    // texture names the load registered again
};

}  // namespace

int main(int argc, char** argv) {
    const long budget = argc > 1 ? std::atol(argv[1]) : 100000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1u;
    const fs::path drive = argc > 3 ? fs::path(argv[3]) : fs::path(NORVIK_SAMPLES_DIR);

    std::mt19937 random(seed);
    CScript script;
    script.text << "frametime 20\n";
    script.Frames(3);
    while (script.frames < budget) Visit(script, random);
    script.Frames(5);  // then the script's end closes the window

    Platform::ResetForTest();
    setenv("NORVIK_DRIVE_C", drive.c_str(), 1);
    fs::path scriptPath =
        fs::temp_directory_path() / ("norvik_soak_" + std::to_string(seed) + ".script");
    std::ofstream(scriptPath) << script.text.str();
    std::string error;
    if (!Platform::StartAutomation(scriptPath.string(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    long presented = 0, viewingFrames = 0;
    int lastState = -1;
    std::vector<CLoadMemory> loads;
    std::vector<std::string> errors;
    const auto start = std::chrono::steady_clock::now();
    Platform::AddPresentHook([&](const Platform::CFrame&) {
        ++presented;
        auto* app = dynamic_cast<CViewerApp*>(GetApplication());
        int state = app ? app->state : -1;
        if (state == VIEWER_VIEWING) {
            ++viewingFrames;
            long rss = 0, peak = 0;
            Memory(&rss, &peak);
            if (lastState != VIEWER_VIEWING) {
                loads.push_back({rss, rss, app->textureCount});
                if (!app->GetLoadError().empty()) errors.push_back("load: " + app->GetLoadError());
            }
            loads.back().peak = std::max(loads.back().peak, rss);
        }
        lastState = state;
        // The trace holds one line per script line; keep only what matters.
        for (const std::string& line : Platform::TraceLines())
            if (line.rfind("message box", 0) == 0) errors.push_back(line);
        Platform::ClearTrace();
        if (presented % 10000 == 0) {
            double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "  %ld frames, %zu loads, %.0f s\n", presented, loads.size(), s);
        }
    });
    WinMain(nullptr, nullptr, nullptr, SW_SHOW);
    const bool finished = Platform::AutomationFinished();
    Platform::StopAutomation();
    for (const std::string& line : Platform::TraceLines())
        if (line.rfind("message box", 0) == 0) errors.push_back(line);
    Platform::ResetForTest();
    fs::remove(scriptPath);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    long rss = 0, peak = 0;
    Memory(&rss, &peak);
    // The kernel's high-water mark can lag the sampled sizes a little.
    for (const CLoadMemory& load : loads) peak = std::max(peak, load.peak);
    std::printf(
        "seed %u: %ld frames presented (script %ld), %ld of them viewing, %.0f s, "
        "%.1f frames/s\n",
        seed, presented, script.frames, viewingFrames, seconds, presented / seconds);
    std::printf("loads: %zu of %d in the script\n", loads.size(), script.loads);
    std::printf("%6s %14s %14s %9s\n", "load", "RSS after MiB", "peak MiB", "textures");
    for (size_t i = 0; i < loads.size(); ++i)
        if (i < 5 || (i + 1) % 10 == 0 || i + 1 == loads.size())
            std::printf("%6zu %14.1f %14.1f %9d\n", i + 1, loads[i].afterLoad / 1024.0,
                        loads[i].peak / 1024.0, loads[i].textures);
    if (loads.size() >= 4) {
        // Growth per load over the second half of the run, after start-up
        // caches have settled.
        size_t a = loads.size() / 2, b = loads.size() - 1;
        double perLoad = static_cast<double>(loads[b].afterLoad - loads[a].afterLoad) /
                         static_cast<double>(b - a);
        int textures = 0;
        for (size_t i = a + 1; i <= b; ++i) textures += loads[i].textures;
        std::printf(
            "RSS growth per load over loads %zu ... %zu: %.1f KiB, %.1f KiB per texture "
            "registered again (%.1f a load)\n",
            a + 1, b + 1, perLoad, textures ? perLoad * static_cast<double>(b - a) / textures : 0.0,
            static_cast<double>(textures) / static_cast<double>(b - a));
    }
    std::printf("process peak RSS %.1f MiB, RSS at the end %.1f MiB\n", peak / 1024.0,
                rss / 1024.0);
    bool ok = finished && errors.empty() && static_cast<int>(loads.size()) == script.loads;
    for (const std::string& e : errors) std::printf("error: %s\n", e.c_str());
    if (!finished) std::printf("error: the program ended before its script\n");
    if (static_cast<int>(loads.size()) != script.loads)
        std::printf("error: %zu loads reached the viewing state, the script made %d\n",
                    loads.size(), script.loads);
    std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
    return ok ? 0 : 1;
}
