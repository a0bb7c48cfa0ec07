// The brush maps of public level collections: each must parse, close its
// brushes and go through both compile pipelines.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/lightblocks.h"
#include "compiler/pipeline.h"
#include "compiler/visibility.h"
#include "tests/compiler/corpus_support.h"
#include "tests/compiler/portal_steps.h"
#include "tests/support/corpus_maps.h"
#include "tests/support/drive_test.h"

namespace {

// The player start of a map in world coordinates, or the origin.
CVector PlayerStart(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    bool inStart = false;
    while (std::getline(in, line)) {
        if (line.find("\"info_player_start\"") != std::string::npos) inStart = true;
        if (line == "}") inStart = false;
        float x, y, z;
        if (inStart && std::sscanf(line.c_str(), "\"origin\" \"%f %f %f\"", &x, &y, &z) == 3)
            return CVector(x, z, y);
    }
    return CVector(0, 0, 0);
}

// Maps whose faces are too large to compile quickly in a test (they are
// benchmarked instead).
bool IsLarge(const CFaceList& list) {
    return list.faceCount > 500;
}

// Brushes whose faces meet at shallow angles: a narrow face keeps the part
// the exact cut leaves, and its edges stay off its neighbours' cuts (made
// with the 0.2 band) by more than the gap allowed: the counts seen.
const std::map<std::string, int> OPEN_BRUSHES = {
    {"qbsp_many_sided_face.map", 1},
    {"0-trenchbroom-group-hierarchy.map", 3},
    {"e3m4.map", 47},
};

class CorpusTest : public CDriveTest {};

TEST_F(CorpusTest, CorpusIsPresent) {
    EXPECT_GE(CorpusMaps(NORVIK_CORPUS_DIR).size(), 18u);
}

// One corpus map a test, so that ctest spreads them.
class CorpusMap : public CDriveTest, public testing::WithParamInterface<std::filesystem::path> {
protected:
    // Reads the map with the compiler's reader; false, with the reason in
    // skipped, for a map too large to compile in a test, or without faces
    // unless withEmpty.
    bool ReadSmallMap(bool withEmpty) {
        if (!ReadBrushMap(path, map)) {
            ADD_FAILURE() << name << " does not read";
            return false;
        }
        if (IsLarge(map.faces)) return skipped = "too large for a test", false;
        if (!withEmpty && map.faces.faceCount == 0) return skipped = "no faces", false;
        return true;
    }
    const std::string path = GetParam().string();
    const std::string name = GetParam().filename().string();
    CBrushMap map;
    std::string skipped;
};

TEST_P(CorpusMap, ParsesIntoClosedBrushes) {
    CFaceList world;
    EXPECT_TRUE(ParseMapFile(path.c_str(), world)) << name;

    ASSERT_TRUE(ReadBrushMap(path, map)) << name;
    EXPECT_EQ(map.errorCount, 0) << name << ": " << (map.messages.empty() ? "" : map.messages[0]);
    const CFaceList& all = map.faces;
    auto faces = FacesInFileOrder(all);
    int open = 0;
    size_t first = 0;
    for (const CKeptBrush& brush : map.brushes) {
        double gap = BrushGap(faces, first, brush.faceCount);
        first += brush.faceCount;
        EXPECT_LT(gap, 1.0) << name << ": a brush lost every face";
        if (gap > 1e-3) ++open;
    }
    EXPECT_EQ(first, faces.size()) << name;
    auto known = OPEN_BRUSHES.find(name);
    EXPECT_LE(open, known == OPEN_BRUSHES.end() ? 0 : known->second) << name;
    std::printf("OPEN %s %d\n", name.c_str(), open);
    for (const CFaceListNode* node : faces) {
        EXPECT_TRUE(node->planeRef) << name;
        EXPECT_LT(node->face.textureIndex, all.nameCount) << name;
        EXPECT_LT(node->face.mappingIndex, all.mappingCount) << name;
    }
}

TEST_P(CorpusMap, CompilesThroughBothPipelines) {
    if (!ReadSmallMap(true)) GTEST_SKIP() << skipped;
    CFaceList& list = map.faces;
    CVector start = PlayerStart(path);
    for (bool scoring : {false, true}) {
        std::ostringstream log;
        std::vector<CPortal> portals;
        int32_t portalCount = 0;
        std::unique_ptr<CBuildNode> tree;
        CFaceSet set;
        bool compiled = false;
        if (scoring) {
            MakeFaceSet(list, set);
            FillFacePlanes(&set);
            compiled = CompileFaceSet(&set, start, &portals, &portalCount, &tree, log);
        } else {
            compiled = CompileFaceList(&list, start, &portals, &portalCount, &tree, log);
        }
        std::string report = log.str();
        RecordProperty(name + (scoring ? ".set" : ".list"), report);
        if (list.faceCount == 0) {
            EXPECT_FALSE(compiled) << name;
            EXPECT_EQ(report, "======= Creating tree. =======\n") << name;
            continue;
        }
        EXPECT_TRUE(compiled) << name;
        EXPECT_GT(portalCount, 0) << name;
        std::vector<std::string> stages = {"Tree created in ", "Portals created in ",
                                           "Visibility set in "};
        if (scoring) stages.insert(stages.begin() + 1, "Unique plane count:\t");
        size_t at = 0;
        for (const std::string& stage : stages) {
            size_t found = report.find(stage, at);
            EXPECT_NE(found, std::string::npos) << name << ": " << stage;
            at = found == std::string::npos ? at : found;
        }
        CBuildNode* startLeaf = FindLeaf(tree.get(), start);
        ASSERT_TRUE(startLeaf) << name;
        EXPECT_TRUE(startLeaf->reached) << name;
        FreePortals(portals, portalCount);
    }
}

// The portal stage's own walk (a compact tree, shared out over threads)
// against the per-plane steps it stands for, MakePlanePortals and then
// PushPortal on every piece, each plane's portals before the earlier ones'.
TEST_P(CorpusMap, PortalsMatchTheirPerPlaneSteps) {
    if (!ReadSmallMap(false)) GTEST_SKIP() << skipped;
    CFaceList& list = map.faces;
    CFaceSet set;
    ASSERT_TRUE(MakeFaceSet(list, set)) << name;
    FillFacePlanes(&set);
    std::unique_ptr<CBuildNode> tree = BuildTree(&set, nullptr);
    ASSERT_TRUE(tree) << name;
    std::unique_ptr<CPlane[]> planes;
    int32_t planeCount = 0;
    MakeUniquePlaneSet(set.planes.data(), set.count, planes, planeCount);

    CPerPlaneSteps reference;
    MakePerPlaneSteps(planes.get(), planeCount, tree.get(), reference);
    const std::vector<const CPortal*>& expected = reference.expected;

    for (int threads : {1, 4}) {
        SCOPED_TRACE(name + ", threads " + std::to_string(threads));
        std::vector<CPortal> portals;
        int32_t count = BuildPortals(planes.get(), planeCount, tree.get(), portals, threads);
        EXPECT_TRUE(SamePortals(portals, count, expected));
    }
}

// The light stage's compact line-of-sight walk against IsSegmentClear over
// flooded trees, for segments between points spread over each map, some of
// them on the map's own planes (the walk's both-sides case).
TEST_P(CorpusMap, SightTreeAnswersAsTheTree) {
    if (!ReadSmallMap(false)) GTEST_SKIP() << skipped;
    CFaceList& list = map.faces;
    std::ostringstream log;
    std::vector<CPortal> portals;
    int32_t portalCount = 0;
    std::unique_ptr<CBuildNode> tree;
    CFaceSet set;
    ASSERT_TRUE(MakeFaceSet(list, set)) << name;
    FillFacePlanes(&set);
    std::vector<CVector> points;
    for (const CFace& face : set.faces)
        for (int32_t k = 0; k < face.vertexCount; ++k)
            points.push_back(face.vertices[k].Position());
    if (!CompileFaceSet(&set, PlayerStart(path), &portals, &portalCount, &tree, log)) return;
    const CSightTree sight(tree.get());
    uint32_t random = 12345;
    auto next = [&random]() { return random = random * 1103515245u + 12345u; };
    int32_t clear = 0;
    for (int i = 0; i < 3000; ++i) {
        // Corners of the brushes, and points between two of them.
        CVector a = points[next() % points.size()];
        CVector b = points[next() % points.size()];
        if (i % 2) a = a + (points[next() % points.size()] - a) * 0.37f;
        bool want = IsSegmentClear(tree.get(), a, b);
        clear += want;
        ASSERT_EQ(sight.IsClear(a, b), want) << name << " segment " << i;
    }
    RecordProperty(name + ".clear", clear);
    FreePortals(portals, portalCount);
}

INSTANTIATE_TEST_SUITE_P(Maps, CorpusMap, testing::ValuesIn(CorpusMaps(NORVIK_CORPUS_DIR)),
                         [](const auto& info) { return CorpusTestName(info.param); });
// Without the corpus there is nothing to instantiate; CorpusIsPresent fails then.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusMap);

}  // namespace
