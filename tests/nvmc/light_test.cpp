// Lightmap blocks of compiled maps: light falls off from point lights and
// glowing textures, walls cast shadows, the ambient floor lifts the rest.
#include <gtest/gtest.h>

#include <cmath>

#include "core/face.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

// The lightmap texel of the face that holds p and faces the given way, and
// where its light was sampled (the texel's centre, 1 unit off the face); a
// null texel when no face holds p. withinPolygon also asks that p lies inside
// the face's polygon, not only inside its lightmap's rectangle.
struct CFoundTexel {
    const uint8_t* texel = nullptr;
    CVector centre{0, 0, 0};
};
CFoundTexel FindTexel(const CMapContents& map, const CVector& p, const CVector& facing,
                      bool withinPolygon) {
    for (size_t f = 0; f < map.faces.size(); ++f) {
        const CMapFace& record = map.faces[f];
        CFace face;
        face.vertexCount = record.vertexCount;
        face.vertices.reset(new CLVertex[record.vertexCount]);
        for (int32_t k = 0; k < record.vertexCount; ++k)
            face.vertices[k].SetPosition(map.vertices[map.vertexIndices[record.firstIndex + k]]);
        CVector normal, corner, uStep, vStep;
        ComputeLightmapFrame(face, &normal, &corner, &uStep, &vStep);
        if (Dot(normal, facing) < 0.99f || std::fabs(Dot(normal, p - corner)) > 0.5f) continue;
        float u = Dot(p - corner, uStep) / uStep.LengthSquared();
        float v = Dot(p - corner, vStep) / vStep.LengthSquared();
        if (u < 0 || v < 0 || u >= 16 || v >= 16) continue;
        bool inside = true;
        for (int32_t k = 0; withinPolygon && k < record.vertexCount; ++k) {
            CVector a = face.vertices[k].Position();
            CVector b = face.vertices[(k + 1) % record.vertexCount].Position();
            if (Dot(Cross(normal, b - a), p - a) < -0.01f) inside = false;
        }
        if (!inside) continue;
        const uint8_t* block = map.LightmapBlock(static_cast<int32_t>(f));
        if (!block) return {};
        int x = static_cast<int>(u), y = static_cast<int>(v);
        return {block + (y * 16 + x) * 3,
                corner + uStep * (x + 0.5f) + vStep * (y + 0.5f) + normal};
    }
    return {};
}

// The summed channels of the texel at p (world coordinates, y up) inside a
// face's polygon; -1 when no face holds p.
int TexelBrightness(const CMapContents& map, const CVector& p, const CVector& facing) {
    CFoundTexel found = FindTexel(map, p, facing, true);
    return found.texel ? found.texel[0] + found.texel[1] + found.texel[2] : -1;
}

// The texel at p (compiled map coordinates): its red channel and where its
// light was sampled. value -1 when no face holds p.
struct CTexel {
    int value = -1;
    CVector centre{0, 0, 0};
};
CTexel TexelAt(const CMapContents& map, const CVector& p, const CVector& facing) {
    CFoundTexel found = FindTexel(map, p, facing, false);
    if (!found.texel) return {};
    return {found.texel[0], found.centre};
}

// The map with more keys in its world entity.
std::string WithWorldKeys(std::string text,
                          const std::vector<std::pair<std::string, std::string>>& keys) {
    const std::string world = "\"classname\" \"worldspawn\"\n";
    std::string extra;
    for (const auto& [k, v] : keys) extra += "\"" + k + "\" \"" + v + "\"\n";
    size_t at = text.find(world);
    if (at != std::string::npos) text.insert(at + world.size(), extra);
    return text;
}

// One closed room 256 x 256 x 128 inside, from TEST_BASE, with a player
// start; the east half of its ceiling is sky when skyHalf.
std::string OneRoom(bool skyHalf, const std::string& extra = "") {
    const float b = TEST_BASE, t = 16;
    std::vector<CTestBox> boxes = RoomBoxes(b, b, b, b + 256, b + 256, b + 128);
    if (skyHalf) {
        // The ceiling box is replaced by a roof half and a sky half.
        for (auto it = boxes.begin(); it != boxes.end(); ++it)
            if (it->texture == "ceiling") {
                boxes.erase(it);
                break;
            }
        boxes.push_back({b - t, b - t, b + 128, b + 128, b + 256 + t, b + 128 + t, "ceiling"});
        boxes.push_back({b + 128, b - t, b + 128, b + 256 + t, b + 256 + t, b + 128 + t, "sky1"});
    }
    return WorldText(boxes) +
           EntityText({{"classname", "info_player_start"}, {"origin", "1128 1128 1048"}}) + extra;
}

