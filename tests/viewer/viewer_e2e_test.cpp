// The whole road of a user, through the real viewer run headless on scripts:
// browse, open, walk, switch modes, leave, quit, and the failures on the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "map/mapwriter.h"
#include "platform/win32.h"
#include "tests/viewer/viewer_run.h"
#include "tools/samplegen.h"

namespace fs = std::filesystem;

namespace {

class ViewerE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        drive = fs::temp_directory_path() / ("norvik_e2e_" + std::to_string(::getpid()));
        fs::remove_all(drive);
        fs::create_directories(drive / "maps");
        fs::create_directories(drive / "many");
        fs::create_directories(drive / ".hidden");
        CSampleLevel halls = SampleLevels()[0];
        CMapTables tables = BuildSampleLevel(halls);
        ASSERT_TRUE(WriteMapFile((drive / "maps" / "halls.nvm").c_str(), tables));
        for (const auto& name : tables.textureNames)
            WriteSampleTexture((drive / "maps" / (name + ".bmp")).string(), name, 64);
        std::vector<uint8_t> image = WriteMapImage(tables);
        // Cut short: the header promises lumps the file no longer holds.
        std::ofstream(drive / "maps" / "broken.nvm", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), 700);
        std::ofstream(drive / "x.nvm") << "this is not a map";
        std::ofstream(drive / "a.NVM") << "NVBQ";
        std::ofstream(drive / "b.Nvm") << "mixed case is not listed";
        std::ofstream(drive / "notes.txt") << "not listed";
        for (int i = 0; i < 40; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "level%02d.nvm", i);
            std::ofstream(drive / "many" / name) << "x";
        }
        // A face with a negative vertex index: the loader raises an error.
        CMapTables bad = tables;
        bad.faces[0].vertexIndices[1] = -5;
        ASSERT_TRUE(WriteMapFile((drive / "maps" / "zbad.nvm").c_str(), bad));
    }
    static void TearDownTestSuite() { fs::remove_all(drive); }
    static fs::path drive;
};
fs::path ViewerE2E::drive;

// Script prefix that opens maps\ and loads the map at `index` in it. The
// browser counts a key in the frame it is released too, so taps of the same
// direction need a quiet frame between them to count twice.
std::string OpenMap(int index) {
    // The first frame builds the listing; maps\ is entry 2.
    std::string script = "frames 1\ntap DOWN\nframes 1\ntap DOWN\nframes 1\ntap RETURN\nframes 1\n";
    for (int i = 0; i < index; ++i) script += "tap DOWN\nframes 1\n";
    return script + "tap RETURN\nframes 1\n";
}

TEST_F(ViewerE2E, BrowserListsFoldersAndMapFilesOnly) {
    CViewerRunResult run = RunViewer(drive, "frames 2\n");
    ASSERT_TRUE(run.started) << run.error;
    ASSERT_GE(run.snapshots.size(), 2u);
    const CViewerSnapshot& shown = run.snapshots[1];
    EXPECT_EQ(shown.path, "C:\\*");
    EXPECT_EQ(shown.entries, (std::vector<std::string>{"a.NVM", "many\\", "maps\\", "x.nvm"}));
    EXPECT_EQ(shown.selected, 0);
    EXPECT_EQ(shown.visibleRows, 21);
    // The script's end closes the window: no message box.
    EXPECT_TRUE(MessageBoxes(run.trace).empty());
}

