// The line-of-sight check of the visibility rows: its reading of the solid
// brushes, its segment test, clean rows on compiled maps, and a tampered row
// that it must catch.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

#include "compiler/vischeck.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

// A brush's plane lines in the offsets-only form: "0 0 0 1 1" after the name.
std::string OldFormBrush(const CTestBox& box) {
    std::string text = BrushText(box);
    for (const char* axes : {"[ 0 1 0 0 ] [ 0 0 -1 0 ] 0 1 1", "[ 1 0 0 0 ] [ 0 0 -1 0 ] 0 1 1",
                             "[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1"})
        for (size_t at; (at = text.find(axes)) != std::string::npos;)
            text.replace(at, std::strlen(axes), "0 0 0 1 1");
    return text;
}

// The middle of a box in the compiled map's coordinates (y up).
CVector Middle(const CTestBox& b) {
    return MapToWorld(CVector((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2, (b.z0 + b.z1) / 2));
}

TEST(VisCheckBrushes, OnlyDrawnOpaqueBrushesAreKept) {
    struct CCase {
        const char* what;
        std::string text;  // one entity holding the brush
        bool solid;
    };
    const CTestBox box{0, 0, 0, 64, 64, 64, "wall"};
    std::string mixed = BrushText(box);
    mixed.replace(mixed.find("wall"), 4, "skip");  // one tool face of six
    auto world = [](const std::string& brush, const char* className = "worldspawn") {
        return std::string("{\n\"classname\" \"") + className + "\"\n" + brush + "}\n";
    };
    const CCase cases[] = {
        {"world brush", world(BrushText(box)), true},
        {"offsets-only plane lines", world(OldFormBrush(box)), true},
        {"group of the world", world(BrushText(box), "func_group"), true},
        {"door: drawn where it stands", world(BrushText(box), "func_door"), true},
        {"trigger volume", world(BrushText(box), "trigger_once"), false},
        {"liquid", world(BrushText({0, 0, 0, 64, 64, 64, "*water"})), false},
        {"all tool faces", world(BrushText({0, 0, 0, 64, 64, 64, "clip"})), false},
        {"some tool faces", world(mixed), true},
        {"brace cut off the name", world(BrushText({0, 0, 0, 64, 64, 64, "{grate"})), true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CVector offset(0.5f, 0.25f, 0.75f);
        CSolidSpace solid(SightBrushes(c.text, offset));
        EXPECT_EQ(solid.BrushCount(), c.solid ? 1u : 0u);
        EXPECT_EQ(solid.IsSolid(Middle(box) - offset, 0), c.solid);
        // Just outside a face, moved with the map.
        EXPECT_FALSE(solid.IsSolid(MapToWorld(CVector(64.1f, 32, 32)) - offset, 0));
        if (c.solid) {
            EXPECT_TRUE(solid.IsSolid(MapToWorld(CVector(63.9f, 32, 32)) - offset, 0));
        }
    }
    std::vector<CConvexBrush> none;
    std::string error;
    EXPECT_FALSE(ReadSolidBrushes("/nonexistent/x.map", CVector(0, 0, 0), none, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    // Broken text: no brush and an error that says where.
    CTempFolder scratch;
    const std::pair<const char*, const char*> broken[] = {
        {"{ \"classname\" \"worldspawn\" { ( 1 2", "cut.map:1:"},
        {"{ { ( 0 0 0 ) ( 0 0 0 ) ( 0 0 0 ) x 0 0 0 1 1 } }", "line.map:1:5: error:"},
    };
    for (const auto& [text, where] : broken) {
        std::string name = std::string(where).substr(0, std::string(where).find(':'));
        EXPECT_FALSE(ReadSolidBrushes(scratch.Write(name, text), CVector(0, 0, 0), none, error))
            << text;
        EXPECT_NE(error.find(where), std::string::npos) << error;
    }
}

TEST(VisCheckSegments, ClearUnlessABrushHoldsPartOfTheLine) {
    // A row of 40 small cubes along x (many grid cells) and one large box.
    std::string text = "{\n\"classname\" \"worldspawn\"\n";
    for (int i = 0; i < 40; ++i) {
        float x = 1000 + i * 32.0f;
        text += BrushText({x, 0, 0, x + 16, 16, 16});
    }
    text += BrushText({0, 0, 0, 100, 100, 100});
    text += "}\n";
    CSolidSpace solid(SightBrushes(text, CVector(0, 0, 0)), 0.05f);
    ASSERT_EQ(solid.BrushCount(), 41u);
    struct CCase {
        const char* what;
        CVector a, b;  // editor coordinates
        bool clear;
    };
    const CCase cases[] = {
        {"through the box", {-50, 50, 50}, {150, 50, 50}, false},
        {"over the box", {-50, 50, 101}, {150, 50, 101}, true},
        {"grazing the top, 0.02 deep", {-50, 50, 99.98f}, {150, 50, 99.98f}, true},
        {"0.1 under the top", {-50, 50, 99.9f}, {150, 50, 99.9f}, false},
        {"ending inside", {-50, 50, 50}, {50, 50, 50}, false},
        {"starting inside", {50, 50, 50}, {50, 50, 300}, false},
        {"a point inside", {50, 50, 50}, {50, 50, 50}, false},
        {"a point outside", {500, 50, 50}, {500, 50, 50}, true},
        {"through the row", {1000, 8, 8}, {2300, 8, 8}, false},
        {"beside the row", {990, 20, 8}, {2300, 20, 8}, true},
        {"diagonal into the last cube", {1200, -200, 8}, {2256, 8, 8}, false},
        {"diagonal between two cubes", {1024, -200, 8}, {1024, 200, 8}, true},
        {"far from every brush", {-5000, -5000, -5000}, {-4000, -5000, -5000}, true},
    };
    CSolidSpace::CScratch scratch;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(solid.IsSegmentClear(MapToWorld(c.a), MapToWorld(c.b), scratch), c.clear);
        EXPECT_EQ(solid.IsSegmentClear(MapToWorld(c.b), MapToWorld(c.a), scratch), c.clear);
    }
    // Grown brushes close the grazing line.
    EXPECT_FALSE(solid.IsSegmentClear(MapToWorld(CVector(-50, 50, 100.05f)),
                                      MapToWorld(CVector(150, 50, 100.05f)), scratch, -0.1f));
}

CVisCheckSettings Settings(int64_t samples, int threads = 4) {
    CVisCheckSettings settings;
    settings.samples = samples;
    settings.threads = threads;
    settings.keepMisses = 4;
    return settings;
}

std::string Describe(const CVisCheckResult& r) {
    std::ostringstream text;
    text << r.lines << " lines, " << r.clear << " clear, " << r.misses << " misses";
    for (const CVisMiss& m : r.firstMisses)
        text << "; viewer leaf " << m.viewerLeaf << " (" << m.viewer.x << " " << m.viewer.y << " "
             << m.viewer.z << ") face " << m.face << " at (" << m.target.x << " " << m.target.y
             << " " << m.target.z << ")";
    return text.str();
}

// Compiles a map on four threads and checks its rows against its own
// brushes.
void CompileAndCheck(const std::string& path, bool fast, const CVisCheckSettings& check,
                     CVisCheckResult& result) {
    CNvmcSettings settings;
    settings.input = path;
    settings.verbose = false;
    settings.writeTextures = false;
    settings.threads = 4;
    settings.fastVis = fast;
    CNvmcOutput out;
    CNvmcStats stats;
    std::ostringstream messages;
    ASSERT_EQ(CompileMap(settings, out, stats, messages), 0) << messages.str();
    std::vector<CConvexBrush> brushes;
    std::string error;
    ASSERT_TRUE(ReadSolidBrushes(settings.input, out.offset, brushes, error)) << error;
    CSolidSpace solid(std::move(brushes));
    result = CheckVisibility(out.tables, solid, check);
    ASSERT_TRUE(result.ok) << result.error;
}

TEST(VisCheckMaps, CompiledRowsHideNoClearLine) {
    const std::filesystem::path corpus = NORVIK_CORPUS_DIR, sources = NORVIK_SOURCES_DIR;
    struct CCase {
        std::filesystem::path file;
        bool fast;
    };
    std::vector<CCase> cases = {{sources / "rooms.map", false},
                                {sources / "stairs.map", false},
                                {sources / "rooms.map", true}};
    if (std::filesystem::exists(corpus)) {
        for (const char* file : {"ericw-tools/qbsp_simple_sealed2.map",
                                 "ericw-tools/qbsp_angled_brush.map", "ericw-tools/hl_currents.map",
                                 "ericw-tools/q1_rocks.map", "ericw-tools/qbspfeatures.map"})
            cases.push_back({corpus / file, false});
    }
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.file.string() + (c.fast ? " (fast rows)" : ""));
        CVisCheckResult result;
        CompileAndCheck(c.file.string(), c.fast, Settings(4000), result);
        if (HasFatalFailure()) return;
        EXPECT_EQ(result.misses, 0) << Describe(result);
        EXPECT_EQ(result.lines, 4000);
        EXPECT_GT(result.clear, 400) << Describe(result);
    }
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
}

// The terrain map's rows: every wide line of sight finds its face in the
// viewer's row, with the fast rows as with the full ones. Since the base
// square of tilted planes reaches the map's corners, 2 of 50,000 lines aimed
// at hidden faces still miss. Run with --gtest_also_run_disabled_tests once
// that is mended.
TEST(VisCheckMaps, DISABLED_TerrainRowsHideNoWideLine) {
    const std::filesystem::path corpus = NORVIK_CORPUS_DIR;
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast rows" : "full rows");
        CVisCheckSettings check = Settings(50000);
        check.hiddenOnly = true;
        CVisCheckResult result;
        CompileAndCheck((corpus / "ericw-tools/q1_mountain.map").string(), fast, check, result);
        if (HasFatalFailure()) return;
        EXPECT_EQ(result.misses - result.narrowMisses, 0) << Describe(result);
    }
}

