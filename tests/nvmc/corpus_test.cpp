// Brush maps from public level collections: the sealed ones compile into maps
// the viewer's reader accepts, the open ones report their leak.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/nvmc/nvmc_fixture.h"

namespace {

struct CCorpusCase {
    const char* file;
    bool sealed;
};

// The small and middle-sized maps; the largest one (e3m4) is timed in bench/. Maps without a player
// start are flooded from an open point near their middle: the qodot examples are open shapes.
const CCorpusCase CORPUS[] = {
    {"ericw-tools/qbsp_simple_sealed.map", true},
    {"ericw-tools/qbsp_simple_sealed_rotated.map", true},
    {"ericw-tools/qbsp_simple_sealed2.map", true},
    {"ericw-tools/hl_basic.map", true},
    {"ericw-tools/hl_currents.map", true},
    {"ericw-tools/qbsp_angled_brush.map", true},
    {"ericw-tools/q1_sky_window.map", true},
    {"ericw-tools/q1_rocks.map", true},
    {"ericw-tools/invalid_texture_axes.map", true},
    {"ericw-tools/qbspfeatures.map", true},
    {"bsp_tool/mp_lobby.map", true},
    {"ericw-tools/q1_cube.map", false},
    {"ericw-tools/qbsp_many_sided_face.map", false},
    // Its terrain is a shell of four-sided brushes; the one way out that an
    // earlier flood took squeezed between two of them through a crack
    // narrower than the tolerance.
    {"ericw-tools/q1_mountain.map", true},
    {"qodot/0-structural-geometry.map", false},
    {"qodot/5-baked-lighting-standard-format.map", false},
    {"qodot/0-trenchbroom-group-hierarchy.map", false},
};

TEST(NvmcCorpus, SealedMapsCompileOpenMapsReportTheirLeak) {
    const std::filesystem::path corpus = NORVIK_CORPUS_DIR;
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    CTempFolder scratch;
    for (const CCorpusCase& c : CORPUS) {
        SCOPED_TRACE(c.file);
        CNvmcSettings settings;
        settings.input = (corpus / c.file).string();
        settings.output = scratch.Path("out.nvm");
        settings.verbose = false;
        settings.threads = 4;
        settings.writeTextures = false;
        settings.fastVis = true;  // the rows are tested elsewhere
        std::ostringstream messages;
        CCompiled result;
        result.code = CompileMap(settings, result.out, result.stats, messages);
        ASSERT_EQ(result.code, 0) << messages.str();
        EXPECT_EQ(result.stats.leaked, !c.sealed) << messages.str();
        EXPECT_EQ(messages.str().find("leak") != std::string::npos, !c.sealed);
        std::vector<uint8_t> image = WriteMapImage(result.out.tables);
        CMapContents map;
        ASSERT_EQ(ReadMapImage(image.data(), image.size(), map), MAP_READ_OK);
        EXPECT_GT(map.leaves.size(), 0u);
        EXPECT_EQ(map.lightmaps.size(), map.faces.size() * 768);

        settings.leakTest = true;
        std::ostringstream again;
        EXPECT_EQ(CompileMap(settings, result.out, result.stats, again), c.sealed ? 0 : 1);
    }
}

}  // namespace