TEST_F(ViewerE2E, EnterOpensAFolderBackspaceGoesUpAndTheHighlightFollowsALongList) {
    CViewerRunResult run = RunViewer(drive,
                                     "frames 1\n"
                                     "tap DOWN\nframes 1\n"
                                     "tap RETURN\n"  // many\ .
                                     "frames 1\n"
                                     "key down DOWN\n"
                                     "frames 80\n"
                                     "key up DOWN\n"
                                     "frames 1\n"
                                     "tap BACK\n"
                                     "frames 1\n");
    ASSERT_TRUE(run.started) << run.error;
    bool sawFolder = false;
    int maxSelected = 0;
    for (const auto& s : run.snapshots) {
        if (s.path != "C:\\many\\*") continue;
        sawFolder = true;
        EXPECT_EQ(s.entries.size(), 40u);
        EXPECT_GE(s.selected, s.firstVisible);
        EXPECT_LT(s.selected, s.firstVisible + s.visibleRows);
        maxSelected = std::max(maxSelected, s.selected);
    }
    EXPECT_TRUE(sawFolder);
    EXPECT_EQ(maxSelected, 39);  // held long enough to reach the end, and no further
    EXPECT_EQ(run.snapshots.back().path, "C:\\*");
    EXPECT_EQ(run.snapshots.back().selected, 0);
}

TEST_F(ViewerE2E, AHeldKeyRepeatsAfterItsDelays) {
    // 20 ms frames: one step at once, one after 0.2 s, one after 0.4 s, then
    // one every 0.02 s.
    CViewerRunResult run = RunViewer(drive,
                                     "frames 1\ntap DOWN\nframes 1\ntap RETURN\nframes 1\n"
                                     "key down DOWN\nframes 25\nkey up DOWN\nframes 1\n");
    ASSERT_TRUE(run.started) << run.error;
    std::vector<int> selected;
    for (const auto& s : run.snapshots)
        if (s.path == "C:\\many\\*") selected.push_back(s.selected);
    ASSERT_GE(selected.size(), 20u);
    // The frames in which the highlight moved.
    std::vector<size_t> moves;
    for (size_t i = 1; i < selected.size(); ++i)
        if (selected[i] != selected[i - 1]) moves.push_back(i);
    ASSERT_GE(moves.size(), 4u);
    // 0.2 s is ten frames; the clock's sums may land a frame either side.
    EXPECT_NEAR(static_cast<double>(moves[1] - moves[0]), 10.0, 1.0);
    EXPECT_NEAR(static_cast<double>(moves[2] - moves[1]), 10.0, 1.0);
    for (size_t k = 3; k < moves.size(); ++k) EXPECT_EQ(moves[k] - moves[k - 1], 1u);
    for (size_t k = 1; k < moves.size(); ++k)
        EXPECT_EQ(selected[moves[k]] - selected[moves[k - 1]], 1);
}

TEST_F(ViewerE2E, WalkTurnCollideSwitchModesAndLeave) {
    std::string script = OpenMap(1);  // broken.nvm, halls.nvm, zbad.nvm
    script +=
        "key down W\nframes 30\nkey up W\nframes 1\n"  // along +x towards the corridor
        "mouse -251 0\nframes 1\n"                     // about half a turn: face -x
        "key down W\nframes 120\nkey up W\nframes 1\n"
        "tap TAB\nframes 1\n"
        "tap TAB\nframes 1\n"
        "tap TAB\nframes 1\n"
        "tap ESCAPE\nframes 2\n"
        "tap ESCAPE\nframes 3\n";
    CViewerRunResult run = RunViewer(drive, script, {});
    ASSERT_TRUE(run.started) << run.error;
    // The map loaded and the camera started at the origin.
    int loaded = -1;
    for (size_t i = 0; i < run.snapshots.size(); ++i)
        if (run.snapshots[i].state == 2 && run.snapshots[i].rootChildren > 0) {
            loaded = static_cast<int>(i);
            break;
        }
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(run.snapshots[static_cast<size_t>(loaded)].position.x, 0.0f);
    EXPECT_TRUE(run.snapshots[static_cast<size_t>(loaded)].loadError.empty());

    // Walking forward moved along +x, about 256 units a second.
    float furthest = 0;
    float nearestWall = 0;
    bool turned = false;
    std::vector<int> modes;
    for (const auto& s : run.snapshots) {
        if (s.state != 2) continue;
        if (!turned) furthest = std::max(furthest, s.position.x);
        if (s.yaw > 3.0f) turned = true;
        if (turned) nearestWall = std::min(nearestWall, s.position.x);
        if (modes.empty() || modes.back() != s.renderMode) modes.push_back(s.renderMode);
        EXPECT_NEAR(s.position.y, 0.0f, 1e-3f);
        EXPECT_NEAR(s.position.z, 0.0f, 3.0f);  // the turn is not exactly half
    }
    EXPECT_NEAR(furthest, 256.0f * 0.02f * 29, 12.0f);
    EXPECT_TRUE(turned);
    // The entrance room ends at x = -192: the walk stops there.
    EXPECT_GT(nearestWall, -192.5f);
    EXPECT_LT(nearestWall, -180.0f);
    EXPECT_EQ(modes, (std::vector<int>{0, 1, 2, 0}));

    // Escape returned to the browser at the top with the first entry
    // selected, and Escape there ended the program without a message box.
    const CViewerSnapshot& last = run.snapshots.back();
    EXPECT_EQ(last.state, 0);
    EXPECT_EQ(last.path, "C:\\*");
    EXPECT_EQ(last.selected, 0);
    EXPECT_EQ(last.rootChildren, 0);
    EXPECT_TRUE(MessageBoxes(run.trace).empty());
    EXPECT_GE(FindLine(run.trace, "window destroyed"), 0);
}

