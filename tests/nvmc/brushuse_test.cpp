// Brush entities and tool textures: what is drawn, what seals the world,
// and what is left out, as the editors' conventions mean them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "compiler/brushuse.h"
#include "compiler/mapoutput.h"
#include "compiler/texturebitmaps.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

TEST(BrushUse, ClassAndTexturesDecide) {
    struct Case {
        const char* className;
        std::vector<std::string> textures;
        EBrushUse use;
    };
    const auto solid = EBrushUse::BRUSH_SOLID, passable = EBrushUse::BRUSH_PASSABLE,
               dropped = EBrushUse::BRUSH_DROPPED;
    const Case cases[] = {
        {"worldspawn", {"wall", "floor"}, solid},
        {"func_group", {"wall"}, solid},
        {"func_detail", {"wall"}, passable},  // drawn, but seals nothing
        {"func_detail_wall", {"wall"}, passable},
        {"WorldSpawn", {"skip", "SKIP"}, solid},  // invisible, still a wall
        {"worldspawn", {"wall", "clip"}, solid},  // a stray tool face on a wall
        {"worldspawn", {"clip", "clip"}, dropped},
        {"worldspawn", {"special/clip", "special/skip"}, dropped},
        {"worldspawn", {"hint", "skip"}, dropped},
        {"worldspawn", {"origin"}, dropped},
        {"worldspawn", {"*water2", "*water2"}, passable},
        {"worldspawn", {"*waterskip", "*water1"}, passable},
        {"worldspawn", {"!cur_up", "!cur_up"}, passable},
        {"worldspawn", {"sky3"}, solid},
        {"func_door", {"door"}, passable},
        {"func_wall", {"wall"}, passable},
        {"func_illusionary", {"wall"}, passable},
        {"func_detail_illusionary", {"wall"}, passable},
        {"func_plat", {"plat"}, passable},
        {"func_door", {"door", "origin"}, passable},  // drawn faces keep the brush
        {"func_door", {"origin", "origin"}, dropped},
        {"trigger_once", {"trigger"}, dropped},
        {"trigger_teleport", {"wall"}, dropped},
        {"worldspawn", {}, dropped},
    };
    for (const Case& c : cases) {
        std::string what = c.className;
        for (const std::string& t : c.textures) what += " " + t;
        EXPECT_EQ(BrushUse(c.className, c.textures), c.use) << what;
    }
    struct Texture {
        const char* name;
        bool drawn, liquid, sky;
    };
    for (const Texture& t :
         {Texture{"wall", true, false, false}, Texture{"skip", false, false, false},
          Texture{"common/nodraw", false, false, false}, Texture{"{trigger", true, false, false},
          Texture{"{grate", true, false, false}, Texture{"*lava1", true, true, false},
          Texture{"*waterskip", false, true, false}, Texture{"!cur_90", true, true, false},
          Texture{"sky_star", true, false, true}, Texture{"skyline_wall", true, false, true},
          Texture{"", true, false, false}}) {
        CTextureConvention convention = TextureConvention(t.name);
        EXPECT_EQ(convention.drawn, t.drawn) << t.name;
        EXPECT_EQ(convention.liquid, t.liquid) << t.name;
        EXPECT_EQ(convention.sky, t.sky) << t.name;
    }
}

// Faces written per texture name.
std::map<std::string, int> FacesByTexture(const CMapContents& map) {
    std::map<std::string, int> counts;
    for (const auto& face : map.faces) ++counts[map.textureNames.at(face.textureIndex)];
    return counts;
}