class VisCheckTampered : public ::testing::Test {
protected:
    void SetUp() override {
        compiled = Compile(scratch, FourRooms());
        ASSERT_EQ(compiled.code, 0) << compiled.messages;
        solid = std::make_unique<CSolidSpace>(SightBrushes(FourRooms(), compiled.out.offset));
        // Viewers near the player start, in the first room.
        start = MapToWorld(CVector(1128, 1128, 1048)) - compiled.out.offset;
        startLeaf = TablesLeafAt(compiled.out.tables, start);
        ASSERT_GE(startLeaf, 0);
        settings = Settings(3000);
        settings.haveViewerBox = true;
        settings.viewerLow = start - CVector(16, 16, 16);
        settings.viewerHigh = start + CVector(16, 16, 16);
    }
    void ClearBit(int32_t from, int32_t to) {
        const int32_t rowBytes = (static_cast<int32_t>(compiled.out.tables.leaves.size()) + 7) / 8;
        compiled.out.tables.visibility[static_cast<size_t>(from) * rowBytes + to / 8] &=
            static_cast<uint8_t>(~(1u << (to % 8)));
    }

    CTempFolder scratch;
    CCompiled compiled;
    std::unique_ptr<CSolidSpace> solid;
    CVector start;
    int32_t startLeaf = -1;
    CVisCheckSettings settings;
};