TEST_F(ViewerE2E, RenderModesShowTexturesWireframeAndAllLeaves) {
    std::string script = OpenMap(1) + "frames 2\ntap TAB\nframes 2\ntap TAB\nframes 2\n";
    // Frames: 0-? browsing; keep a wide range and pick by state afterwards.
    std::set<int> keep;
    for (int i = 0; i < 40; ++i) keep.insert(i);
    CViewerRunResult run = RunViewer(drive, script, keep);
    ASSERT_TRUE(run.started) << run.error;
    auto frameInMode = [&](int mode) -> const CViewerFrame* {
        const CViewerFrame* found = nullptr;
        for (size_t i = 0; i < run.snapshots.size() && i < run.frames.size(); ++i)
            if (run.snapshots[i].state == 2 && run.snapshots[i].renderMode == mode)
                found = &run.frames[i];
        return found;
    };
    const CViewerFrame* lit = frameInMode(0);
    const CViewerFrame* wire = frameInMode(1);
    const CViewerFrame* all = frameInMode(2);
    ASSERT_TRUE(lit && wire && all);
    auto share = [](const CViewerFrame& f, auto predicate) {
        int count = 0;
        for (uint32_t p : f.rgb) count += predicate(p);
        return static_cast<double>(count) / static_cast<double>(f.rgb.size());
    };
    auto isGrey = [](uint32_t p) {
        int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        return std::abs(r - 74) <= 4 && std::abs(g - 73) <= 4 && std::abs(b - 74) <= 4;
    };
    auto isWhite = [](uint32_t p) { return (p & 0xF0F0F0) == 0xF0F0F0; };
    // Wireframe: white edges on the grey fill, nothing else.
    EXPECT_GT(share(*wire, isGrey), 0.8);
    EXPECT_GT(share(*wire, isWhite), 0.001);
    EXPECT_LT(share(*wire, isGrey) + share(*wire, isWhite), 1.0001);
    // Lit: textured, no grey fill; all leaves: brighter without lightmaps.
    EXPECT_LT(share(*lit, isGrey), 0.05);
    auto brightness = [](const CViewerFrame& f) {
        double sum = 0;
        for (uint32_t p : f.rgb) sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
        return sum / static_cast<double>(f.rgb.size());
    };
    EXPECT_GT(brightness(*all), brightness(*lit));
}