TEST(BrushUse, BrushEntitiesDrawnToolFacesNot) {
    CTempFolder scratch;
    auto entity = [](const char* className, const CTestBox& box) {
        return "{\n\"classname\" \"" + std::string(className) + "\"\n" + BrushText(box) + "}\n";
    };
    // In the first room: a door, a trigger volume, a clip brush and a skip
    // pillar of the world.
    const float b = TEST_BASE;
    const std::string extra =
        entity("func_door", {b + 100, b + 100, b, b + 116, b + 164, b + 96, "door"}) +
        entity("trigger_once", {b + 20, b + 20, b, b + 60, b + 60, b + 60, "trigger"}) +
        entity("func_group", {b + 200, b + 20, b, b + 240, b + 60, b + 60, "clip"}) +
        entity("func_group", {b + 200, b + 200, b, b + 240, b + 240, b + 128, "skip"});
    CCompiled plain = Compile(scratch, FourRooms());
    CCompiled with = Compile(scratch, FourRooms(false, extra));
    ASSERT_EQ(plain.code, 0) << plain.messages;
    ASSERT_EQ(with.code, 0) << with.messages;
    EXPECT_FALSE(with.stats.leaked) << with.messages;
    std::map<std::string, int> faces = FacesByTexture(with.map);
    EXPECT_GE(faces["door"], 5) << "the sides of the door above the floor";
    EXPECT_EQ(faces.count("trigger"), 0u);
    EXPECT_EQ(faces.count("clip"), 0u);
    EXPECT_EQ(faces.count("skip"), 0u);
    EXPECT_GE(with.stats.hiddenFaces, 5) << "the pillar's faces are in the tree, not in the file";
    EXPECT_EQ(with.map.lightmaps.size(), with.map.faces.size() * 768);
    // The pillar stands on the floor as a wall: the floor under it is cut away.
    EXPECT_FALSE(TablesContainPoint(
        with.out.tables, MapToWorld(CVector(b + 220, b + 220, b + 64)) - with.out.offset));
    EXPECT_TRUE(TablesContainPoint(with.out.tables,
                                   MapToWorld(CVector(b + 40, b + 40, b + 30)) - with.out.offset))
        << "a trigger volume is open space";
}

TEST(BrushUse, OnlyTheWorldsBrushesSeal) {
    CTempFolder scratch;
    const float b = TEST_BASE;
    // One room with a doorway in its east wall, and something in the doorway.
    std::vector<CTestBox> boxes =
        RoomBoxes(b, b, b, b + 256, b + 256, b + 128, {{0, 1, b + 64, b + 128, 96}});
    const CTestBox plug{b + 256, b + 64, b, b + 272, b + 128, b + 96, "plug"};
    struct Case {
        const char* className;  // empty: nothing in the doorway
        const char* texture;
        bool sealed;
        bool drawn;  // the plug's faces are written
    };
    for (const Case& c :
         {Case{"", "", false, false}, Case{"func_door", "door", false, true},
          Case{"func_wall", "wall", false, true}, Case{"func_detail", "plug", false, true},
          Case{"func_detail_wall", "plug", false, true}, Case{"func_group", "wall", true, true},
          Case{"func_group", "skip", true, false}, Case{"func_group", "*water", false, true}}) {
        SCOPED_TRACE(std::string(c.className) + " " + c.texture);
        std::string text = WorldText(boxes) + EntityText({{"classname", "info_player_start"},
                                                          {"origin", "1128 1128 1048"}});
        if (*c.className) {
            CTestBox box = plug;
            box.texture = c.texture;
            text +=
                "{\n\"classname\" \"" + std::string(c.className) + "\"\n" + BrushText(box) + "}\n";
        }
        CCompiled result = Compile(scratch, text);
        ASSERT_EQ(result.code, 0) << result.messages;
        EXPECT_EQ(result.stats.leaked, !c.sealed) << result.messages;
        EXPECT_EQ(result.messages.find("leak") != std::string::npos, !c.sealed) << result.messages;
        if (*c.className) {
            EXPECT_EQ(FacesByTexture(result.map).count(TextureFileName(c.texture)) > 0, c.drawn)
                << c.texture;
        }
    }
}

std::string EntityWithBrush(const char* className, const CTestBox& box) {
    return "{\n\"classname\" \"" + std::string(className) + "\"\n" + BrushText(box) + "}\n";
}