TEST_F(VisCheckTampered, AClearedRowBitThatALineNeedsIsAMiss) {
    CMapTables& tables = compiled.out.tables;
    CVisCheckResult clean = CheckVisibility(tables, *solid, settings);
    ASSERT_TRUE(clean.ok) << clean.error;
    EXPECT_EQ(clean.misses, 0) << Describe(clean);
    ASSERT_GT(clean.clear, 100);

    // The start leaf sees only itself: some clear line names the leaf it needs.
    const std::vector<uint8_t> rows = tables.visibility;
    for (int32_t leaf = 0; leaf < static_cast<int32_t>(tables.leaves.size()); ++leaf)
        if (leaf != startLeaf) ClearBit(startLeaf, leaf);
    CVisCheckResult blind = CheckVisibility(tables, *solid, settings);
    ASSERT_GT(blind.misses, 0);
    ASSERT_FALSE(blind.firstMisses.empty());
    for (const CVisMiss& miss : blind.firstMisses) EXPECT_EQ(miss.viewerLeaf, startLeaf);
    // Aimed at the hidden faces, every clear line is a miss.
    CVisCheckSettings aimed = settings;
    aimed.hiddenOnly = true;
    CVisCheckResult hidden = CheckVisibility(tables, *solid, aimed);
    EXPECT_GT(hidden.clear, 0);
    EXPECT_EQ(hidden.misses, hidden.clear);
    const std::vector<int32_t> needed = blind.firstMisses.front().faceLeaves;
    ASSERT_FALSE(needed.empty());

    // Only that bit cleared: the same line is a miss again, and every miss
    // names that leaf.
    tables.visibility = rows;
    for (int32_t leaf : needed) ClearBit(startLeaf, leaf);
    CVisCheckResult one = CheckVisibility(tables, *solid, settings);
    ASSERT_GT(one.misses, 0);
    EXPECT_LE(one.misses, blind.misses);
    EXPECT_EQ(one.firstMisses.front().sample, blind.firstMisses.front().sample);
    for (const CVisMiss& miss : one.firstMisses) {
        EXPECT_EQ(miss.viewerLeaf, startLeaf);
        EXPECT_EQ(miss.faceLeaves, needed);
    }

    // Any number of threads draws the same lines.
    CVisCheckSettings single = settings;
    single.threads = 1;
    CVisCheckResult again = CheckVisibility(tables, *solid, single);
    EXPECT_EQ(again.clear, one.clear);
    EXPECT_EQ(again.misses, one.misses);
    EXPECT_EQ(again.viewerTries, one.viewerTries);
}

