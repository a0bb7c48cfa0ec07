// Ways between open spaces that the portals must keep: through a liquid's
// surface, which is no wall, and across a splitting plane that the unique
// plane set merged into a near twin, and across a plane that splits twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "compiler/portals.h"
#include "compiler/vischeck.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

// The leaf of the compiled tables at a point in the editor's coordinates.
int32_t LeafAt(const CCompiled& c, const CVector& editor) {
    return TablesLeafAt(c.out.tables, MapToWorld(editor) - c.out.offset);
}

// Clear lines of sight through the map's solid brushes (liquids do not
// block them) whose face's leaf the viewer's row leaves out; the first one
// is described in what.
int64_t HiddenLines(const CCompiled& c, const std::string& text, std::string& what) {
    CSolidSpace solid(SightBrushes(text, c.out.offset));
    CVisCheckSettings check;
    check.samples = 4000;
    check.threads = 2;
    const CVisCheckResult result = CheckVisibility(c.out.tables, solid, check);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_GT(result.clear, 400);
    if (!result.firstMisses.empty())
        what = "viewer leaf " + std::to_string(result.firstMisses[0].viewerLeaf) + " misses face " +
               std::to_string(result.firstMisses[0].face);
    return result.misses;
}

// A room of 528 x 256 x 128 over a pit of 128 x 128 x 64 filled with water
// up to the floor. With the wall, the room is split in two halves that meet
// only under the water; without the pit's bottom, the water is all that
// stands between the room and the outside.
std::string PoolRoom(bool wall, bool bottom) {
    const float x0 = TEST_BASE, y0 = TEST_BASE, z0 = TEST_BASE, x1 = x0 + 528, y1 = y0 + 256,
                z1 = z0 + 128, t = 16;
    const float px0 = x0 + 200, px1 = px0 + 128, py0 = y0 + 64, py1 = py0 + 128, pz0 = z0 - 64;
    std::vector<CTestBox> boxes = {
        {x0 - t, y0 - t, z1, x1 + t, y1 + t, z1 + t, "ceiling"},
        {x0 - t, y0 - t, z0, x0, y1 + t, z1},
        {x1, y0 - t, z0, x1 + t, y1 + t, z1},
        {x0, y0 - t, z0, x1, y0, z1},
        {x0, y1, z0, x1, y1 + t, z1},
        // The floor around the pit, as deep as the pit.
        {x0 - t, y0 - t, pz0 - t, px0, y1 + t, z0, "floor"},
        {px1, y0 - t, pz0 - t, x1 + t, y1 + t, z0, "floor"},
        {px0, y0 - t, pz0 - t, px1, py0, z0, "floor"},
        {px0, py1, pz0 - t, px1, y1 + t, z0, "floor"},
        {px0, py0, pz0, px1, py1, z0, "*water"},
    };
    if (bottom) boxes.push_back({px0, py0, pz0 - t, px1, py1, pz0, "floor"});
    if (wall) boxes.push_back({px0 + 56, y0, z0, px0 + 72, y1, z1});
    return WorldText(boxes) +
           EntityText({{"classname", "info_player_start"}, {"origin", "1100 1128 1050"}});
}

TEST(NvmcLiquids, TheFloodAndTheRowsPassALiquidsSurface) {
    CTempFolder scratch;
    CCompiled c = Compile(scratch, PoolRoom(true, true));
    ASSERT_EQ(c.code, 0) << c.messages;
    EXPECT_FALSE(c.stats.leaked) << c.messages;
    const int32_t start = LeafAt(c, CVector(1100, 1128, 1050));
    const int32_t pool = LeafAt(c, CVector(1264, 1128, 970));  // under the wall
    const int32_t beyond = LeafAt(c, CVector(1400, 1128, 1050));
    ASSERT_GE(start, 0);
    ASSERT_GE(pool, 0) << "the water under its surface was not reached";
    ASSERT_GE(beyond, 0) << "the half beyond the wall, reached only through the water, is missing";
    EXPECT_NE(pool, start);
    EXPECT_NE(beyond, start);
    // Sight goes through the surface both ways.
    EXPECT_TRUE(c.map.IsVisible(start, pool));
    EXPECT_TRUE(c.map.IsVisible(pool, start));
    EXPECT_TRUE(c.map.IsVisible(beyond, pool));
    std::string what;
    EXPECT_EQ(HiddenLines(c, PoolRoom(true, true), what), 0) << what;
}

