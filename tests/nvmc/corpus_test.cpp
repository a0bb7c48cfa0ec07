// Brush maps from public level collections: the sealed ones compile into maps
// the viewer's reader accepts, the open ones report their leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/nvmc/nvmc_fixture.h"
#include "tests/support/corpus_maps.h"

namespace {

struct CCorpusCase {
    const char* file;
    bool sealed;
};

void PrintTo(const CCorpusCase& c, std::ostream* os) {
    *os << c.file;
}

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

std::vector<CCorpusCase> Cases() {
    std::vector<CCorpusCase> cases;
    for (const CCorpusCase& c : CORPUS)
        if (CorpusMapInThisBuild(std::filesystem::path(c.file).filename().string()))
            cases.push_back(c);
    return cases;
}

class NvmcCorpus : public testing::TestWithParam<CCorpusCase> {};

// A leak is a warning: the open maps compile too (that a leak fails the run with --leaktest is
// checked on small maps).
TEST_P(NvmcCorpus, SealedMapsCompileOpenMapsReportTheirLeak) {
    const CCorpusCase& c = GetParam();
    const std::filesystem::path corpus = NORVIK_CORPUS_DIR;
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    CTempFolder scratch;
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
}

INSTANTIATE_TEST_SUITE_P(Maps, NvmcCorpus, testing::ValuesIn(Cases()),
                         [](const auto& info) { return CorpusTestName(info.param.file); });

}  // namespace
