// The compiler's stages on small maps written inline: what the tables hold,
// visibility between rooms, leaks, the start point and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "compiler/mapoutput.h"
#include "compiler/nvmc.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

// The leaves whose faces lie in room i of FourRooms (by their centre).
std::set<int32_t> LeavesOfRoom(const CMapContents& map, int room) {
    std::set<int32_t> leaves;
    float x0 = TEST_BASE + room * 272.0f, x1 = x0 + 256;
    for (size_t l = 0; l < map.leaves.size(); ++l) {
        CVector sum(0, 0, 0);
        int n = 0;
        const MapLeafRecord& leaf = map.leaves[l];
        for (int32_t f = leaf.firstFace; f < leaf.firstFace + leaf.faceCount; ++f) {
            const CMapFace& face = map.faces[f];
            for (int32_t k = 0; k < face.vertexCount; ++k) {
                sum += map.vertices[map.vertexIndices[face.firstIndex + k]];
                ++n;
            }
        }
        CVector c = sum / static_cast<float>(n);
        if (c.x > x0 + 1 && c.x < x1 - 1) leaves.insert(static_cast<int32_t>(l));
    }
    return leaves;
}

bool SeesAny(const CMapContents& map, const std::set<int32_t>& from, const std::set<int32_t>& to) {
    for (int32_t a : from)
        for (int32_t b : to)
            if (map.IsVisible(a, b)) return true;
    return false;
}

TEST(NvmcTables, SealedRoomsBecomeATreeTheReaderAccepts) {
    CTempFolder scratch;
    CCompiled c = Compile(scratch, FourRooms());
    ASSERT_EQ(c.code, 0) << c.messages;
    EXPECT_FALSE(c.stats.leaked) << c.messages;
    const CMapContents& map = c.map;
    ASSERT_GT(map.leaves.size(), 4u);
    EXPECT_LT(map.leaves.size(), static_cast<size_t>(c.stats.treeLeaves))
        << "the leaves outside the rooms are pruned";

    // Corners are shared: far fewer vertices than face corners.
    size_t corners = 0;
    for (const CMapFace& face : map.faces) corners += face.vertexCount;
    EXPECT_LT(map.vertices.size() * 2, corners);
    std::set<std::vector<float>> distinct;
    for (const CVector& v : map.vertices) distinct.insert({v.x, v.y, v.z});
    EXPECT_EQ(distinct.size(), map.vertices.size());

    // Mappings and names appear once each; every name is used.
    for (size_t i = 0; i < map.mappings.size(); ++i)
        for (size_t j = i + 1; j < map.mappings.size(); ++j)
            EXPECT_NE(std::memcmp(&map.mappings[i], &map.mappings[j], sizeof(CTexMapping)), 0);
    std::set<std::string> names(map.textureNames.begin(), map.textureNames.end());
    EXPECT_EQ(names, (std::set<std::string>{"wall", "floor", "ceiling"}));

    // One lightmap block per face; every row sees its own leaf.
    EXPECT_EQ(map.lightmaps.size(), map.faces.size() * 768);
    for (size_t l = 0; l < map.leaves.size(); ++l)
        EXPECT_TRUE(map.IsVisible(static_cast<int32_t>(l), static_cast<int32_t>(l)));
}

TEST(NvmcVisibility, RowsFollowLinesOfSightNotReachability) {
    CTempFolder scratch;
    CNvmcSettings full = MapCoordinates(), fast = MapCoordinates();
    fast.fastVis = true;
    CCompiled exact = Compile(scratch, FourRooms(), full);
    CCompiled quick = Compile(scratch, FourRooms(), fast);
    ASSERT_EQ(exact.code, 0) << exact.messages;
    ASSERT_EQ(quick.code, 0) << quick.messages;
    const CMapContents& map = exact.map;
    ASSERT_EQ(quick.map.leaves.size(), map.leaves.size());

    std::set<int32_t> rooms[4];
    for (int i = 0; i < 4; ++i) {
        rooms[i] = LeavesOfRoom(map, i);
        ASSERT_FALSE(rooms[i].empty()) << "room " << i;
    }
    EXPECT_TRUE(SeesAny(map, rooms[0], rooms[1]));
    EXPECT_TRUE(SeesAny(map, rooms[1], rooms[2]));
    // Three doorways that alternate sides leave no line from the first
    // room to the last, though the flood joins them all.
    EXPECT_FALSE(SeesAny(map, rooms[0], rooms[3]));
    EXPECT_FALSE(SeesAny(map, rooms[3], rooms[0]));

    // The fast pass is conservative: everything the full pass sees, and
    // more or the same.
    int64_t exactBits = 0, quickBits = 0;
    const int32_t n = static_cast<int32_t>(map.leaves.size());
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b) {
            if (map.IsVisible(a, b)) {
                EXPECT_TRUE(quick.map.IsVisible(a, b)) << a << " -> " << b;
                ++exactBits;
            }
            quickBits += quick.map.IsVisible(a, b);
            EXPECT_EQ(map.IsVisible(a, b), map.IsVisible(b, a));
        }
    EXPECT_LE(exactBits, quickBits);
    EXPECT_LT(exact.stats.visibleShare, 1.0);
}

}  // namespace