TEST(NvmcLiquids, ALiquidClosesNoLeak) {
    CTempFolder scratch;
    for (bool bottom : {true, false}) {
        SCOPED_TRACE(bottom ? "pit with a bottom" : "pit open below");
        CNvmcSettings settings;
        settings.leakTest = true;
        CCompiled c = Compile(scratch, PoolRoom(false, bottom), settings);
        EXPECT_EQ(c.code, bottom ? 0 : 1) << c.messages;
        EXPECT_EQ(c.stats.leaked, !bottom) << c.messages;
    }
}

// A liquid brush is known by a '*' name on any of its faces; its other
// faces, whatever their names, close nothing either. Here one fills the
// doorway out of the first room, solid names on all but its top.
TEST(NvmcLiquids, EveryFaceOfALiquidBrushLetsTheFloodThrough) {
    std::string doorway = BrushText({1256, 1016, 1000, 1272, 1080, 1096, "wall"});
    const size_t top = doorway.rfind("wall [");
    ASSERT_NE(top, std::string::npos);
    doorway.replace(top, 4, "*water");
    const std::string text =
        FourRooms(false, "{\n\"classname\" \"func_group\"\n" + doorway + "}\n");
    CTempFolder scratch;
    CCompiled c = Compile(scratch, text);
    ASSERT_EQ(c.code, 0) << c.messages;
    EXPECT_FALSE(c.stats.leaked) << c.messages;
    const int32_t first = LeafAt(c, CVector(1128, 1128, 1048));
    const int32_t inDoorway = LeafAt(c, CVector(1264, 1048, 1048));
    const int32_t next = LeafAt(c, CVector(1300, 1048, 1048));
    ASSERT_GE(first, 0);
    ASSERT_GE(inDoorway, 0) << "the liquid in the doorway was not reached";
    ASSERT_GE(next, 0) << "the room beyond the doorway was not reached";
    EXPECT_TRUE(c.map.IsVisible(first, inDoorway));
    EXPECT_TRUE(c.map.IsVisible(next, inDoorway));
    std::string what;
    EXPECT_EQ(HiddenLines(c, text, what), 0) << what;
}

// A brush in the editor's coordinates whose top may slope along x: z =
// top + slope * x. The plane lines face out once the parser has exchanged
// the second and third coordinates.
std::string SlabText(float x0, float y0, float z0, float x1, float y1, float top, double slope) {
    struct CSide {
        CVector points[3];
        CVector outward;
    };
    const float t0 = static_cast<float>(top + slope * x0),
                t1 = static_cast<float>(top + slope * x1);
    CSide sides[6] = {
        {{{x0, y0, z0}, {x0, y1, z0}, {x0, y0, top}}, {-1, 0, 0}},
        {{{x1, y0, z0}, {x1, y1, z0}, {x1, y0, top}}, {1, 0, 0}},
        {{{x0, y0, z0}, {x1, y0, z0}, {x0, y0, top}}, {0, -1, 0}},
        {{{x0, y1, z0}, {x1, y1, z0}, {x0, y1, top}}, {0, 1, 0}},
        {{{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}}, {0, 0, -1}},
        {{{x0, y0, t0}, {x1, y0, t1}, {x0, y1, t0}}, {0, 0, 1}},
    };
    std::string text = "{\n";
    for (CSide& side : sides) {
        CPlane plane(MapToWorld(side.points[0]), MapToWorld(side.points[1]),
                     MapToWorld(side.points[2]));
        if (Dot(plane.normal, MapToWorld(side.outward)) < 0)
            std::swap(side.points[1], side.points[2]);
        char line[160];
        for (const CVector& p : side.points) {
            std::snprintf(line, sizeof(line), "( %.4f %.4f %.4f ) ", p.x, p.y, p.z);
            text += line;
        }
        text += "slab 0 0 0 1 1\n";
    }
    return text + "}\n";
}

