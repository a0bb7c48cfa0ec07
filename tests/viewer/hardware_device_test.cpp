// The real viewer on the sample maps with each hardware device forced onto
// Mesa's OpenGL, against the software device: the browser, each map's start
// view, a few steps in, and the three render modes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// The browser, then the map's start view, a few steps on, wireframe and all
// leaves.
CScript MapTour(const CSampleMap& map) {
    CScript s;
    s.Frames(2);
    s.Mark();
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

INSTANTIATE_TEST_SUITE_P(SampleMaps, HardwareDeviceFrames, ::testing::ValuesIn(SAMPLE_MAPS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