// Map coordinates (z up) to the compiled map's.
CVector Compiled(const CCompiled& c, float x, float y, float z) {
    return CVector(x, z, y) - c.out.offset;
}

// A floor point of FourRooms in map coordinates (x, y along the floor).
CVector Floor(float x, float y) {
    return CVector(x, TEST_BASE, y);
}
const CVector UP(0, 1, 0);

TEST(NvmcLight, PointLightsFallOffAndWallsCastShadows) {
    CTempFolder scratch;
    CNvmcSettings settings = MapCoordinates();
    settings.ambient = 10;
    // Brighter lights than FourRooms' own, so that their reach crosses the
    // walls.
    std::string text = FourRooms(false) + EntityText({{"classname", "light"},
                                                      {"origin", "1064 1064 1100"},
                                                      {"light", "420"},
                                                      {"_color", "255 128 64"}});
    CCompiled c = Compile(scratch, text, settings);
    ASSERT_EQ(c.code, 0) << c.messages;
    EXPECT_EQ(c.stats.lights, 1);

    int below = TexelBrightness(c.map, Floor(1064, 1064), UP);
    int across = TexelBrightness(c.map, Floor(1230, 1230), UP);
    // Behind the wall to the next room, at a distance the light reaches
    // (about 290 units), no line of sight passes the doorway.
    int shadowed = TexelBrightness(c.map, Floor(1300, 1200), UP);
    // As far, in the light's own room.
    int open = TexelBrightness(c.map, Floor(1064 + 180, 1064 + 180), UP);
    ASSERT_GE(below, 0);
    ASSERT_GE(across, 0);
    ASSERT_GE(shadowed, 0);
    ASSERT_GE(open, 0);
    EXPECT_GT(below, across + 60);
    EXPECT_GT(open, 3 * 10 + 30);
    EXPECT_EQ(shadowed, 3 * 10) << "the ambient floor alone";
}

// A pillar on the floor between a low light and the floor beyond it: detail
// and a brush entity that asks for it (_shadow 1) shade that floor, other
// brush entities and see-through detail do not. None of them seals, so the
// pillar's inside is open space to the flood.
TEST(NvmcLight, DetailAndShadowBrushesCastShadows) {
    struct Case {
        const char* className;
        const char* shadow;  // the _shadow key, or null
        bool shades;
    };
    const Case cases[] = {
        {"func_detail", nullptr, true},
        {"func_detail_wall", nullptr, true},
        {"func_wall", nullptr, false},
        {"func_wall", "1", true},
        {"func_detail_illusionary", nullptr, false},
    };
    const float b = TEST_BASE;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.className) + (k.shadow ? " _shadow " : "") +
                     (k.shadow ? k.shadow : ""));
        CTempFolder scratch;
        CNvmcSettings settings = MapCoordinates();
        settings.ambient = 10;
        std::string pillar = "{\n\"classname\" \"" + std::string(k.className) + "\"\n";
        if (k.shadow) pillar += "\"_shadow\" \"" + std::string(k.shadow) + "\"\n";
        pillar += BrushText({b + 100, b + 160, b, b + 140, b + 200, b + 100, "pillar"}) + "}\n";
        std::string light =
            EntityText({{"classname", "light"}, {"origin", "1060 1180 1030"}, {"light", "300"}});
        CCompiled c = Compile(scratch, OneRoom(false, pillar + light), settings);
        ASSERT_EQ(c.code, 0) << c.messages;
        EXPECT_EQ(c.stats.lights, 1) << c.messages;
        int beyond = TexelBrightness(c.map, Floor(b + 200, b + 180), UP);
        int near = TexelBrightness(c.map, Floor(b + 60, b + 100), UP);
        ASSERT_GE(beyond, 0);
        ASSERT_GE(near, 0);
        EXPECT_GT(near, 3 * 10 + 30) << "the floor by the light is lit";
        if (k.shades)
            EXPECT_EQ(beyond, 3 * 10) << "the ambient floor alone behind the pillar";
        else
            EXPECT_GT(beyond, 3 * 10 + 30) << "nothing between the light and the floor";
    }
}