namespace {

TEST(NvmcVisibility, RowsDoNotDependOnTheThreadCount) {
    CTempFolder scratch;
    CNvmcSettings one = MapCoordinates(), several = MapCoordinates();
    one.threads = 1;
    several.threads = 5;
    // Rooms with a light each, so that the light stage runs on threads too.
    CCompiled a = Compile(scratch, FourRooms(true), one);
    CCompiled b = Compile(scratch, FourRooms(true), several);
    ASSERT_EQ(a.code, 0);
    ASSERT_EQ(b.code, 0);
    EXPECT_EQ(a.out.tables.visibility, b.out.tables.visibility);
    EXPECT_EQ(a.out.tables.lightmaps, b.out.tables.lightmaps);

    // A map with thousands of portals, whose chains run in several waves.
    std::string corpus = std::string(NORVIK_CORPUS_DIR) + "/qodot/0-structural-geometry.map";
    if (!std::filesystem::exists(corpus)) return;
    std::ifstream file(corpus);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CCompiled c = Compile(scratch, text, one);
    CCompiled d = Compile(scratch, text, several);
    ASSERT_EQ(c.code, 0);
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(c.out.tables.visibility, d.out.tables.visibility);
}

}  // namespace

namespace {

// Each round of the full pass starts from the results of the one before,
// and a run of more rounds repeats the rounds of a shorter one first: on
// our rooms the extra rounds only take leaves out.
TEST(NvmcVisibility, MoreRoundsOnlyTightenTheRows) {
    CTempFolder scratch;
    std::ifstream file(std::string(NORVIK_SOURCES_DIR) + "/rooms.map");
    ASSERT_TRUE(file.good());
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<CCompiled> compiled;
    for (int rounds : {1, 2, 3}) {
        CNvmcSettings settings = MapCoordinates();
        settings.threads = 3;
        settings.visRounds = rounds;
        compiled.push_back(Compile(scratch, text, settings));
        ASSERT_EQ(compiled.back().code, 0) << compiled.back().messages;
    }
    const std::vector<uint8_t>& first = compiled[0].out.tables.visibility;
    for (size_t k = 1; k < compiled.size(); ++k) {
        const std::vector<uint8_t>& fewer = compiled[k - 1].out.tables.visibility;
        const std::vector<uint8_t>& more = compiled[k].out.tables.visibility;
        ASSERT_EQ(more.size(), first.size());
        for (size_t i = 0; i < more.size(); ++i)
            EXPECT_EQ(more[i] & ~fewer[i], 0) << "byte " << i << " after round " << k;
    }
    EXPECT_LT(compiled.back().stats.visibleShare, compiled.front().stats.visibleShare);
}

// The shares the compiler reports, against the written rows: a leaf's row
// says which leaves it sees and so whose faces it draws. The rows need not
// be symmetric.
TEST(NvmcVisibility, ReportedSharesCountTheWrittenRows) {
    CTempFolder scratch;
    std::ifstream file(std::string(NORVIK_SOURCES_DIR) + "/rooms.map");
    ASSERT_TRUE(file.good());
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CCompiled compiled = Compile(scratch, text);
    ASSERT_EQ(compiled.code, 0) << compiled.messages;
    const CMapContents& map = compiled.map;
    const int32_t n = static_cast<int32_t>(map.leaves.size());
    int64_t faces = 0, seen = 0, drawn = 0, asymmetric = 0;
    for (const MapLeafRecord& leaf : map.leaves) faces += leaf.faceCount;
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b)
            if (map.IsVisible(a, b)) {
                ++seen;
                drawn += map.leaves[b].faceCount;
                asymmetric += !map.IsVisible(b, a);
            }
    ASSERT_GT(asymmetric, 0) << "the case needs rows that are not symmetric";
    EXPECT_DOUBLE_EQ(compiled.stats.visibleShare, double(seen) / (double(n) * double(n)));
    EXPECT_DOUBLE_EQ(compiled.stats.faceShare, double(drawn) / (double(faces) * double(n)));
}

}  // namespace
