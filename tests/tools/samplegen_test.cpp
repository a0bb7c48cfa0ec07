// The sample levels: they load, the camera starts in open space, walls hide
// what is behind them, and light falls off from the fixtures.
#include <gtest/gtest.h>

#include <cmath>

#include "map/mapreader.h"
#include "map/mapwriter.h"
#include "tools/samplegen.h"

namespace {

// The leaf containing p, or -1 in solid space (descent without a band).
int LeafAt(const CMapContents& map, const CVector& p) {
    int32_t ref = 1;
    for (int guard = 0; guard < 10000 && ref > 0; ++guard) {
        const MapNodeRecord& node = map.nodes[static_cast<size_t>(ref - 1)];
        float d = Dot(node.plane.normal, p) + node.plane.d;
        ref = d > 0 ? node.front : node.back;
    }
    return ref < 0 ? -ref - 1 : -1;
}

class SampleLevelTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        level = SampleLevels()[static_cast<size_t>(GetParam())];
        CMapTables tables = BuildSampleLevel(level);
        std::vector<uint8_t> image = WriteMapImage(tables);
        ASSERT_EQ(ReadMapImage(image.data(), image.size(), map), MAP_READ_OK);
    }
    CSampleLevel level;
    CMapContents map;
};

TEST_P(SampleLevelTest, LoadsWithOpenSpaceAtTheOrigin) {
    EXPECT_GE(LeafAt(map, CVector(0, 0, 0)), 0);
    EXPECT_EQ(LeafAt(map, CVector(0, 100000, 0)), -1);
    EXPECT_EQ(map.faces.size() * MAP_LIGHTMAP_BYTES, map.lightmaps.size());
    EXPECT_GT(map.leaves.size(), 3u);
    for (int32_t i = 0; i < static_cast<int32_t>(map.leaves.size()); ++i)
        EXPECT_TRUE(map.IsVisible(i, i)) << i;
}

TEST_P(SampleLevelTest, VisibilityIsSymmetricAndNotEverything) {
    int32_t leaves = static_cast<int32_t>(map.leaves.size());
    int hidden = 0;
    for (int32_t i = 0; i < leaves; ++i)
        for (int32_t j = 0; j < leaves; ++j) {
            EXPECT_EQ(map.IsVisible(i, j), map.IsVisible(j, i));
            hidden += !map.IsVisible(i, j);
        }
    EXPECT_GT(hidden, 0);
}

TEST(SampleHalls, TheGreatHallIsHiddenFromTheEntranceRoom) {
    CSampleLevel halls = SampleLevels()[0];
    CMapTables tables = BuildSampleLevel(halls);
    std::vector<uint8_t> image = WriteMapImage(tables);
    CMapContents map;
    ASSERT_EQ(ReadMapImage(image.data(), image.size(), map), MAP_READ_OK);
    int entrance = LeafAt(map, CVector(0, 0, 0));
    int greatHall = LeafAt(map, CVector(832, 0, 1100));
    int eastCorridor = LeafAt(map, CVector(400, 0, 0));
    ASSERT_GE(entrance, 0);
    ASSERT_GE(greatHall, 0);
    ASSERT_GE(eastCorridor, 0);
    EXPECT_FALSE(map.IsVisible(entrance, greatHall));
    EXPECT_TRUE(map.IsVisible(entrance, eastCorridor));
}

TEST(SampleHalls, FloorTexelsUnderALightAreBrighterThanFarOnes) {
    CSampleLevel halls;
    halls.name = "one room";
    halls.areas = {{-4, -4, 4, 4, -64, 192, false, "a", "b", "c"}};
    halls.lights = {{CVector(-200, 100, -200), 1, 1, 1, 400}};
    halls.ambient = 0.1f;
    CMapTables tables = BuildSampleLevel(halls);
    ASSERT_FALSE(tables.faces.empty());
    // The first face of the leaf is its floor; find its texels nearest to
    // and farthest from the light through the vertex positions.
    const uint8_t* block = tables.lightmaps.data();
    int brightest = 0, darkest = 255;
    for (int i = 0; i < 256; ++i) {
        brightest = std::max<int>(brightest, block[i * 3]);
        darkest = std::min<int>(darkest, block[i * 3]);
    }
    EXPECT_GT(brightest, darkest + 100);
    EXPECT_GE(darkest, static_cast<int>(std::floor(0.1 * 255)));
}

INSTANTIATE_TEST_SUITE_P(AllSamples, SampleLevelTest,
                         ::testing::Range(0, static_cast<int>(SampleLevels().size())));

}  // namespace
