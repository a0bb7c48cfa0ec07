#include <algorithm>
#include <string>
#include <vector>

#include "compiler/mapparser.h"
#include "tests/compiler/corpus_support.h"
#include "tests/support/drive_test.h"
#include "tests/support/faces.h"
#include "tests/support/map_text.h"

namespace {

class MapParserTest : public CDriveTest {
protected:
    // Parses the text as a map file into list.
    bool Parse(const std::string& text, CFaceList& list) {
        std::string path = WriteDriveFile("test.map", text);
        return ParseMapFile(path.c_str(), list);
    }
};

std::vector<const CFace*> Faces(const CFaceList& list) {
    std::vector<const CFace*> faces;
    for (const CFaceListNode* node = list.faceList; node; node = node->next)
        faces.push_back(&node->face);
    return faces;
}

// True when every vertex of the face lies on the box's surface side given by
// the face's own plane, i.e. the face is exactly one side of the box.
bool IsBoxSide(const CFace& face, const CVector& lo, const CVector& hi) {
    if (face.vertexCount != 4) return false;
    std::vector<CVector> corners;
    for (float x : {lo.x, hi.x})
        for (float y : {lo.y, hi.y})
            for (float z : {lo.z, hi.z}) corners.push_back(CVector(x, y, z));
    for (const CVector& p : Positions(face))
        if (std::find(corners.begin(), corners.end(), p) == corners.end()) return false;
    return true;
}

TEST_F(MapParserTest, CubeBrushGivesSixFourVertexSides) {
    CFaceList list;
    ASSERT_TRUE(Parse(WorldMap(BoxBrush(CVector(0, 0, 0), CVector(64, 32, 16))), list));
    ASSERT_EQ(list.faceCount, 6);
    auto faces = Faces(list);
    ASSERT_EQ(faces.size(), 6u);
    CVector areaSum(0, 0, 0);
    for (const CFace* face : faces) {
        EXPECT_TRUE(IsBoxSide(*face, CVector(0, 0, 0), CVector(64, 32, 16)));
        areaSum += AreaVector(*face);
    }
    EXPECT_EQ(areaSum, CVector(0, 0, 0)) << "the sides close the box";
    // The faces keep the planes they were cut from, pointing out of the box.
    const CFaceListNode* top = nullptr;
    for (const CFaceListNode* node = list.faceList; node; node = node->next)
        if (node->planeRef && node->planeRef->plane.normal == CVector(0, 1, 0)) top = node;
    ASSERT_NE(top, nullptr);
    EXPECT_FLOAT_EQ(top->planeRef->plane.d, -32);
    for (const CVector& p : Positions(top->face)) EXPECT_FLOAT_EQ(p.y, 32);
}

TEST_F(MapParserTest, SwapsSecondAndThirdCoordinates) {
    std::string text =
        "{ \"classname\" \"worldspawn\" { "
        "( 1 2 3 ) ( 1 2 4 ) ( 1 3 3 ) name [ 4 5 6 7 ] [ 8 9 10 11 ] 0 2 3 } }";
    CFaceList list;
    ASSERT_TRUE(Parse(text, list));
    ASSERT_EQ(list.faceCount, 1);
    const CFaceListNode& node = *list.faceList;
    // Points (1, 3, 2), (1, 4, 2), (1, 3, 3): the plane x = 1 facing +x
    // (without the exchange its normal would face -x).
    EXPECT_EQ(node.planeRef->plane.normal, CVector(1, 0, 0));
    EXPECT_FLOAT_EQ(node.planeRef->plane.d, -1);
    const CTexMapping& mapping = node.mappingRef->mapping;
    EXPECT_EQ(mapping.sAxis, CVector(4, 6, 5));
    EXPECT_EQ(mapping.tAxis, CVector(8, 10, 9));
    EXPECT_EQ(mapping.sOffset, 7);
    EXPECT_EQ(mapping.tOffset, 11);
    EXPECT_EQ(mapping.sScale, 2);
    EXPECT_EQ(mapping.tScale, 3);
    EXPECT_STREQ(node.nameRef->name.GetText(), "name");
    // A lone plane cuts nothing: its face is the whole base square.
    EXPECT_EQ(node.face.vertexCount, 4);
}

TEST_F(MapParserTest, TextureCoordinatesFollowTheMapping) {
    // s = x / 2 + 8 texels, t = -z / 4 + 0 texels, over a 256-texel texture.
    // Every side takes the same mapping, whatever axes the builder gave it.
    std::string brush = BoxBrush(CVector(0, 0, 0), CVector(64, 64, 64));
    for (const CVector& normal : {CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)}) {
        const std::string axes = std::string(EditorTextureAxes(normal)) + " 0 1 1";
        for (size_t at; (at = brush.find(axes)) != std::string::npos;)
            brush.replace(at, axes.size(), "[ 1 0 0 8 ] [ 0 -1 0 0 ] 0 2 4");
    }
    CFaceList list;
    ASSERT_TRUE(Parse(WorldMap(brush), list));
    for (const CFace* face : Faces(list)) {
        for (int32_t i = 0; i < face->vertexCount; ++i) {
            const CLVertex& v = face->vertices[i];
            EXPECT_FLOAT_EQ(v.tu1, (v.x / 2 + 8) / 256);
            EXPECT_FLOAT_EQ(v.tv1, (-v.z / 4) / 256);
        }
        EXPECT_EQ(face->mapping.sOffset, 8);
    }
}