TEST_F(ViewerE2E, FilesThatAreNotMapsLeadToAnEmptyWorldWithTheReason) {
    struct Case {
        std::string script;
        const char* reason;
    } cases[] = {
        {"frames 1\ntap DOWN\nframes 1\ntap DOWN\nframes 1\ntap DOWN\nframes 1\ntap RETURN\nframes "
         "2\ntap W\nframes 2\n",
         "Invalid file."},
        {OpenMap(0) + "frames 2\n", "Invalid file."},  // truncated map
    };
    for (const auto& c : cases) {
        CViewerRunResult run = RunViewer(drive, c.script + "tap ESCAPE\nframes 2\n");
        ASSERT_TRUE(run.started) << run.error;
        bool reported = false;
        for (const auto& s : run.snapshots)
            if (s.state == 2) {
                EXPECT_EQ(s.rootChildren, 0);
                EXPECT_EQ(s.position.x, 0.0f);  // nothing can move in an empty world
                reported = reported || s.loadError == c.reason;
            }
        EXPECT_TRUE(reported) << c.script;
        EXPECT_EQ(run.snapshots.back().state, 0);  // Escape brought the browser back
        EXPECT_TRUE(MessageBoxes(run.trace).empty());
    }
}

TEST_F(ViewerE2E, AnErrorWhileLoadingEndsWithOneBoxAfterTheDisplayIsRestored) {
    CViewerRunResult run = RunViewer(drive, OpenMap(2) + "frames 5\n");
    ASSERT_TRUE(run.started) << run.error;
    std::vector<std::string> boxes = MessageBoxes(run.trace);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "message box caption=Error: text=Invalid index style=0x30");
    int restored = FindLine(run.trace, "display mode restored");
    int box = FindLine(run.trace, "message box");
    ASSERT_GE(restored, 0);
    EXPECT_LT(restored, box);
}

TEST_F(ViewerE2E, AJoystickWithoutAxesOrHatsStaysCentred) {
    // Missing axes and hats read 0, which would count as full deflection up.
    std::string script = "joystick 0 3 0\n" + OpenMap(1) + "frames 10\n";
    CViewerRunResult run = RunViewer(drive, script);
    ASSERT_TRUE(run.started) << run.error;
    bool viewed = false;
    for (const auto& s : run.snapshots)
        if (s.state == 2 && s.rootChildren > 0) {
            viewed = true;
            EXPECT_EQ(s.position.x, 0.0f);
            EXPECT_EQ(s.yaw, 0.0f);
            EXPECT_EQ(s.pitch, 0.0f);
        }
    EXPECT_TRUE(viewed);
}

TEST_F(ViewerE2E, JoystickBrowsesWalksSwitchesModesAndLeaves) {
    std::string script =
        "joystick 5 3 1\n"
        "frames 1\n"
        "pov 0 18000\nframes 2\npov 0 centre\nframes 2\n"      // hat down: many\ .
        "pov 0 18000\nframes 2\npov 0 centre\nframes 2\n"      // maps\ .
        "jbutton 1 down\nframes 1\njbutton 1 up\nframes 1\n"   // open maps\ .
        "axis 1 65535\nframes 2\naxis 1 32767\nframes 2\n"     // stick down: halls
        "jbutton 1 down\nframes 1\njbutton 1 up\nframes 2\n"   // load it
        "axis 1 0\nframes 20\naxis 1 32767\nframes 1\n"        // stick forward: walk
        "jbutton 1 down\nframes 1\njbutton 1 up\nframes 1\n"   // next mode
        "jbutton 2 down\nframes 1\njbutton 2 up\nframes 2\n"   // back to the browser
        "jbutton 0 down\nframes 1\njbutton 0 up\nframes 2\n";  // quit
    CViewerRunResult run = RunViewer(drive, script);
    ASSERT_TRUE(run.started) << run.error;
    float walked = 0;
    int maxMode = 0;
    bool loaded = false;
    for (const auto& s : run.snapshots) {
        if (s.state == 2 && s.rootChildren > 0) loaded = true;
        walked = std::max(walked, s.position.x);
        maxMode = std::max(maxMode, s.renderMode);
    }
    EXPECT_TRUE(loaded);
    EXPECT_GT(walked, 50.0f);  // about 256 units a second at full deflection
    EXPECT_EQ(maxMode, 1);
    EXPECT_EQ(run.snapshots.back().state, 0);
    EXPECT_TRUE(MessageBoxes(run.trace).empty());
    // Button 0 in the browser ended the program before the script did.
    EXPECT_GE(FindLine(run.trace, "window destroyed"), 0);
}

}  // namespace