TEST(NvmcLight, APointLightGivesItsFalloffAtAKnownDistance) {
    CTempFolder scratch;
    struct Case {
        const char* delay;
        const char* light;
        const char* wait;
        const char* range;               // the world's _range: the share stored, empty for 0.5
        const char* distance;            // the world's _dist, empty for none
        float (*level)(float distance);  // before the range scales it
    };
    const Case cases[] = {
        {"0", "300", "1", "", "", [](float d) { return 300 - d; }},
        {"0", "300", "2", "", "", [](float d) { return 300 - 2 * d; }},
        {"1", "150", "1", "", "", [](float d) { return 150 * 128 / d; }},
        {"2", "200", "1", "", "", [](float d) { return 200 * (128 / d) * (128 / d); }},
        {"3", "90", "1", "", "", [](float) { return 90.0f; }},
        {"0", "200", "1", "1.2", "", [](float d) { return 200 - d; }},
        {"0", "300", "1.5", "", "1.2", [](float d) { return 300 - 1.8f * d; }},
    };
    for (const Case& k : cases) {
        // Straight above the middle of the floor, 100 units up: the texel
        // under it is lit at a cosine near 1.
        std::string text = OneRoom(false, EntityText({{"classname", "light"},
                                                      {"origin", "1128 1128 1100"},
                                                      {"light", k.light},
                                                      {"wait", k.wait},
                                                      {"delay", k.delay}}));
        if (*k.range) text = WithWorldKeys(text, {{"_range", k.range}});
        if (*k.distance) text = WithWorldKeys(text, {{"_dist", k.distance}});
        CCompiled c = Compile(scratch, text);
        ASSERT_EQ(c.code, 0) << c.messages;
        CVector light = Compiled(c, 1128, 1128, 1100);
        CTexel texel = TexelAt(c.map, Compiled(c, 1130, 1130, 1000), UP);
        ASSERT_GE(texel.value, 0) << k.delay;
        CVector to = light - texel.centre;
        float d = to.Length(), cosine = Dot(UP, to) / d;
        float range = *k.range ? std::stof(k.range) : 0.5f;
        float expected = range * k.level(d) * (0.5f + 0.5f * cosine);
        EXPECT_NEAR(texel.value, expected, 1.0f) << "delay " << k.delay << " wait " << k.wait
                                                 << " range " << k.range << " dist " << k.distance;
    }
}

TEST(NvmcLight, ASpotlightLightsInsideItsConeOnly) {
    CTempFolder scratch;
    // Aimed straight down from 100 units up: a 40 degree cone reaches about
    // 36 units from the middle of the floor.
    const std::vector<std::pair<std::string, std::string>> aims[] = {
        {{"mangle", "0 -90 0"}},
        {{"target", "spot"}},
    };
    for (const auto& aim : aims) {
        std::vector<std::pair<std::string, std::string>> keys = {
            {"classname", "light"}, {"origin", "1128 1128 1100"}, {"angle", "40"}};
        keys.insert(keys.end(), aim.begin(), aim.end());
        std::string text =
            OneRoom(false, EntityText(keys) + EntityText({{"classname", "info_null"},
                                                          {"targetname", "spot"},
                                                          {"origin", "1128 1128 1000"}}));
        CCompiled c = Compile(scratch, text);
        ASSERT_EQ(c.code, 0) << c.messages;
        int inside = TexelAt(c.map, Compiled(c, 1130, 1130, 1000), UP).value;
        int outside = TexelAt(c.map, Compiled(c, 1128 + 80, 1128, 1000), UP).value;
        EXPECT_GT(inside, 80) << aim[0].first;
        EXPECT_EQ(outside, 0) << aim[0].first;
    }
    // The same light without an aim is a point light and reaches as far.
    CCompiled point = Compile(scratch, OneRoom(false, EntityText({{"classname", "light"},
                                                                  {"origin", "1128 1128 1100"},
                                                                  {"angle", "40"}})));
    ASSERT_EQ(point.code, 0) << point.messages;
    EXPECT_GT(TexelAt(point.map, Compiled(point, 1128 + 80, 1128, 1000), UP).value, 50);
}