TEST_F(MapParserTest, IndexesShareEqualKeys) {
    // Two boxes stacked on each other: the top of the lower and the bottom of
    // the upper lie on one plane but face apart; the two sides at x = 0 are
    // one plane facing the same way.
    std::string text = WorldMap(BoxBrush(CVector(0, 0, 0), CVector(64, 64, 64), {"a"}) +
                                BoxBrush(CVector(0, 64, 0), CVector(64, 128, 64), {"b"}) +
                                BoxBrush(CVector(0, 0, 200), CVector(64, 64, 264), {"a"}));
    CFaceList list;
    ASSERT_TRUE(Parse(text, list));
    ASSERT_EQ(list.faceCount, 18);
    EXPECT_EQ(list.nameCount, 2);
    std::vector<const CPlaneNode*> westPlanes;
    std::vector<int32_t> textureOfA;
    for (const CFaceListNode* node = list.faceList; node; node = node->next) {
        if (node->planeRef->plane.normal == CVector(-1, 0, 0)) westPlanes.push_back(node->planeRef);
        if (std::string(node->nameRef->name.GetText()) == "a")
            textureOfA.push_back(node->face.textureIndex);
        EXPECT_EQ(node->face.textureIndex, node->nameRef->index);
        EXPECT_EQ(node->face.mappingIndex, node->mappingRef->index);
    }
    ASSERT_EQ(westPlanes.size(), 3u);
    EXPECT_EQ(westPlanes[0], westPlanes[1]);
    EXPECT_EQ(westPlanes[1], westPlanes[2]);
    EXPECT_EQ(std::count(textureOfA.begin(), textureOfA.end(), textureOfA[0]), 12);
    // Mappings: one for each axis the sides face along, shared by the boxes.
    EXPECT_EQ(list.mappingCount, 3);
}

TEST_F(MapParserTest, MappingsDifferingOnlyInRotationShareANode) {
    CTexMapping a{CVector(1, 0, 0), CVector(0, 0, -1), 0, 0, 1, 1, 0};
    CTexMapping b = a;
    b.rotation = 90;
    CMappingNode* root = nullptr;
    CMappingNode* first = AddMapping(&root, a);
    EXPECT_EQ(AddMapping(&root, b), first);
    b.sOffset = 1;
    EXPECT_NE(AddMapping(&root, b), first);
    CFaceList owner;
    owner.mappingTree = root;
}