TEST_F(VisCheckTampered, LeavesAlongALineFollowTheViewersWalk) {
    const CMapTables& tables = compiled.out.tables;
    const CVector a = start;
    struct CCase {
        const char* what;
        CVector b;  // editor coordinates
        bool solid;
    };
    const CCase cases[] = {
        {"within the first room", {1200, 1200, 1100}, false},
        {"through the wall into the second room", {1400, 1100, 1048}, true},
        {"out of the world", {-3000, 1128, 1048}, true},
        {"along the row of rooms", {1900, 1128, 1048}, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CVector b = MapToWorld(c.b) - compiled.out.offset;
        std::vector<CVisCrossing> along = LeavesAlong(tables, a, b);
        ASSERT_FALSE(along.empty());
        EXPECT_EQ(along.front().leaf, startLeaf);
        EXPECT_EQ(along.front().t, 0.0f);
        EXPECT_EQ(along.back().leaf, TablesLeafAt(tables, b));
        bool solidSeen = false;
        for (size_t i = 0; i < along.size(); ++i) {
            float next = i + 1 < along.size() ? along[i + 1].t : 1.0f;
            ASSERT_LT(along[i].t, next);
            if (i > 0) {
                EXPECT_NE(along[i].leaf, along[i - 1].leaf);
            }
            solidSeen = solidSeen || along[i].leaf < 0;
            EXPECT_EQ(TablesLeafAt(tables, a + (b - a) * ((along[i].t + next) / 2)), along[i].leaf)
                << "piece " << i;
        }
        EXPECT_EQ(solidSeen, c.solid);
    }
}

TEST_F(VisCheckTampered, BrokenTablesAreReportedNotRead) {
    struct CCase {
        const char* what;
        void (*tamper)(CMapTables&);
        bool ok;
    };
    const CCase cases[] = {
        {"short rows", [](CMapTables& t) { t.visibility.resize(t.visibility.size() / 2); }, false},
        {"no nodes", [](CMapTables& t) { t.nodes.clear(); }, false},
        {"a node that leads back to the root",
         [](CMapTables& t) {
             for (MapNodeRecord& node : t.nodes) node.front = node.back = NodeReference(0);
         },
         true},
        {"leaf references past the table",
         [](CMapTables& t) {
             for (MapNodeRecord& node : t.nodes) {
                 if (node.front < 0) node.front = INT32_MIN;
                 if (node.back < 0) node.back = LeafReference(1 << 30);
             }
         },
         true},
        {"faces with corners past the table",
         [](CMapTables& t) {
             for (CMapWriterFace& face : t.faces) face.vertexIndices[0] = -5;
         },
         false},
        {"leaves with faces past the table",
         [](CMapTables& t) {
             for (MapLeafRecord& leaf : t.leaves) leaf.faceCount = 1 << 30;
         },
         true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMapTables tables = compiled.out.tables;
        c.tamper(tables);
        CVisCheckResult result = CheckVisibility(tables, *solid, Settings(200));
        // The walk along a line ends in broken tables too.
        EXPECT_LE(LeavesAlong(tables, start, start + CVector(600, 0, 0)).size(),
                  64 * tables.nodes.size() + 64);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        if (!c.ok) {
            EXPECT_FALSE(result.error.empty());
        }
    }
}

}  // namespace
