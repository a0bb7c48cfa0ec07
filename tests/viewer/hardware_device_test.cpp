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

class HardwareDeviceFrames : public ::testing::TestWithParam<CSampleMap> {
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

    static CViewerRunResult Run(const char* device, const CScript& script) {
        setenv("NORVIK_D3D_DEVICE", device, 1);
        CViewerRunResult run =
            RunViewer(drive, script.text, std::set<int>(script.marks.begin(), script.marks.end()));
        unsetenv("NORVIK_D3D_DEVICE");
        return run;
    }

    static fs::path drive;
};
fs::path HardwareDeviceFrames::drive;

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

// The viewer program in a window under Xvfb, drawing with OpenGL on the
// window, takes the same shots as the software device headless.
TEST_F(HardwareDeviceFrames, InAWindowUnderXvfb) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed";
    // The browser, the lit start view and wireframe; a shot is of the next
    // presented frame.
    std::string text;
    {
        CScript s;
        const CSampleMap& map = SAMPLE_MAPS[1];
        int shot = 0;
        auto mark = [&] { s.Line("shot shot" + std::to_string(shot++) + ".png"); };
        mark();
        s.Frames(2);
        OpenMap(s, map);
        mark();
        s.Frames(1);
        s.Tap("TAB");
        s.Frames(2);
        mark();
        s.Frames(1);
        text = s.text;
    }
    fs::path folder = drive / "window";
    fs::create_directories(folder);
    std::vector<std::vector<uint32_t>> images[2];
    const char* runs[2][2] = {{"rgb", "headless"}, {"hal", "window"}};
    for (int r = 0; r < 2; ++r) {
        fs::remove_all(folder / "out");
        fs::create_directories(folder / "out");
        std::ofstream(folder / "out" / "run.script") << text;
        std::string command = std::string(std::strcmp(runs[r][1], "window") == 0
                                              ? "xvfb-run -a -s '-screen 0 1280x1024x24' "
                                              : "") +
                              "env ASAN_OPTIONS=detect_leaks=0 NORVIK_D3D_DEVICE=" + runs[r][0] +
                              " NORVIK_VIDEO=" + runs[r][1] + " NORVIK_DRIVE_C=" + drive.string() +
                              " NORVIK_TRACE=" + (folder / "out" / "trace.txt").string() +
                              " NORVIK_SCRIPT=" + (folder / "out" / "run.script").string() + " " +
                              NORVIK_BINARY + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream traceFile(folder / "out" / "trace.txt");
        std::string trace((std::istreambuf_iterator<char>(traceFile)),
                          std::istreambuf_iterator<char>());
        bool onTheWindow = trace.find("3D device on OpenGL (window)") != std::string::npos;
        EXPECT_EQ(onTheWindow, r == 1) << trace;
        bool shownByGl = trace.find("frames shown by OpenGL on the window") != std::string::npos;
        EXPECT_EQ(shownByGl, r == 1) << trace;
        for (int shot = 0; shot < 3; ++shot) {
            int width = 0, height = 0;
            std::vector<uint32_t> rgb;
            ASSERT_TRUE(Platform::ReadPng(
                (folder / "out" / ("shot" + std::to_string(shot) + ".png")).string(), &width,
                &height, &rgb))
                << runs[r][0] << " shot " << shot;
            images[r].push_back(std::move(rgb));
        }
    }
    for (int shot = 0; shot < 3; ++shot) {
        CViewerFrame a, b;
        a.rgb = images[0][static_cast<size_t>(shot)];
        b.rgb = images[1][static_cast<size_t>(shot)];
        CDifference d = Compare(a, b);
        EXPECT_LE(d.mean, shot == 2 ? 3.0 : 1.5) << "shot " << shot;
        EXPECT_LE(d.share, shot == 2 ? 0.015 : 0.005) << "shot " << shot;
    }
}

INSTANTIATE_TEST_SUITE_P(SampleMaps, HardwareDeviceFrames, ::testing::ValuesIn(SAMPLE_MAPS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