// Two floating slabs in one room, their tops on planes 0.0009 apart in
// slope that meet above the origin: the unique plane set keeps one of the
// two, whose square runs off the other's plane by more than the cut's band
// within the room. The tree still splits the room's air on both.
TEST(NvmcTwinPlanes, AirSplitOnAMergedTwinKeepsItsPortals) {
    const float x0 = -240, y0 = -240, x1 = 272, y1 = 272, z1 = 128, t = 16;
    std::vector<CTestBox> boxes = {
        {x0 - t, y0 - t, z1, x1 + t, y1 + t, z1 + t, "ceiling"},
        {x0 - t, y0 - t, -t, x1 + t, y1 + t, 0, "floor"},
        {x0 - t, y0 - t, 0, x0, y1 + t, z1},
        {x1, y0 - t, 0, x1 + t, y1 + t, z1},
        {x0, y0 - t, 0, x1, y0, z1},
        {x0, y1, 0, x1, y1 + t, z1},
    };
    std::string text = WorldText(boxes);
    text.resize(text.rfind('}'));  // the world entity stays open for the slabs
    text += SlabText(-200, -200, 48, -40, 232, 64, 0);
    text += SlabText(72, -200, 48, 232, 232, 64, 0.0009);
    text += "}\n" + EntityText({{"classname", "info_player_start"}, {"origin", "16 16 16"}});

    CTempFolder scratch;
    CCompiled c = Compile(scratch, text);
    ASSERT_EQ(c.code, 0) << c.messages;
    EXPECT_FALSE(c.stats.leaked) << c.messages;
    // Every clear line of sight in the room finds its face in the row.
    std::string what;
    EXPECT_EQ(HiddenLines(c, text, what), 0) << what;
}

// A tree that splits on z = 0 twice: its front half again on z = 0, with a
// leaf of no thickness behind that second node. The square on z = 0 reaches
// three leaves; the walk that keeps to the side it took joins only the
// leaves across the plane, the plain walk joins every pair of the three.
TEST(NvmcPortalWalk, APieceKeepsToTheSideOfItsPlaneItTook) {
    auto root = std::make_unique<CBuildNode>();
    root->plane = CPlane(0, 0, 1, -TEST_BASE);
    root->front = std::make_unique<CBuildNode>(root.get());
    root->back = std::make_unique<CBuildNode>(root.get());
    CBuildNode* again = root->front.get();
    again->plane = root->plane;
    again->front = std::make_unique<CBuildNode>(again);
    again->back = std::make_unique<CBuildNode>(again);
    CBuildNode* above = again->front.get();
    CBuildNode* empty = again->back.get();
    CBuildNode* below = root->back.get();
    // Faces off the plane, so that none covers the portal.
    auto face = [](float z) {
        CFace f;
        f.vertexCount = 3;
        f.vertices.reset(new CLVertex[3]);
        f.vertices[0].SetPosition(CVector(0, 0, z));
        f.vertices[1].SetPosition(CVector(64, 0, z));
        f.vertices[2].SetPosition(CVector(0, 64, z));
        return f;
    };
    above->faces.push_back(face(TEST_BASE + 40));
    empty->faces.push_back(face(TEST_BASE + 20));
    below->faces.push_back(face(TEST_BASE - 40));
    CPlane planes[] = {root->plane};
    for (bool keepSide : {false, true}) {
        SCOPED_TRACE(keepSide ? "keeping to its side" : "plain walk");
        std::vector<CPortal> portals;
        const int32_t count = BuildPortals(planes, 1, root.get(), portals, 1, {}, keepSide);
        // Each orientation of the plane gives its own portals.
        ASSERT_EQ(count, keepSide ? 2 : 6);
        int32_t across = 0, toEmpty = 0;
        for (int32_t i = 0; i < count; ++i) {
            const CPortal& p = portals[i];
            ASSERT_EQ(p.leafCount, 2);
            across +=
                (p.leafA == above && p.leafB == below) || (p.leafA == below && p.leafB == above);
            toEmpty += p.leafA == empty || p.leafB == empty;
        }
        EXPECT_EQ(across, 2);
        EXPECT_EQ(toEmpty, keepSide ? 0 : 4);
        FreePortals(portals, count);
    }
}

}  // namespace