TEST_F(MapParserTest, RotationTurnsTheAxes) {
    // A rotation of 90 degrees about Cross(t, s) keeps both axes at unit
    // length and perpendicular, and moves s off its old direction.
    std::string text =
        "{ \"classname\" \"worldspawn\" { "
        "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) floor [ 1 0 0 0 ] [ 0 -1 0 0 ] 90 1 1 } }";
    CFaceList list;
    ASSERT_TRUE(Parse(text, list));
    ASSERT_EQ(list.faceCount, 1);
    const CTexMapping& mapping = list.faceList->face.mapping;
    EXPECT_EQ(mapping.rotation, 90);
    EXPECT_NEAR(mapping.sAxis.Length(), 1, 1e-5);
    EXPECT_NEAR(mapping.tAxis.Length(), 1, 1e-5);
    EXPECT_NEAR(Dot(mapping.sAxis, mapping.tAxis), 0, 1e-5);
    EXPECT_NEAR(Dot(mapping.sAxis, CVector(1, 0, 0)), 0, 1e-5);
}

TEST_F(MapParserTest, OnlyTheWorldEntityAddsFaces) {
    const std::string brush = BoxBrush(CVector(0, 0, 0), CVector(16, 16, 16));
    struct {
        const char* name;
        std::string text;
        int32_t faces;
    } cases[] = {
        {"other entity", "{ \"classname\" \"func_group\" " + brush + "}", 0},
        {"unquoted classname", "{ classname worldspawn " + brush + "}", 0},
        {"no entity at all", "just some words ( 1 2 3 )", 0},
        {"empty file", "", 0},
        {"keys around the brushes",
         "{ \"wad\" \"x.wad\" \"classname\" \"worldspawn\" \"sounds\" \"1\" " + brush +
             "\"message\" \"hi\" " + brush + "}",
         12},
        {"world after another entity",
         "{ \"classname\" \"light\" \"origin\" \"0 0 0\" }" + WorldMap(brush), 6},
        {"editor comments are skipped",
         "// Game: Q\n// brush 0\n" + WorldMap("// brush 0\n" + brush), 6},
        {"brushes after the world's end are not world", WorldMap(brush) + brush, 6},
        {"a second world entity is parsed too", WorldMap(brush) + WorldMap(brush), 12},
    };
    for (const auto& c : cases) {
        CFaceList list;
        EXPECT_TRUE(Parse(c.text, list)) << c.name;
        EXPECT_EQ(list.faceCount, c.faces) << c.name;
    }
}

TEST_F(MapParserTest, CutShortPlaneLinesEndTheBrush) {
    const std::string line = "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1 ";
    struct {
        const char* name;
        std::string brush;
        int32_t faces;
    } cases[] = {
        {"missing open parenthesis", line + "0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t [ 1 0 0 0 ]", 1},
        {"missing bracket", line + "( 0 0 8 ) ( 1 0 8 ) ( 0 1 8 ) t 1 0 0 0 ]", 1},
        {"old format without brackets", "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) t 0 0 0 1 1", 0},
        {"input ends inside the line", line + "( 0 0 8 ) ( 1 0", 1},
        {"input ends after the name", line + "( 0 0 8 ) ( 1 0 8 ) ( 0 1 8 ) t", 1},
    };
    for (const auto& c : cases) {
        CFaceList list;
        EXPECT_TRUE(Parse("{ \"classname\" \"worldspawn\" { " + c.brush, list)) << c.name;
        EXPECT_EQ(list.faceCount, c.faces) << c.name;
    }
}

TEST_F(MapParserTest, MissingFileIsReported) {
    CFaceList list;
    EXPECT_FALSE(ParseMapFile("C:\\no such.map", list));
    EXPECT_EQ(list.faceCount, 0);
}

