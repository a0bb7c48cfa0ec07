// The real viewer on the sample maps with each hardware device forced onto
// Mesa's OpenGL, against the software device: the browser, each map's start
// view, a few steps in, and the three render modes; headless, and the viewer
// program in a window of a virtual X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/png.h"
#include "tests/viewer/viewer_run.h"
#include "tests/viewer/x_server.h"
#include "viewer/viewerapp.h"

namespace fs = std::filesystem;

namespace {

struct CSampleMap {
    const char* name;
    int folder;  // entry of C:\ (maps\, worlds\)
    int entry;   // entry of the map in its folder
};

const CSampleMap SAMPLE_MAPS[] = {
    {"court", 0, 0},        {"halls", 0, 1}, {"hall", 1, 0},
    {"qbspfeatures", 1, 1}, {"rooms", 1, 2}, {"stairs", 1, 3},
};

// A script with marked frames: the last frame presented when Mark is called.
struct CScript {
    std::string text;
    int presented = 0;
    std::vector<int> marks;
    void Frames(int n) {
        text += "frames " + std::to_string(n) + "\n";
        presented += n;
    }
    void Tap(const char* key) {
        text += std::string("tap ") + key + "\n";
        presented += 2;
    }
    void Line(const std::string& line) { text += line + "\n"; }
    void Mark() { marks.push_back(presented - 1); }
};

// From the browser's first listing into the map, shown for a few frames.
void OpenMap(CScript& s, const CSampleMap& map) {
    for (int i = 0; i < map.folder; ++i) {
        s.Tap("DOWN");
        s.Frames(1);
    }
    s.Tap("RETURN");
    s.Frames(2);
    for (int i = 0; i < map.entry; ++i) {
        s.Tap("DOWN");
        s.Frames(1);
    }
    s.Tap("RETURN");
    s.Frames(3);
}

// The browser, then the map's start view, a few steps on, wireframe and all
// leaves.
CScript MapTour(const CSampleMap& map) {
    CScript s;
    s.Frames(2);
    s.Mark();
    OpenMap(s, map);
    s.Mark();
    s.Line("key down W");
    s.Frames(12);
    s.Line("key up W");
    s.Frames(1);
    s.Mark();
    s.Tap("TAB");
    s.Frames(2);
    s.Mark();
    s.Tap("TAB");
    s.Frames(2);
    s.Mark();
    return s;
}

struct CDifference {
    double mean = 0;   // per channel, in 1/255
    double share = 0;  // of pixels with a channel off by more than 24/255
};

CDifference Compare(const CViewerFrame& a, const CViewerFrame& b) {
    CDifference d;
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return {255, 1};
    uint64_t sum = 0, off = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        int worst = 0;
        for (int shift : {16, 8, 0}) {
            int diff = std::abs(static_cast<int>((a.rgb[i] >> shift) & 0xFF) -
                                static_cast<int>((b.rgb[i] >> shift) & 0xFF));
            sum += static_cast<uint64_t>(diff);
            worst = std::max(worst, diff);
        }
        if (worst > 24) ++off;
    }
    d.mean = static_cast<double>(sum) / (3.0 * static_cast<double>(a.rgb.size()));
    d.share = static_cast<double>(off) / static_cast<double>(a.rgb.size());
    return d;
}

// Drive C: with the sample folders, made once for the test program.
class CSampleDrive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        drive = fs::temp_directory_path() / ("norvik_hw_" + std::to_string(::getpid()));
        fs::remove_all(drive);
        fs::create_directories(drive);
        for (const char* folder : {"maps", "worlds"})
            fs::copy(fs::path(NORVIK_SAMPLES_DIR) / folder, drive / folder,
                     fs::copy_options::recursive);
    }
    static void TearDownTestSuite() { fs::remove_all(drive); }

    static CViewerRunResult Run(const char* device, const CScript& script,
                                double brightness = 1.0) {
        setenv("NORVIK_D3D_DEVICE", device, 1);
        CViewerRunResult run =
            RunViewer(drive, script.text, std::set<int>(script.marks.begin(), script.marks.end()),
                      {}, "", brightness);
        unsetenv("NORVIK_D3D_DEVICE");
        return run;
    }

    static fs::path drive;
};
fs::path CSampleDrive::drive;

