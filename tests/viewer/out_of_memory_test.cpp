// Memory running out in the real viewer: a map too large for the memory left
// ends the run as an error does, with the display given back first and one
// box that says so, never an abort.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "map/mapwriter.h"
#include "tests/support/allocation_limit.h"
#include "tests/viewer/viewer_run.h"

namespace fs = std::filesystem;

namespace {

// One leaf of `faces` small triangles, every face with its lightmap.
CMapTables ManyFaces(int faces) {
    CMapTables t;
    CTexMapping mapping{};
    mapping.sAxis = CVector(1, 0, 0);
    mapping.tAxis = CVector(0, 0, 1);
    mapping.sScale = mapping.tScale = 1;
    t.mappings = {mapping};
    t.textureNames = {"wall"};
    for (int i = 0; i < faces; ++i) {
        auto x = static_cast<float>(i % 100);
        auto z = static_cast<float>(i / 100);
        auto first = static_cast<int32_t>(t.vertices.size());
        t.vertices.insert(t.vertices.end(), {{x, 10, z}, {x + 1, 10, z}, {x, 10, z + 1}});
        t.faces.push_back({0, 0, {first, first + 1, first + 2}});
    }
    t.leaves = {MakeLeafRecord(0, faces)};
    CPlane plane;
    plane.normal = CVector(0, 1, 0);
    plane.d = 0;
    t.nodes = {MakeNodeRecord(plane, LeafReference(0), 0)};
    t.lightmaps.assign(static_cast<size_t>(faces) * MAP_LIGHTMAP_BYTES, 0x80);
    return t;
}

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        drive = fs::temp_directory_path() / ("norvik_oom_" + std::to_string(::getpid()));
        fs::remove_all(drive);
        fs::create_directories(drive / "maps");
        ASSERT_TRUE(WriteMapFile((drive / "maps" / "a_small.nvm").c_str(), ManyFaces(1)));
        ASSERT_TRUE(WriteMapFile((drive / "maps" / "b_large.nvm").c_str(), ManyFaces(20000)));
    }
    void TearDown() override { fs::remove_all(drive); }
    fs::path drive;
};

// Opens maps\ and loads its map at `index`.
std::string Open(int index) {
    std::string script = "frames 5\ntap RETURN\nframes 5\n";
    for (int i = 0; i < index; ++i) script += "tap DOWN\nframes 5\n";
    return script + "tap RETURN\nframes 3\n";
}

TEST_F(OutOfMemory, ALoadThatDoesNotFitEndsWithOneBoxAfterTheDisplayIsRestored) {
    // The small map's run shows what the viewer needs; the large map's world
    // needs some 40 MB more, which the limit does not leave it.
    size_t before = TestMemory::LiveBytes();
    TestMemory::ResetPeak();
    CViewerRunResult small = RunViewer(drive, Open(0));
    ASSERT_TRUE(small.started) << small.error;
    EXPECT_TRUE(MessageBoxes(small.trace).empty());
    ASSERT_EQ(small.snapshots.back().state, 2);
    size_t needed = TestMemory::PeakBytes() - before;

    CViewerRunResult large;
    {
        TestMemory::CLimit limit(TestMemory::LiveBytes() + needed + 8 * 1024 * 1024);
        large = RunViewer(drive, Open(1));
    }
    ASSERT_TRUE(large.started) << large.error;
    std::vector<std::string> boxes = MessageBoxes(large.trace);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "message box caption=Error: text=Out of memory. style=0x30");
    int restored = FindLine(large.trace, "display mode restored");
    ASSERT_GE(restored, 0);
    EXPECT_LT(restored, FindLine(large.trace, "message box"));
    EXPECT_GE(FindLine(large.trace, "window destroyed"), 0);

    // Without the limit the same map loads.
    CViewerRunResult again = RunViewer(drive, Open(1));
    EXPECT_TRUE(MessageBoxes(again.trace).empty());
    ASSERT_FALSE(again.snapshots.empty());
    EXPECT_EQ(again.snapshots.back().state, 2);
}

}  // namespace