TEST(NvmcLight, TheSpotlightClassIsAimedByItsAngle) {
    CTempFolder scratch;
    // In the middle of the room, 64 units up: each aim lights the surface
    // it points at and leaves the opposite one black.
    const CVector east(-1, 0, 0), west(1, 0, 0), down(0, -1, 0);
    struct Side {
        float x, y, z;
        CVector facing;
    };
    const Side eastWall{1256, 1128, 1064, east}, westWall{1000, 1128, 1064, west},
        floor{1130, 1130, 1000, UP}, ceiling{1130, 1130, 1128, down};
    struct Case {
        const char* key;
        const char* value;
        Side lit, dark;
    };
    const Case cases[] = {
        {"angle", "0", eastWall, westWall},    {"angle", "180", westWall, eastWall},
        {"angle", "-2", floor, ceiling},       {"angle", "-1", ceiling, floor},
        {"angles", "-90 0 0", floor, ceiling}, {"angles", "0 180 0", westWall, eastWall},
    };
    for (const Case& k : cases) {
        std::string text = OneRoom(false, EntityText({{"classname", "light_spot"},
                                                      {"origin", "1128 1128 1064"},
                                                      {k.key, k.value}}));
        CCompiled c = Compile(scratch, text);
        ASSERT_EQ(c.code, 0) << c.messages;
        int lit = TexelAt(c.map, Compiled(c, k.lit.x, k.lit.y, k.lit.z), k.lit.facing).value;
        int dark = TexelAt(c.map, Compiled(c, k.dark.x, k.dark.y, k.dark.z), k.dark.facing).value;
        EXPECT_GT(lit, 50) << k.key << " " << k.value;
        EXPECT_EQ(dark, 0) << k.key << " " << k.value;
    }
}

TEST(NvmcLight, TheSunLightsTheFloorUnderTheSkyAndNotUnderTheRoof) {
    CTempFolder scratch;
    std::string text = WithWorldKeys(OneRoom(true), {{"_sunlight", "100"}});
    CCompiled c = Compile(scratch, text);
    ASSERT_EQ(c.code, 0) << c.messages;
    // Straight down by default, at full strength on a floor facing up.
    EXPECT_NEAR(TexelAt(c.map, Compiled(c, 1128 + 64, 1128, 1000), UP).value, 100, 1);
    EXPECT_EQ(TexelAt(c.map, Compiled(c, 1128 - 64, 1128, 1000), UP).value, 0);
    // A sun from the east, 45 degrees up, lights the west part of the floor
    // instead, and less.
    CCompiled slanted =
        Compile(scratch,
                WithWorldKeys(OneRoom(true), {{"_sunlight", "100"}, {"_sun_mangle", "180 -45 0"}}));
    ASSERT_EQ(slanted.code, 0) << slanted.messages;
    int lit = TexelAt(slanted.map, Compiled(slanted, 1128 - 64, 1128, 1000), UP).value;
    EXPECT_NEAR(lit, 100 * (0.5f + 0.5f * std::sqrt(0.5f)), 1);
    EXPECT_EQ(TexelAt(slanted.map, Compiled(slanted, 1128 + 64, 1128, 1000), UP).value, 0);

    // Without sky faces, or without sunlight, the floor stays black; sky
    // faces are drawn unlit either way.
    for (const std::string& dark :
         {WithWorldKeys(OneRoom(false), {{"_sunlight", "100"}}), OneRoom(true)}) {
        CCompiled d = Compile(scratch, dark);
        ASSERT_EQ(d.code, 0) << d.messages;
        EXPECT_EQ(TexelAt(d.map, Compiled(d, 1128 + 64, 1128, 1000), UP).value, 0);
    }
    CCompiled d = Compile(scratch, OneRoom(true));
    EXPECT_EQ(TexelAt(d.map, Compiled(d, 1128 + 64, 1128, 1128), CVector(0, -1, 0)).value, 255);
}

TEST(NvmcLight, MinimumLightFloorsEveryLuxel) {
    CTempFolder scratch;
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        int red, green, blue;
    };
    const Case cases[] = {
        {{{"light", "40"}}, 40, 40, 40},
        {{{"_minlight", "50"}, {"_minlight_color", "255 0 128"}}, 50, 0, 25},
    };
    for (const Case& k : cases) {
        std::string text = WithWorldKeys(OneRoom(false, EntityText({{"classname", "light"},
                                                                    {"origin", "1064 1064 1100"},
                                                                    {"light", "200"}})),
                                         k.keys);
        CCompiled c = Compile(scratch, text);
        ASSERT_EQ(c.code, 0) << c.messages;
        int below = 0, brighter = 0;
        for (size_t i = 0; i + 2 < c.map.lightmaps.size(); i += 3) {
            below += c.map.lightmaps[i] < k.red || c.map.lightmaps[i + 1] < k.green ||
                     c.map.lightmaps[i + 2] < k.blue;
            brighter += c.map.lightmaps[i] > k.red + 10;
        }
        EXPECT_EQ(below, 0) << k.keys[0].first;
        EXPECT_GT(brighter, 0) << "the light still shows above the floor";
    }
}