class HardwareDeviceFrames : public CSampleDrive,
                             public ::testing::WithParamInterface<CSampleMap> {};

TEST_P(HardwareDeviceFrames, MatchTheSoftwareDevice) {
    const CSampleMap& map = GetParam();
    CScript script = MapTour(map);
    CViewerRunResult reference = Run("rgb", script);
    ASSERT_TRUE(reference.started) << reference.error;
    ASSERT_EQ(reference.frames.size(), script.marks.size());
    EXPECT_EQ(FindLine(reference.trace, "3D device on OpenGL"), -1);
    // The marks fall on the views they are meant for.
    const int modes[] = {-1, 0, 0, 1, 2};
    for (size_t m = 1; m < script.marks.size(); ++m) {
        const CViewerSnapshot& shown = reference.snapshots[static_cast<size_t>(script.marks[m])];
        EXPECT_NE(shown.path.find(map.name), std::string::npos) << shown.path;
        EXPECT_TRUE(shown.loadError.empty()) << shown.loadError;
        EXPECT_EQ(shown.renderMode, modes[m]) << "mark " << m;
    }
    for (const char* device : {"hal", "tnlhal"}) {
        SCOPED_TRACE(device);
        CViewerRunResult run = Run(device, script);
        ASSERT_TRUE(run.started) << run.error;
        EXPECT_NE(FindLine(run.trace, "3D device on OpenGL"), -1) << "not drawn with OpenGL";
        EXPECT_TRUE(MessageBoxes(run.trace).empty());
        ASSERT_EQ(run.frames.size(), script.marks.size());
        // The browser is the processor's drawing on both.
        EXPECT_EQ(run.frames[0].rgb, reference.frames[0].rgb);
        for (size_t m = 1; m < script.marks.size(); ++m) {
            CDifference d = Compare(run.frames[m], reference.frames[m]);
            bool wire = modes[m] == 1;
            EXPECT_LE(d.mean, wire ? 3.0 : 1.5) << "mark " << m;
            EXPECT_LE(d.share, wire ? 0.015 : 0.005) << "mark " << m;
        }
    }
}

// The viewer program on an X server of the test's own, drawing with OpenGL
// on its window: its shots of the presented frames match the software
// device's frames, and the window shows what the shots hold.
struct CWindowCase {
    const char* name;
    const char* device;
    const char* video;       // NORVIK_VIDEO
    bool windowManager;      // openbox manages the screen
    const char* brightness;  // NORVIK_BRIGHTNESS; null: as drawn
    bool allMaps;            // every sample map, else halls alone
};

class HardwareDeviceWindow : public CSampleDrive,
                             public ::testing::WithParamInterface<CWindowCase> {};

// A frame-sized picture from a window that shows the frame scaled to it with
// its aspect kept (a pixel from the centre of where each frame pixel went),
// and whether the bars beside it are black.
CViewerFrame Unscaled(const CWindowImage& window, int width, int height, bool* blackBars) {
    CViewerFrame frame;
    frame.width = width;
    frame.height = height;
    double scale = std::min(static_cast<double>(window.width) / width,
                            static_cast<double>(window.height) / height);
    int dw = static_cast<int>(width * scale), dh = static_cast<int>(height * scale);
    int dx = (window.width - dw) / 2, dy = (window.height - dh) / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int wx = std::min(window.width - 1, dx + static_cast<int>((x + 0.5) * scale));
            int wy = std::min(window.height - 1, dy + static_cast<int>((y + 0.5) * scale));
            frame.rgb.push_back(window.rgb[static_cast<size_t>(wy * window.width + wx)]);
        }
    *blackBars = true;
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x)
            if ((x < dx || x >= dx + dw || y < dy || y >= dy + dh) &&
                window.rgb[static_cast<size_t>(y * window.width + x)] != 0)
                *blackBars = false;
    return frame;
}

