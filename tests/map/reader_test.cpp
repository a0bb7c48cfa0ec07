// Reading compiled maps: the format's layout rules, and the refusal of
// damaged files without reading outside them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/error.h"
#include "map/mapreader.h"
#include "map/mapwriter.h"
#include "platform/testing.h"
#include "tests/support/map_image.h"
#include "tests/support/temp_drive.h"

namespace {

CTexMapping FlatMapping() {
    CTexMapping m{};
    m.sAxis = CVector(1, 0, 0);
    m.tAxis = CVector(0, 0, 1);
    m.sScale = 1;
    m.tScale = 1;
    return m;
}

CPlane PlaneX(float d) {
    CPlane plane;
    plane.d = d;
    plane.normal = CVector(1, 0, 0);
    return plane;
}

// Two leaves split by the plane x = 0, one face each, seeing each other.
CMapTables SmallMap() {
    CMapTables t;
    t.vertices = {{-1, 0, 0}, {-1, 0, 1}, {1, 0, 1}, {1, 0, 0}};
    t.mappings = {FlatMapping()};
    t.textureNames = {"wall"};
    t.faces = {{0, 0, {0, 1, 2}}, {0, 0, {0, 2, 3}}};
    t.leaves = {MakeLeafRecord(0, 1), MakeLeafRecord(1, 1)};
    t.nodes = {MakeNodeRecord(PlaneX(0), LeafReference(0), LeafReference(1))};
    SetVisible(t.visibility, 2, 0, 1);
    SetVisible(t.visibility, 2, 1, 0);
    t.lightmaps.assign(2 * MAP_LIGHTMAP_BYTES, 0x80);
    return t;
}

MapReadResult Read(const std::vector<uint8_t>& image, CMapContents& map) {
    return ReadMapImage(image.data(), image.size(), map);
}

TEST(MapReader, WrittenTablesReadBack) {
    CMapContents map;
    ASSERT_EQ(Read(WriteMapImage(SmallMap()), map), MAP_READ_OK);
    ASSERT_EQ(map.vertices.size(), 4u);
    EXPECT_EQ(map.vertices[2], CVector(1, 0, 1));
    ASSERT_EQ(map.mappings.size(), 1u);
    EXPECT_EQ(map.mappings[0].tAxis, CVector(0, 0, 1));
    EXPECT_TRUE(map.hasTextureNames);
    EXPECT_EQ(map.textureNames, std::vector<std::string>{"wall"});
    ASSERT_EQ(map.faces.size(), 2u);
    EXPECT_EQ(map.faces[1].vertexCount, 3);
    EXPECT_EQ(map.vertexIndices[map.faces[1].firstIndex + 2], 3);
    ASSERT_EQ(map.leaves.size(), 2u);
    EXPECT_EQ(map.leaves[1].firstFace, 1);
    ASSERT_EQ(map.nodes.size(), 1u);
    EXPECT_EQ(map.nodes[0].back, -2);
    EXPECT_EQ(map.rowBytes, 1);
    EXPECT_TRUE(map.IsVisible(0, 1));
    EXPECT_FALSE(map.IsVisible(0, 0));
    ASSERT_NE(map.LightmapBlock(1), nullptr);
    EXPECT_EQ(map.LightmapBlock(2), nullptr);
}

TEST(MapReader, FaceLumpIsWalkedRecordByRecord) {
    // Words 3,0,0, 0,1,2 and 4,1,0, 2,3,4,5: two faces.
    CMapTables t;
    t.vertices.assign(6, CVector(0, 0, 0));
    t.mappings = {FlatMapping(), FlatMapping()};
    t.faces = {{0, 0, {0, 1, 2}}, {1, 0, {2, 3, 4, 5}}};
    CMapContents map;
    ASSERT_EQ(Read(WriteMapImage(t), map), MAP_READ_OK);
    ASSERT_EQ(map.faces.size(), 2u);
    EXPECT_EQ(map.faces[0].vertexCount, 3);
    EXPECT_EQ(map.faces[1].vertexCount, 4);
    EXPECT_EQ(map.faces[1].mappingIndex, 1);
    EXPECT_EQ(map.faces[1].textureIndex, 0);
    std::vector<int32_t> second(map.vertexIndices.begin() + map.faces[1].firstIndex,
                                map.vertexIndices.end());
    EXPECT_EQ(second, (std::vector<int32_t>{2, 3, 4, 5}));
}

// Maps at the edges of the format that must load, each with what it gives.
TEST(MapReader, EdgeMapsLoad) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        std::function<void(const CMapContents&)> check;
    };
    const std::string name31(31, 'n');
    const Case cases[] = {
        {"an all-zero header",
         [] {
             std::vector<uint8_t> image(MAP_HEADER_SIZE, 0);
             MapHeader header{};
             header.magic = MAP_MAGIC;
             SetHeader(image, header);
             return image;
         },
         [](const CMapContents& m) {
             EXPECT_TRUE(m.vertices.empty() && m.faces.empty() && m.leaves.empty() &&
                         m.nodes.empty());
             EXPECT_FALSE(m.hasTextureNames);
             EXPECT_FALSE(m.hasVisibility);
         }},
        {"a face lump cut inside its last word",
         [] {
             CMapTables t = SmallMap();
             t.faces.pop_back();
             t.leaves = {MakeLeafRecord(0, 1), MakeLeafRecord(0, 0)};
             std::vector<uint8_t> image = WriteMapImage(t);
             MapLump faces = HeaderOf(image).lumps[MAP_LUMP_FACES];
             SetLump(image, MAP_LUMP_FACES, faces.offset, faces.length + 2);
             return image;
         },
         [](const CMapContents& m) { EXPECT_EQ(m.faces.size(), 1u); }},
        {"9 leaves with 2-byte rows",
         [] {
             CMapTables t;
             for (int i = 0; i < 9; ++i) t.leaves.push_back(MakeLeafRecord(0, 0));
             // A chain of nodes linking the nine leaves, one per node.
             for (int i = 0; i < 8; ++i)
                 t.nodes.push_back(MakeNodeRecord(PlaneX(0), LeafReference(i),
                                                  i < 7 ? NodeReference(i + 1) : LeafReference(8)));
             SetVisible(t.visibility, 9, 1, 8);
             return WriteMapImage(t);
         },
         [](const CMapContents& m) {
             EXPECT_EQ(m.rowBytes, 2);
             EXPECT_EQ(m.visibility[3], 1);
             EXPECT_TRUE(m.IsVisible(1, 8));
             EXPECT_FALSE(m.IsVisible(1, 7));
         }},
        {"a 31-character name and two equal names",
         [&] {
             CMapTables t = SmallMap();
             t.textureNames = {name31, "wall", "wall"};
             return WriteMapImage(t);
         },
         [&](const CMapContents& m) {
             EXPECT_EQ(m.textureNames, (std::vector<std::string>{name31, "wall", "wall"}));
         }},
        {"a name record without its terminator",
         [] {
             CMapTables t = SmallMap();
             std::vector<uint8_t> image = WriteMapImage(t);
             MapLump names = HeaderOf(image).lumps[MAP_LUMP_NAMES];
             std::memset(image.data() + names.offset, 'x', 32);
             return image;
         },
         [](const CMapContents& m) { EXPECT_EQ(m.textureNames[0], std::string(31, 'x')); }},
        {"no visibility lump",
         [] {
             CMapTables t = SmallMap();
             t.visibility.clear();
             return WriteMapImage(t);
         },
         [](const CMapContents& m) {
             EXPECT_FALSE(m.hasVisibility);
             EXPECT_FALSE(m.IsVisible(0, 1));
         }},
        {"a visibility lump shorter than its rows",
         [] {
             CMapTables t = SmallMap();
             t.visibility.resize(1);  // row of leaf 1 missing
             return WriteMapImage(t);
         },
         [](const CMapContents& m) {
             EXPECT_TRUE(m.IsVisible(0, 1));
             EXPECT_FALSE(m.IsVisible(1, 0));
         }},
        {"a lightmap lump shorter than its faces",
         [] {
             CMapTables t = SmallMap();
             t.lightmaps.resize(MAP_LIGHTMAP_BYTES + 100);
             return WriteMapImage(t);
         },
         [](const CMapContents& m) {
             EXPECT_NE(m.LightmapBlock(0), nullptr);
             EXPECT_EQ(m.LightmapBlock(1), nullptr);
         }},
        {"a leaf lump of 60 bytes",
         [] {
             CMapTables t = SmallMap();
             std::vector<uint8_t> image = WriteMapImage(t);
             MapLump leaves = HeaderOf(image).lumps[MAP_LUMP_LEAVES];
             SetLump(image, MAP_LUMP_LEAVES, leaves.offset, 60);  // 4 bytes of the nodes
             return image;
         },
         [](const CMapContents& m) { EXPECT_EQ(m.leaves.size(), 2u); }},
        {"faces that no leaf owns and a texture index past the names",
         [] {
             CMapTables t = SmallMap();
             t.faces.push_back({0, 7, {0, 1}});
             return WriteMapImage(t);
         },
         [](const CMapContents& m) { EXPECT_EQ(m.faces[2].textureIndex, 7); }},
        // Lumps longer than their records are read only as far as used.
        {"visibility and lightmap lumps longer than their rows and faces",
         [] {
             CMapTables t = SmallMap();
             t.visibility.resize(4096, 0xFF);
             t.lightmaps.resize(64 * MAP_LIGHTMAP_BYTES, 0x11);
             return WriteMapImage(t);
         },
         [](const CMapContents& m) {
             EXPECT_TRUE(m.hasVisibility);
             EXPECT_EQ(m.visibility.size(), 2u);
             EXPECT_EQ(m.lightmaps.size(), 2 * MAP_LIGHTMAP_BYTES);
             EXPECT_NE(m.LightmapBlock(1), nullptr);
         }},
        {"faces after the last drawable one need no lightmap",
         [] {
             CMapTables t = SmallMap();
             for (int i = 0; i < 100; ++i) t.faces.push_back({0, 0, {}});
             t.faces.push_back({0, 0, {0, 1}});
             t.lightmaps.resize(t.faces.size() * MAP_LIGHTMAP_BYTES, 0x22);
             return WriteMapImage(t);
         },
         [](const CMapContents& m) {
             EXPECT_EQ(m.faces.size(), 103u);
             EXPECT_EQ(m.lightmaps.size(), 2 * MAP_LIGHTMAP_BYTES);
         }},
        {"a visibility lump present but leaves none",
         [] {
             CMapTables t = SmallMap();
             t.leaves.clear();
             t.nodes.clear();
             return WriteMapImage(t);
         },
         [](const CMapContents& m) {
             EXPECT_TRUE(m.hasVisibility);
             EXPECT_TRUE(m.visibility.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMapContents map;
        ASSERT_EQ(Read(c.make(), map), MAP_READ_OK);
        c.check(map);
    }
}

// Damaged maps: each is refused as a whole, and the tables stay empty.
TEST(MapReader, DamagedMapsAreRefused) {
    using CImage = std::vector<uint8_t>;
    struct Case {
        const char* what;
        std::function<void(CMapTables&)> damageTables;
        std::function<void(CImage&)> damageImage;
    };
    auto tables = [](std::function<void(CMapTables&)> f) { return f; };
    auto none = std::function<void(CMapTables&)>();
    auto lumpOf = [](CImage& image, MapLumpIndex which) { return HeaderOf(image).lumps[which]; };
    const Case cases[] = {
        {"another magic", none, [](CImage& i) { i[0] = 'X'; }},
        {"a header cut short", none, [](CImage& i) { i.resize(40); }},
        {"a lump past the end of the file", none,
         [&](CImage& i) {
             MapLump l = lumpOf(i, MAP_LUMP_LIGHTMAPS);
             SetLump(i, MAP_LUMP_LIGHTMAPS, l.offset, l.length + 1);
         }},
        {"a lump whose end overflows 32 bits", none,
         [](CImage& i) { SetLump(i, MAP_LUMP_VERTICES, 0xFFFFFFF0u, 0x20); }},
        {"an absurd lump length", none,
         [](CImage& i) { SetLump(i, MAP_LUMP_VISIBILITY, MAP_HEADER_SIZE, 0xFFFFFFFFu); }},
        {"a file cut inside its last lump", none, [](CImage& i) { i.resize(i.size() - 10); }},
        {"a negative vertex count", none,
         [](CImage& i) { SetLumpWord(i, MAP_LUMP_FACES, 3 + 3, -5); }},
        {"a face record running past its lump", none,
         [](CImage& i) { SetLumpWord(i, MAP_LUMP_FACES, 3 + 3, 4); }},
        {"a face record whose header is cut off", none,
         [&](CImage& i) {
             MapLump l = lumpOf(i, MAP_LUMP_FACES);
             SetLump(i, MAP_LUMP_FACES, l.offset, l.length + 4);  // one word of the leaves
         }},
        {"a vertex index past the vertices",
         tables([](CMapTables& t) { t.faces[1].vertexIndices[2] = 4; }), nullptr},
        {"a mapping index past the mappings",
         tables([](CMapTables& t) { t.faces[0].mappingIndex = 1; }), nullptr},
        {"a negative mapping index", tables([](CMapTables& t) { t.faces[0].mappingIndex = -1; }),
         nullptr},
        {"a non-finite vertex", tables([](CMapTables& t) { t.vertices[1].y = std::nanf(""); }),
         nullptr},
        {"an infinite vertex", tables([](CMapTables& t) { t.vertices[1].z = INFINITY; }), nullptr},
        {"a leaf's faces past the face table",
         tables([](CMapTables& t) { t.leaves[1] = MakeLeafRecord(1, 2); }), nullptr},
        {"two leaves sharing a face",
         tables([](CMapTables& t) { t.leaves[1] = MakeLeafRecord(0, 2); }), nullptr},
        {"a negative first face",
         tables([](CMapTables& t) { t.leaves[1] = MakeLeafRecord(-1, 1); }), nullptr},
        {"a negative face count",
         tables([](CMapTables& t) { t.leaves[1] = MakeLeafRecord(0, -1); }), nullptr},
        {"a face range whose end overflows",
         tables([](CMapTables& t) { t.leaves[1] = MakeLeafRecord(INT_MAX, 2); }), nullptr},
        {"a child past the nodes",
         tables([](CMapTables& t) { t.nodes[0].front = NodeReference(1); }), nullptr},
        {"a child past the leaves",
         tables([](CMapTables& t) { t.nodes[0].front = LeafReference(2); }), nullptr},
        {"the most negative child reference",
         tables([](CMapTables& t) { t.nodes[0].front = INT_MIN; }), nullptr},
        {"a node linking the root",
         tables([](CMapTables& t) { t.nodes[0].front = NodeReference(0); }), nullptr},
        {"a cycle below the root", tables([](CMapTables& t) {
             t.nodes[0].front = NodeReference(1);
             t.nodes.push_back(MakeNodeRecord(PlaneX(1), LeafReference(0), NodeReference(1)));
         }),
         nullptr},
        {"a node with two parents", tables([](CMapTables& t) {
             t.leaves.push_back(MakeLeafRecord(0, 0));
             t.nodes[0] = MakeNodeRecord(PlaneX(0), NodeReference(1), NodeReference(1));
             t.nodes.push_back(MakeNodeRecord(PlaneX(1), LeafReference(0), LeafReference(1)));
         }),
         nullptr},
        {"a leaf linked twice", tables([](CMapTables& t) { t.nodes[0].back = LeafReference(0); }),
         nullptr},
        {"a leaf linked by no node",
         tables([](CMapTables& t) { t.leaves.push_back(MakeLeafRecord(0, 0)); }), nullptr},
        {"a leaf linked only from an unreachable node", tables([](CMapTables& t) {
             t.leaves.push_back(MakeLeafRecord(0, 0));
             t.nodes.push_back(MakeNodeRecord(PlaneX(1), LeafReference(2), 0));
         }),
         nullptr},
        {"leaves without nodes", tables([](CMapTables& t) { t.nodes.clear(); }), nullptr},
        {"a node chain deeper than the limit", tables([](CMapTables& t) {
             t.nodes.clear();
             for (int i = 0; i < MAP_MAX_TREE_DEPTH; ++i)
                 t.nodes.push_back(MakeNodeRecord(PlaneX(0), NodeReference(i + 1), 0));
             t.nodes.push_back(MakeNodeRecord(PlaneX(0), LeafReference(0), LeafReference(1)));
         }),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMapTables t = SmallMap();
        if (c.damageTables) c.damageTables(t);
        CImage image = WriteMapImage(t);
        if (c.damageImage) c.damageImage(image);
        CMapContents map;
        map.vertices.push_back(CVector(9, 9, 9));  // left over from before: must go
        EXPECT_EQ(Read(image, map), MAP_READ_INVALID);
        EXPECT_TRUE(map.vertices.empty() && map.faces.empty() && map.nodes.empty());
    }
}

TEST(MapReader, ChainAtTheDepthLimitLoads) {
    CMapTables t = SmallMap();
    t.nodes.clear();
    for (int i = 0; i < MAP_MAX_TREE_DEPTH - 1; ++i)
        t.nodes.push_back(MakeNodeRecord(PlaneX(0), NodeReference(i + 1), 0));
    t.nodes.push_back(MakeNodeRecord(PlaneX(0), LeafReference(0), LeafReference(1)));
    CMapContents map;
    EXPECT_EQ(Read(WriteMapImage(t), map), MAP_READ_OK);
}

TEST(MapReader, NegativeVertexIndexRaisesInvalidIndex) {
    CMapTables t = SmallMap();
    t.faces[1].vertexIndices[1] = -1;
    std::vector<uint8_t> image = WriteMapImage(t);
    CMapContents map;
    try {
        Read(image, map);
        FAIL() << "no error raised";
    } catch (const CError& error) {
        EXPECT_STREQ(error.GetMessage(), "Invalid index");
    }
    EXPECT_TRUE(map.faces.empty());
}

// Every prefix of a valid file is either refused or read; none reads past
// its end (the sanitizers watch).
TEST(MapReader, EveryTruncationIsHandled) {
    std::vector<uint8_t> image = WriteMapImage(SmallMap());
    for (size_t size = 0; size < image.size(); ++size) {
        std::vector<uint8_t> prefix(image.begin(), image.begin() + size);
        CMapContents map;
        EXPECT_EQ(Read(prefix, map), MAP_READ_INVALID) << size;
    }
}

class MapFileTest : public ::testing::Test {
protected:
    void SetUp() override { Platform::ResetForTest(); }
    void TearDown() override { Platform::ResetForTest(); }
    CTempDrive drive{"norvik_map"};
    const std::filesystem::path& folder = drive.folder;
};

TEST_F(MapFileTest, ReadsAFileAndReportsItsFailures) {
    ASSERT_TRUE(WriteMapFile("C:\\small.nvm", SmallMap()));
    CMapContents map;
    EXPECT_EQ(ReadMapFile("C:\\small.nvm", map), MAP_READ_OK);
    EXPECT_EQ(map.faces.size(), 2u);

    EXPECT_EQ(ReadMapFile("C:\\missing.nvm", map), MAP_READ_UNOPENABLE);
    EXPECT_TRUE(map.faces.empty());
    EXPECT_STREQ(MapReadText(MAP_READ_UNOPENABLE), "Unable to open file.");
    EXPECT_STREQ(MapReadText(MAP_READ_INVALID), "Invalid file.");
    EXPECT_EQ(MapReadText(MAP_READ_OK), nullptr);

    // A failed seek or read inside the file refuses it.
    for (const char* call : {"ReadFile", "SetFilePointer"}) {
        SCOPED_TRACE(call);
        Platform::InjectFault(call, E_FAIL, 1);
        EXPECT_EQ(ReadMapFile("C:\\small.nvm", map), MAP_READ_INVALID);
    }
    Platform::ClearFaults();
    // The file is closed on every road: it can be read again at once
    // (it is opened without sharing).
    EXPECT_EQ(ReadMapFile("C:\\small.nvm", map), MAP_READ_OK);
}

// A map name that is a pipe, a folder or a device opens nothing and never
// waits for a writer.
TEST_F(MapFileTest, WhatIsNotARegularFileIsUnopenable) {
    ASSERT_EQ(::mkfifo((folder / "pipe.nvm").c_str(), 0644), 0);
    std::filesystem::create_directories(folder / "folder.nvm");
    for (const char* path : {"C:\\pipe.nvm", "C:\\folder.nvm", "/dev/zero"}) {
        CMapContents map;
        EXPECT_EQ(ReadMapFile(path, map), MAP_READ_UNOPENABLE) << path;
    }
}

// Every size up to 4 GiB - 1 (the offsets' reach) is read; the largest has
// the all-ones low word that also marks a failed size query.
TEST_F(MapFileTest, TheLargestSizeTheOffsetsReachIsRead) {
    std::vector<uint8_t> image = WriteMapImage(SmallMap());
    for (uint64_t size : {uint64_t{0xFFFFFFFEu}, uint64_t{0xFFFFFFFFu}}) {
        SCOPED_TRACE(size);
        std::filesystem::path file = folder / "big.nvm";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
        }
        std::filesystem::resize_file(file, size);  // sparse: no disk is used
        CMapContents map;
        EXPECT_EQ(ReadMapFile("C:\\big.nvm", map), MAP_READ_OK);
        EXPECT_EQ(map.faces.size(), 2u);
    }
}

}  // namespace