TEST_F(MapParserTest, BrushEdgeCases) {
    const CVector lo(0, 0, 0), hi(64, 64, 64);
    const CVector X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
    std::string box = BoxBrush(lo, hi);
    std::string body = box.substr(0, box.size() - 2);  // without the closing "}\n"

    {
        // A plane outside the solid (x = 100 facing +x) cuts nothing off and
        // keeps no vertices; the other sides stay whole.
        CFaceList list;
        ASSERT_TRUE(Parse(WorldMap(body + PlaneLine(CVector(100, 0, 0), Y, Z) + "}\n"), list));
        ASSERT_EQ(list.faceCount, 7);
        EXPECT_EQ(list.faceList->face.vertexCount, 0);
        int32_t sides = 0;
        for (const CFace* face : Faces(list)) sides += IsBoxSide(*face, lo, hi);
        EXPECT_EQ(sides, 6);
    }
    {
        // The same plane twice: each lies in the other's band and survives.
        CFaceList list;
        ASSERT_TRUE(Parse(WorldMap(body + PlaneLine(hi, Y, Z) + "}\n"), list));
        ASSERT_EQ(list.faceCount, 7);
        int32_t sides = 0;
        for (const CFace* face : Faces(list)) sides += IsBoxSide(*face, lo, hi);
        EXPECT_EQ(sides, 7);
    }
    {
        // A slab reaching 8000 units along x is cut off at the base square
        // of the sides whose nearest point to the origin is near x = 0.
        CFaceList list;
        ASSERT_TRUE(Parse(WorldMap(BoxBrush(CVector(-8000, 0, 0), CVector(8000, 64, 64))), list));
        float widest = 0;
        for (const CFace* face : Faces(list)) {
            float lowX = 1e9f, highX = -1e9f;
            for (const CVector& p : Positions(*face)) {
                lowX = std::min(lowX, p.x);
                highX = std::max(highX, p.x);
            }
            if (face->vertexCount == 0 || highX - lowX < 1) continue;  // the two ends
            widest = std::max({widest, std::fabs(lowX), std::fabs(highX)});
        }
        EXPECT_NEAR(widest, 5800, 1);
    }
}

TEST_F(MapParserTest, NumberTreeIsPreOrderAfterBeforeFirst) {
    CNameNode* root = nullptr;
    for (const char* name : {"m", "c", "x", "a", "e", "z"}) {
        CToken token;
        token.Set(name);
        AddTextureName(&root, token);
    }
    EXPECT_EQ(NumberTree(root, 10), 6);
    // Pre-order: node, the names after it, then the names before it.
    std::vector<std::pair<std::string, int32_t>> expected = {{"m", 10}, {"x", 11}, {"z", 12},
                                                             {"c", 13}, {"e", 14}, {"a", 15}};
    for (const auto& [name, index] : expected) {
        CNameNode* node = root;
        while (node && name != node->name.GetText())
            node = std::string(node->name.GetText()) < name ? node->after : node->before;
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(node->index, index) << name;
    }
    CFaceList owner;
    owner.nameTree = root;
    FreeFaceList(&owner);
    EXPECT_EQ(owner.nameTree, nullptr);
    FreeFaceList(nullptr);
}

TEST_F(MapParserTest, FreeFaceListReleasesEverything) {
    CFaceList list;
    ASSERT_TRUE(Parse(WorldMap(BoxBrush(CVector(0, 0, 0), CVector(8, 8, 8))), list));
    FreeFaceList(&list);
    EXPECT_EQ(list.faceList, nullptr);
    EXPECT_EQ(list.planeTree, nullptr);
    EXPECT_EQ(list.mappingTree, nullptr);
    EXPECT_EQ(list.nameTree, nullptr);
    EXPECT_EQ(list.faceCount, 0);
    EXPECT_EQ(list.nameCount, 1) << "the counts of the indexes stay";
    FreeFaceList(&list);
}

}  // namespace