TEST_P(HardwareDeviceWindow, ShowsTheFramesOfTheSoftwareDevice) {
    const CWindowCase& c = GetParam();
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    if (c.windowManager && std::system("command -v openbox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openbox";
    // The browser; then in each map the three render modes; at the end a lit
    // view held until the window is closed.
    CScript s;
    std::vector<std::string> maps;
    std::vector<int> modes;
    auto shot = [&](int mode, const char* map) {
        s.Line("shot shot" + std::to_string(s.marks.size()) + ".png");
        s.Frames(1);
        s.Mark();
        modes.push_back(mode);
        maps.push_back(map);
    };
    s.Frames(1);
    shot(-1, "");
    for (const CSampleMap& map : SAMPLE_MAPS) {
        if (!c.allMaps && std::strcmp(map.name, "halls") != 0) continue;
        OpenMap(s, map);
        for (int mode = 0; mode < 3; ++mode) {
            shot(mode, map.name);
            s.Tap("TAB");
        }
        if (&map != &SAMPLE_MAPS[std::size(SAMPLE_MAPS) - 1] && c.allMaps) {
            s.Tap("ESCAPE");
            s.Frames(1);
        }
    }
    s.Frames(1);
    shot(0, maps.back().c_str());
    std::string held = s.text + "frames 1000000\n";

    // The software device headless, in this process.
    std::string withoutShots;
    for (size_t at = 0; at < s.text.size();) {
        size_t end = s.text.find('\n', at) + 1;
        if (s.text.compare(at, 5, "shot ") != 0) withoutShots += s.text.substr(at, end - at);
        at = end;
    }
    CViewerRunResult reference = Run("rgb", CScript{withoutShots, s.presented, s.marks},
                                     c.brightness ? std::atof(c.brightness) : 1.0);
    ASSERT_TRUE(reference.started) << reference.error;
    ASSERT_EQ(reference.frames.size(), s.marks.size());
    for (size_t m = 0; m < s.marks.size(); ++m) {
        const CViewerSnapshot& shown = reference.snapshots[static_cast<size_t>(s.marks[m])];
        EXPECT_EQ(shown.state == VIEWER_VIEWING, modes[m] >= 0) << "mark " << m;
        if (modes[m] < 0) continue;
        EXPECT_NE(shown.path.find(maps[m]), std::string::npos) << shown.path;
        EXPECT_TRUE(shown.loadError.empty()) << shown.loadError;
        EXPECT_EQ(shown.renderMode, modes[m]) << "mark " << m;
    }

    // The program on the X server.
    fs::path folder = fs::temp_directory_path() /
                      ("norvik_hw_window_" + std::to_string(::getpid()) + "_" + c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "run.script") << held;
    CXServer x;
    std::string why;
    ASSERT_TRUE(x.Start(folder, c.windowManager, &why)) << why;
    CProgram viewer;
    ASSERT_TRUE(viewer.Start(
        {NORVIK_BINARY},
        {"DISPLAY=" + x.Name(), "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=",
         std::string("NORVIK_D3D_DEVICE=") + c.device, std::string("NORVIK_VIDEO=") + c.video,
         "NORVIK_BRIGHTNESS=" + std::string(c.brightness ? c.brightness : ""),
         "NORVIK_DRIVE_C=" + drive.string(), "NORVIK_TRACE=" + (folder / "trace.txt").string(),
         "NORVIK_SCRIPT=" + (folder / "run.script").string(),
         // The leak check's tracer faults inside the display's libraries.
         "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1"},
        folder / "output.txt"));
    // The shots come one by one; on a loaded machine slowly, so the viewer
    // has stalled only when a minute passes without one.
    auto shotsWritten = [&] {
        size_t n = 0;
        while (n < s.marks.size() && fs::exists(folder / ("shot" + std::to_string(n) + ".png")))
            ++n;
        return n;
    };
    size_t written = 0;
    for (int idle = 0; idle < 3000 && written < s.marks.size() && viewer.Running(); ++idle) {
        usleep(20000);
        const size_t now = shotsWritten();
        if (now != written) idle = 0;
        written = now;
    }
    ASSERT_EQ(written, s.marks.size()) << "the viewer ended (status " << viewer.Wait(0)
                                       << ") or stalled after " << written << " shots";

    // The window shows the held view, scaled to the screen in full screen.
    std::vector<CViewerFrame> shots;
    for (size_t m = 0; m < s.marks.size(); ++m) {
        CViewerFrame f;
        ASSERT_TRUE(Platform::ReadPng((folder / ("shot" + std::to_string(m) + ".png")).string(),
                                      &f.width, &f.height, &f.rgb))
            << "shot " << m;
        shots.push_back(std::move(f));
    }
    unsigned long window = x.FindWindow("Norvik");
    ASSERT_NE(window, 0u);
    CDifference onScreen{255, 1};
    bool blackBars = false;
    CWindowImage image;
    for (int tries = 0; tries < 50; ++tries) {
        ASSERT_TRUE(x.Grab(window, &image));
        CViewerFrame seen = Unscaled(image, shots.back().width, shots.back().height, &blackBars);
        onScreen = Compare(seen, shots.back());
        if (onScreen.mean <= 1.0 && blackBars) break;
        usleep(100000);
    }
    bool full = std::strcmp(c.video, "fullscreen") == 0;
    EXPECT_EQ(image.width, full ? 1280 : 1024);
    EXPECT_EQ(image.height, full ? 1024 : 768);
    EXPECT_TRUE(blackBars);
    EXPECT_LE(onScreen.mean, 1.0);
    EXPECT_LE(onScreen.share, 0.002);

    // Destroyed from outside, the viewer ends as a close ends it.
    x.DestroyWindow(window);
    EXPECT_EQ(viewer.Wait(60), 0);
    std::ifstream traceFile(folder / "trace.txt");
    std::string trace((std::istreambuf_iterator<char>(traceFile)),
                      std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("3D device on OpenGL (window)"), std::string::npos) << trace;
    // A brightened frame is shown from the processor's copy.
    bool shownByGl = trace.find("frames shown by OpenGL on the window") != std::string::npos;
    EXPECT_EQ(shownByGl, c.brightness == nullptr) << trace;
    EXPECT_EQ(trace.find("message box"), std::string::npos) << trace;

    for (size_t m = 0; m < s.marks.size(); ++m) {
        SCOPED_TRACE("shot " + std::to_string(m) + " " + maps[m] + " mode " +
                     std::to_string(modes[m]));
        if (modes[m] < 0) {
            // The browser is the processor's drawing on both.
            EXPECT_EQ(shots[m].rgb, reference.frames[m].rgb);
            continue;
        }
        CDifference d = Compare(shots[m], reference.frames[m]);
        bool wire = modes[m] == 1;
        // Lifting dark tones widens the devices' small differences there.
        double widen = c.brightness ? 4.0 : 1.0;
        EXPECT_LE(d.mean, wire ? 3.0 : 1.5);
        EXPECT_LE(d.share, (wire ? 0.015 : 0.005) * widen);
    }
    if (!HasFailure()) fs::remove_all(folder);
}

const CWindowCase WINDOW_CASES[] = {
    {"HalInAWindow", "hal", "window", true, nullptr, true},
    {"TnlHalFullScreen", "tnlhal", "fullscreen", true, nullptr, true},
    {"TnlHalWithoutAWindowManager", "tnlhal", "window", false, nullptr, false},
    {"HalBrightened", "hal", "window", true, "2", false},
};

INSTANTIATE_TEST_SUITE_P(UnderXvfb, HardwareDeviceWindow, ::testing::ValuesIn(WINDOW_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(SampleMaps, HardwareDeviceFrames, ::testing::ValuesIn(SAMPLE_MAPS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
