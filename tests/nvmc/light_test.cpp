// Lightmap blocks of compiled maps: light falls off from point lights and
// glowing textures, walls cast shadows, the ambient floor lifts the rest.
#include <gtest/gtest.h>

#include <cmath>

#include "core/face.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

// The texel of the face that holds p (world coordinates, y up) and faces
// the given way; -1 when no face does.
int TexelBrightness(const CMapContents& map, const CVector& p, const CVector& facing) {
    for (size_t f = 0; f < map.faces.size(); ++f) {
        const CMapFace& record = map.faces[f];
        CFace face;
        face.vertexCount = record.vertexCount;
        face.vertices.reset(new CLVertex[record.vertexCount]);
        for (int32_t k = 0; k < record.vertexCount; ++k)
            face.vertices[k].SetPosition(map.vertices[map.vertexIndices[record.firstIndex + k]]);
        CVector normal, corner, uStep, vStep;
        ComputeLightmapFrame(face, &normal, &corner, &uStep, &vStep);
        if (Dot(normal, facing) < 0.99f) continue;
        if (std::fabs(Dot(normal, p - corner)) > 0.5f) continue;
        float u = Dot(p - corner, uStep) / uStep.LengthSquared();
        float v = Dot(p - corner, vStep) / vStep.LengthSquared();
        if (u < 0 || v < 0 || u >= 16 || v >= 16) continue;
        // Inside the polygon, not only its rectangle.
        bool inside = true;
        for (int32_t k = 0; k < record.vertexCount; ++k) {
            CVector a = face.vertices[k].Position();
            CVector b = face.vertices[(k + 1) % record.vertexCount].Position();
            if (Dot(Cross(normal, b - a), p - a) < -0.01f) inside = false;
        }
        if (!inside) continue;
        const uint8_t* block = map.LightmapBlock(static_cast<int32_t>(f));
        if (!block) return -1;
        const uint8_t* texel = block + (static_cast<int>(v) * 16 + static_cast<int>(u)) * 3;
        return texel[0] + texel[1] + texel[2];
    }
    return -1;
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