// FourRooms with the extra entities; it must stay sealed.
CCompiled CompileRooms(const CTempFolder& scratch, const std::string& extra) {
    CCompiled result = Compile(scratch, FourRooms(false, extra));
    EXPECT_EQ(result.code, 0) << result.messages;
    EXPECT_FALSE(result.stats.leaked) << result.messages;
    return result;
}

TEST(BrushUse, DetailAndBrushEntitiesSplitNoVisibilityCell) {
    CTempFolder scratch;
    const float b = TEST_BASE;
    // A pillar in the middle of the first room and a crate in the third,
    // both clear of the walls, and a door in the first doorway.
    const std::string extra =
        EntityWithBrush("func_detail", {b + 96, b + 96, b, b + 160, b + 160, b + 96, "pillar"}) +
        EntityWithBrush("func_wall", {b + 600, b + 100, b, b + 660, b + 160, b + 48, "crate"}) +
        EntityWithBrush("func_door", {b + 256, b + 16, b, b + 272, b + 80, b + 96, "door"});
    const CCompiled plain = CompileRooms(scratch, "");
    const CCompiled with = CompileRooms(scratch, extra);
    ASSERT_EQ(plain.code, 0);
    ASSERT_EQ(with.code, 0);
    EXPECT_GT(with.stats.leaves, plain.stats.leaves) << "the brushes split the rooms' leaves";
    EXPECT_EQ(with.stats.visCells, plain.stats.visCells);
    // The leaves of a cell share its row.
    auto distinctRows = [](const CCompiled& c) {
        const size_t bytes = (c.map.leaves.size() + 7) / 8;
        std::set<std::vector<uint8_t>> rows;
        for (size_t i = 0; i < c.map.leaves.size(); ++i)
            rows.insert(std::vector<uint8_t>(c.map.visibility.begin() + i * bytes,
                                             c.map.visibility.begin() + (i + 1) * bytes));
        return rows.size();
    };
    EXPECT_LE(distinctRows(with), static_cast<size_t>(with.stats.visCells));
    std::map<std::string, int> faces = FacesByTexture(with.map);
    EXPECT_GE(faces["pillar"], 5) << "drawn where it stands";
    EXPECT_GE(faces["crate"], 5);
    // The door's edges lie against its frame: only its two sides are drawn.
    EXPECT_EQ(faces["door"], 2);
}

TEST(BrushUse, InsideALiquidIsOpenAndItsFacesOnAWallAreNotDrawn) {
    CTempFolder scratch;
    const float b = TEST_BASE;
    // A block of water floating in the first room, touching nothing, and a
    // pool standing on the floor of the second.
    const std::string extra =
        EntityWithBrush("func_group",
                        {b + 64, b + 64, b + 32, b + 128, b + 128, b + 96, "*water"}) +
        EntityWithBrush("func_group", {b + 336, b + 64, b, b + 432, b + 160, b + 40, "!pool"});
    const CCompiled with = CompileRooms(scratch, extra);
    ASSERT_EQ(with.code, 0);
    for (const CVector& inside :
         {CVector(b + 96, b + 96, b + 64), CVector(b + 384, b + 112, b + 20)})
        EXPECT_TRUE(TablesContainPoint(with.out.tables, MapToWorld(inside) - with.out.offset))
            << "the liquid's inside is open space";
    std::map<std::string, int> faces = FacesByTexture(with.map);
    EXPECT_GE(faces[TextureFileName("*water")], 6);
    EXPECT_GE(faces["!pool"], 5);
    // No face of the pool lies on the floor it stands on.
    for (const CMapFace& face : with.map.faces) {
        if (with.map.textureNames.at(face.textureIndex) != "!pool") continue;
        bool onFloor = true;
        for (int32_t k = 0; k < face.vertexCount; ++k) {
            const CVector p = with.map.vertices.at(with.map.vertexIndices.at(face.firstIndex + k));
            onFloor = onFloor && std::fabs(WorldToMap(p + with.out.offset).z - b) < 0.01f;
        }
        EXPECT_FALSE(onFloor);
    }
}

}  // namespace
