#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "map/mapwriter.h"
#include "platform/testing.h"
#include "tests/support/drive_test.h"

namespace {

// Tables whose small records straddle the file writer's buffer and whose
// visibility lump is larger than the buffer, so both of its paths are taken.
CMapTables MixedTables(size_t faceCount, size_t visibilityBytes) {
    CMapTables t;
    for (int i = 0; i < 5; ++i) t.vertices.emplace_back(float(i), float(-i), 0.5f * i);
    CTexMapping mapping{};
    t.mappings.push_back(mapping);
    t.textureNames = {"stone", std::string(40, 'x'), ""};
    for (size_t f = 0; f < faceCount; ++f) {
        CMapWriterFace face;
        face.mappingIndex = 0;
        face.textureIndex = static_cast<int32_t>(f % 3);
        face.vertexIndices = {0, 1, 2, static_cast<int32_t>(f % 5)};
        t.faces.push_back(face);
    }
    t.leaves.push_back(MakeLeafRecord(0, static_cast<int32_t>(faceCount)));
    t.nodes.push_back(MakeNodeRecord(CPlane(0, 1, 0, 0), LeafReference(0), 0));
    t.visibility.resize(visibilityBytes);
    for (size_t i = 0; i < visibilityBytes; ++i) t.visibility[i] = static_cast<uint8_t>(i * 7);
    t.lightmaps.assign(MAP_LIGHTMAP_BYTES * faceCount, 0x5A);
    return t;
}

class MapWriterTest : public CDriveTest {};

TEST_F(MapWriterTest, FileHoldsTheImageBytes) {
    const struct {
        const char* name;
        CMapTables tables;
    } cases[] = {
        {"empty", CMapTables{}},
        {"small", MixedTables(3, 8)},
        {"records across the buffer, large visibility", MixedTables(70000, 3u << 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = WriteMapImage(c.tables);
        ASSERT_GE(image.size(), MAP_HEADER_SIZE);
        ASSERT_TRUE(WriteMapFile("C:\\out.nvm", c.tables));
        std::string file = ReadDriveFile("out.nvm");
        ASSERT_EQ(file.size(), image.size());
        EXPECT_EQ(std::memcmp(file.data(), image.data(), image.size()), 0);
    }
}

TEST_F(MapWriterTest, LumpsFollowTheHeaderInOrder) {
    CMapTables t = MixedTables(2, 5);
    t.mappings.clear();  // an absent lump between present ones
    std::vector<uint8_t> image = WriteMapImage(t);
    MapHeader header;
    ASSERT_GE(image.size(), sizeof(header));
    std::memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(header.magic, MAP_MAGIC);
    EXPECT_EQ(header.lumps[MAP_LUMP_MAPPINGS].offset, 0u);
    EXPECT_EQ(header.lumps[MAP_LUMP_MAPPINGS].length, 0u);
    uint32_t at = MAP_HEADER_SIZE;
    for (int which = 0; which < MAP_LUMP_COUNT; ++which) {
        if (header.lumps[which].length == 0) continue;
        EXPECT_EQ(header.lumps[which].offset, at) << "lump " << which;
        at += header.lumps[which].length;
    }
    EXPECT_EQ(at, image.size());
    EXPECT_EQ(header.lumps[MAP_LUMP_FACES].length, 2u * 7 * 4);
    EXPECT_EQ(header.lumps[MAP_LUMP_NAMES].length, 3u * MAP_NAME_SIZE);
}

TEST_F(MapWriterTest, FailedCreateOrWriteIsReported) {
    EXPECT_FALSE(WriteMapFile("C:\\no such folder\\out.nvm", MixedTables(1, 1)));
    // The file opens but a write fails.
    Platform::InjectFault("WriteFile", E_FAIL, 1);
    EXPECT_FALSE(WriteMapFile("C:\\out.nvm", MixedTables(70000, 3u << 20)));
}

}  // namespace