TEST(NvmcLight, DirtDarkensCornersAndStyledLightsAreLeftOut) {
    CTempFolder scratch;
    const std::string lights =
        EntityText({{"classname", "light"}, {"origin", "1128 1128 1100"}, {"light", "400"}}) +
        EntityText({{"classname", "light"},
                    {"origin", "1064 1064 1100"},
                    {"light", "400"},
                    {"style", "1"}}) +
        EntityText({{"classname", "light"},
                    {"origin", "1192 1192 1100"},
                    {"light", "400"},
                    {"targetname", "switch"}});
    CCompiled plain = Compile(scratch, OneRoom(false, lights));
    CCompiled dirt = Compile(scratch, WithWorldKeys(OneRoom(false, lights), {{"_dirt", "1"}}));
    ASSERT_EQ(plain.code, 0) << plain.messages;
    ASSERT_EQ(dirt.code, 0) << dirt.messages;
    EXPECT_EQ(plain.stats.lights, 1) << "a style or a target name makes a light switchable";
    // The middle of the floor is open; its corner has walls on two sides.
    const CVector middle(1128, 1128, 1000), corner(1258, 1258, 1000);
    auto at = [](const CCompiled& c, const CVector& p) {
        return TexelAt(c.map, Compiled(c, p.x, p.y, p.z), UP).value;
    };
    EXPECT_GE(at(dirt, middle), at(plain, middle) - 3);
    EXPECT_LT(at(dirt, corner), 0.8 * at(plain, corner));
}

TEST(NvmcLight, AmbientFloorAndUnlitMaps) {
    CTempFolder scratch;
    struct Case {
        float ambient;
        int expected;  // every texel's sum of channels
    };
    for (Case k : {Case{0, 0}, Case{40, 120}}) {
        CNvmcSettings settings = MapCoordinates();
        settings.ambient = k.ambient;
        CCompiled c = Compile(scratch, FourRooms(false), settings);
        ASSERT_EQ(c.code, 0) << c.messages;
        int wrong = 0;
        for (size_t i = 0; i + 2 < c.map.lightmaps.size(); i += 3)
            wrong +=
                c.map.lightmaps[i] + c.map.lightmaps[i + 1] + c.map.lightmaps[i + 2] != k.expected;
        EXPECT_EQ(wrong, 0) << "ambient " << k.ambient;
    }
}

TEST(NvmcLight, GlowingTexturesOfALightFileLightTheirRoom) {
    CTempFolder scratch;
    // One room with a glowing panel under the ceiling near one end.
    std::vector<CTestBox> boxes = RoomBoxes(TEST_BASE, TEST_BASE, TEST_BASE, TEST_BASE + 256,
                                            TEST_BASE + 128, TEST_BASE + 128);
    boxes.push_back({TEST_BASE + 16, TEST_BASE + 48, TEST_BASE + 112, TEST_BASE + 48,
                     TEST_BASE + 80, TEST_BASE + 120, "lamp"});
    std::string text = WorldText(boxes) + EntityText({{"classname", "info_player_start"},
                                                      {"origin", "1128 1064 1048"}});
    CNvmcSettings settings = MapCoordinates();
    settings.lightFile = scratch.Write("lights.txt", "lamp 255 220 160 12\n");
    CCompiled c = Compile(scratch, text, settings);
    ASSERT_EQ(c.code, 0) << c.messages;
    int near = TexelBrightness(c.map, Floor(TEST_BASE + 32, TEST_BASE + 64), UP);
    int far = TexelBrightness(c.map, Floor(TEST_BASE + 240, TEST_BASE + 64), UP);
    ASSERT_GE(near, 0);
    ASSERT_GE(far, 0);
    EXPECT_GT(near, far);
    EXPECT_GT(near, 0);

    // Without the light file the same map stays black.
    CCompiled dark = Compile(scratch, text);
    ASSERT_EQ(dark.code, 0);
    EXPECT_EQ(TexelBrightness(dark.map, Floor(TEST_BASE + 32, TEST_BASE + 64), UP), 0);
}

}  // namespace
