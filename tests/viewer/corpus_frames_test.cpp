// Every corpus map, compiled with nvmc's defaults (quick rows) and opened in the viewer:
// the first frame shows the map, not solid space and not the browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "compiler/mapoutput.h"
#include "compiler/nvmc.h"
#include "compiler/texturebitmaps.h"
#include "map/mapwriter.h"
#include "tests/support/corpus_maps.h"
#include "tests/support/temp_drive.h"
#include "tests/viewer/viewer_run.h"

namespace fs = std::filesystem;

namespace {

const fs::path CORPUS = NORVIK_CORPUS_DIR;

// The corpus is all there: a missing folder would leave no maps to open.
TEST(CorpusFolder, HoldsEveryMap) {
    EXPECT_GE(CorpusMaps(CORPUS).size(), 18u) << CORPUS;
}

std::vector<fs::path> MapsInThisBuild() {
    std::vector<fs::path> maps;
    for (const fs::path& map : CorpusMaps(CORPUS))
        if (CorpusMapInThisBuild(map.filename().string())) maps.push_back(map);
    return maps;
}

class CorpusFrames : public testing::TestWithParam<fs::path> {};

TEST_P(CorpusFrames, TheFirstFrameShowsTheMap) {
    const fs::path& map = GetParam();
    CTempFolder drive;
    CNvmcSettings settings;
    settings.input = map.string();
    settings.output = (drive.folder / "map.nvm").string();
    settings.verbose = false;
    settings.threads = 4;
    // The defaults but the quick visibility rows: the rows' own tests are
    // elsewhere, and the full pass would make this test minutes long
    // under the sanitizers.
    settings.fastVis = true;
    std::ostringstream messages;
    CNvmcOutput out;
    CNvmcStats stats;
    ASSERT_EQ(CompileMap(settings, out, stats, messages), 0) << messages.str();
    ASSERT_TRUE(WriteMapFile(settings.output.c_str(), out.tables));
    std::vector<CTextureUse> uses;
    for (const std::string& texture : out.tables.textureNames) uses.push_back({texture, 1});
    CTextureSources sources;
    sources.outputFolder = drive.folder.string();
    CTextureReport report;
    std::string error;
    ASSERT_TRUE(WriteTextureBitmaps(uses, sources, report, messages, error)) << error;
    // One brush seen from outside: a cube with the player start above it,
    // and a disk without a start; from there the camera looks past them.
    const std::string name = map.filename().string();
    const bool outside = name == "q1_cube.map" || name == "qbsp_many_sided_face.map";
    // The camera starts at the origin: open space in the compiled tree.
    if (!outside) {
        EXPECT_TRUE(TablesContainPoint(out.tables, CVector(0, 0, 0)));
    }

    // Open the map, then switch to the wireframe.
    std::set<int> keep;
    for (int i = 0; i < 12; ++i) keep.insert(i);
    CViewerRunResult run =
        RunViewer(drive.folder, "frames 2\ntap RETURN\nframes 2\ntap TAB\nframes 2\n", keep);
    ASSERT_TRUE(run.started) << run.error;
    int first = -1, wire = -1;
    for (size_t i = 0; i < run.snapshots.size() && i < run.frames.size(); ++i) {
        const CViewerSnapshot& snap = run.snapshots[i];
        if (snap.state != 2 || snap.rootChildren == 0) continue;
        if (first < 0) first = static_cast<int>(i);
        if (wire < 0 && snap.renderMode == 1) wire = static_cast<int>(i);
    }
    ASSERT_GE(first, 0) << "the map was not opened";
    ASSERT_GE(wire, 0);
    EXPECT_TRUE(run.snapshots[static_cast<size_t>(first)].loadError.empty());
    // The faces in front of the camera: their edges in the wireframe.
    const CViewerFrame& frame = run.frames[static_cast<size_t>(wire)];
    int edges = 0;
    for (uint32_t p : frame.rgb) edges += (p & 0xF0F0F0) == 0xF0F0F0;
    if (!outside) {
        EXPECT_GT(static_cast<double>(edges) / static_cast<double>(frame.rgb.size()), 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, CorpusFrames, testing::ValuesIn(MapsInThisBuild()),
                         [](const auto& info) { return CorpusTestName(info.param); });
// Without the corpus there is nothing to instantiate; CorpusFolder.HoldsEveryMap fails then.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusFrames);

}  // namespace
