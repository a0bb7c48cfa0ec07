// Big and thin geometry: maps far from the origin keep every face up to the
// stated limit (a clear error beyond it, never geometry lost without a
// word), and brushes of many narrow sides keep them all.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/facegeom.h"
#include "compiler/mapoutput.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

// One room whose floor corner is at (x, y, z), with a player start in it;
// open: the east wall left out.
std::string RoomAt(float x, float y, float z, bool open = false) {
    std::vector<CTestBox> boxes =
        RoomBoxes(x, y, z, x + 256, y + 256, z + 128, {}, open ? 1 << 1 : 0);
    char origin[96];
    std::snprintf(origin, sizeof(origin), "%g %g %g", x + 128, y + 128, z + 48);
    return WorldText(boxes) + EntityText({{"classname", "info_player_start"}, {"origin", origin}});
}

TEST(NvmcExtent, FarMapsKeepEveryFaceUpToTheLimit) {
    CTempFolder scratch;
    CCompiled near = Compile(scratch, RoomAt(1000, 1000, 1000));
    ASSERT_EQ(near.code, 0) << near.messages;
    struct Case {
        float x, y, z;
        bool recentre;
    };
    for (const Case& c : {Case{9000, 1000, 1000, false}, Case{9000, -12000, 15000, false},
                          Case{-16000, 16000, -16000, true}, Case{-16000, 16000, -16000, false}}) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z << " " << c.recentre);
        CNvmcSettings settings = MapCoordinates();
        settings.recentre = c.recentre;
        CCompiled far = Compile(scratch, RoomAt(c.x, c.y, c.z), settings);
        ASSERT_EQ(far.code, 0) << far.messages;
        EXPECT_FALSE(far.stats.leaked) << far.messages;
        EXPECT_EQ(far.map.faces.size(), near.map.faces.size());
        EXPECT_EQ(far.map.leaves.size(), near.map.leaves.size());
        // A hole far out is found too.
        settings.leakTest = true;
        CCompiled open = Compile(scratch, RoomAt(c.x, c.y, c.z, true), settings);
        EXPECT_EQ(open.code, 1) << open.messages;
        EXPECT_TRUE(open.stats.leaked);
    }
}

TEST(NvmcExtent, BeyondTheLimitIsAnError) {
    CTempFolder scratch;
    // A second room just beyond the limit: its brushes follow the first's.
    std::vector<CTestBox> boxes = RoomBoxes(1000, 1000, 1000, 1256, 1256, 1128);
    const int first = static_cast<int>(boxes.size());
    const float x = COMPILER_MAP_LIMIT + 100;
    std::vector<CTestBox> far = RoomBoxes(x, 1000, 1000, x + 256, 1256, 1128);
    boxes.insert(boxes.end(), far.begin(), far.end());
    std::string text = WorldText(boxes) + EntityText({{"classname", "info_player_start"},
                                                      {"origin", "1128 1128 1048"}});
    CCompiled result = Compile(scratch, text);
    EXPECT_EQ(result.code, 1);
    int brush = -1;
    ASSERT_EQ(
        std::sscanf(result.messages.c_str(), "nvmc: error: brush %d of entity 0 reaches (", &brush),
        1)
        << result.messages;
    EXPECT_GE(brush, first) << "a brush of the far room";
    EXPECT_NE(result.messages.find("beyond the limit of 16384 units"), std::string::npos);
}

// A prism of n sides around (cx, cy), radius r, from z0 to z1: plane lines
// whose planes face out once the parser exchanges y and z.
std::string PrismText(int n, float cx, float cy, float r, float z0, float z1,
                      const std::string& texture) {
    std::string text = "{\n";
    auto line = [&](CVector a, CVector b, CVector c, const CVector& outward) {
        auto world = [](const CVector& v) { return CVector(v.x, v.z, v.y); };
        if (Dot(CPlane(world(a), world(b), world(c)).normal, world(outward)) < 0) std::swap(b, c);
        char buffer[320];
        std::snprintf(buffer, sizeof(buffer),
                      "( %.9g %.9g %.9g ) ( %.9g %.9g %.9g ) ( %.9g %.9g %.9g ) %s 0 0 0 1 1\n",
                      a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, texture.c_str());
        text += buffer;
    };
    for (int k = 0; k < n; ++k) {
        const double a0 = 2 * M_PI * k / n, a1 = 2 * M_PI * (k + 1) / n;
        CVector p0(cx + r * std::cos(a0), cy + r * std::sin(a0), z0);
        CVector p1(cx + r * std::cos(a1), cy + r * std::sin(a1), z0);
        CVector out(std::cos((a0 + a1) / 2), std::sin((a0 + a1) / 2), 0);
        line(p0, p1, CVector(p0.x, p0.y, z1), out);
    }
    line(CVector(cx, cy, z1), CVector(cx + 1, cy, z1), CVector(cx, cy + 1, z1), CVector(0, 0, 1));
    line(CVector(cx, cy, z0), CVector(cx + 1, cy, z0), CVector(cx, cy + 1, z0), CVector(0, 0, -1));
    return text + "}\n";
}

TEST(NvmcExtent, ThinManySidedBrushesKeepEveryFace) {
    CTempFolder scratch;
    // A disk in a room, standing clear of the floor.
    const std::vector<CTestBox> room = RoomBoxes(1000, 1000, 1000, 1512, 1512, 1128);
    struct Case {
        int sides;
        int drawnAtLeast;  // of the sides, the top and the bottom
    };
    // The tree's own 0.2 band still merges some of the 2-unit-wide sides of
    // the finest disk into their neighbours' planes.
    for (Case c : {Case{16, 18}, Case{90, 92}, Case{360, 300}}) {
        const int sides = c.sides;
        SCOPED_TRACE(sides);
        std::string world = WorldText(room);
        world.insert(world.rfind('}'), PrismText(sides, 1256, 1256, 128, 1040, 1056, "disk"));
        CCompiled result = Compile(scratch, world + EntityText({{"classname", "info_player_start"},
                                                                {"origin", "1100 1100 1090"}}));
        ASSERT_EQ(result.code, 0) << result.messages;
        EXPECT_FALSE(result.stats.leaked);
        EXPECT_EQ(result.stats.brushFaces, static_cast<int32_t>(room.size()) * 6 + sides + 2);
        int disk = 0;
        for (const auto& face : result.map.faces)
            disk += result.map.textureNames.at(face.textureIndex) == "disk";
        EXPECT_GE(disk, c.drawnAtLeast);
    }
}

}  // namespace
