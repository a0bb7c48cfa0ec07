// The world tree built from small maps: its shape, the faces and their
// coordinates, the visibility lists, the point test and the drawing order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "map/mapreader.h"
#include "map/mapwriter.h"
#include "platform/testing.h"
#include "tests/support/fake_device.h"
#include "tests/world/test_viewer.h"
#include "world/bsptree.h"
#include "world/texturesize.h"

namespace {

CPlane Plane(float nx, float ny, float nz, float d) {
    CPlane plane;
    plane.normal = CVector(nx, ny, nz);
    plane.d = d;
    return plane;
}

CTexMapping Mapping(int32_t sOffset) {
    CTexMapping m{};
    m.sAxis = CVector(1, 0, 0);
    m.tAxis = CVector(0, 1, 0);
    m.sOffset = sOffset;
    m.sScale = 1;
    m.tScale = 1;
    return m;
}

// Appends a triangle whose first vertex is (k * 10, 0, 0), so that a drawn
// fan tells which face it was.
void AddFace(CMapTables& t, int k, int32_t texture = 0) {
    auto base = static_cast<int32_t>(t.vertices.size());
    float x = static_cast<float>(k * 10);
    t.vertices.insert(t.vertices.end(), {{x, 0, 0}, {x, 1, 0}, {x + 1, 1, 0}});
    t.faces.push_back({0, texture, {base, base + 1, base + 2}});
}

// Node 0 splits at x = 0: in front node 1 (split at z = 0: leaf 0 in
// front, leaf 1 behind), behind it leaf 2. Leaf 0 holds faces 0 and 1, leaf
// 1 face 2, leaf 2 faces 3 and 4. Leaf 0 sees leaf 2; leaf 1 sees leaf 0
// and itself; leaf 2 sees nothing.
CMapTables ThreeLeaves() {
    CMapTables t;
    t.mappings = {Mapping(0)};
    for (int k = 0; k < 5; ++k) AddFace(t, k);
    t.leaves = {MakeLeafRecord(0, 2), MakeLeafRecord(2, 1), MakeLeafRecord(3, 2)};
    t.nodes = {MakeNodeRecord(Plane(1, 0, 0, 0), NodeReference(1), LeafReference(2)),
               MakeNodeRecord(Plane(0, 0, 1, 0), LeafReference(0), LeafReference(1))};
    SetVisible(t.visibility, 3, 0, 2);
    SetVisible(t.visibility, 3, 1, 0);
    SetVisible(t.visibility, 3, 1, 1);
    t.visibility.resize(3);  // leaf 2's row is all clear
    return t;
}

CMapContents Read(const CMapTables& tables) {
    std::vector<uint8_t> image = WriteMapImage(tables);
    CMapContents map;
    EXPECT_EQ(ReadMapImage(image.data(), image.size(), map), MAP_READ_OK);
    return map;
}

CBspLeaf* LeafAt(CBspElement* element) {
    return element && element->IsLeaf() ? static_cast<CBspLeaf*>(element) : nullptr;
}

class WorldTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        device = new CRecordingDevice;
        app.BorrowDevice(device);
    }
    void TearDown() override {
        app.rootNode.Clear();
        device->Release();
    }
    // Face numbers of the fans drawn since the last call.
    std::vector<int> DrawnFaces() {
        std::vector<int> faces;
        for (const CVector& first : device->drawnFans)
            faces.push_back(static_cast<int>(std::lround(first.x / 10)));
        device->drawnFans.clear();
        device->calls.clear();
        return faces;
    }

    CTestViewer app;
    CRecordingDevice* device = nullptr;
};

TEST_F(WorldTreeTest, BuildGivesTheTreeOfTheRecords) {
    CMapContents map = Read(ThreeLeaves());
    BuildWorld(app.rootNode, map, nullptr, nullptr);
    CBspNode& root = app.rootNode;
    EXPECT_EQ(root.plane.normal, CVector(1, 0, 0));
    ASSERT_TRUE(root.front && !root.front->IsLeaf());
    CBspLeaf* leaf2 = LeafAt(root.back.get());
    ASSERT_NE(leaf2, nullptr);
    auto* node1 = static_cast<CBspNode*>(root.front.get());
    CBspLeaf* leaf0 = LeafAt(node1->front.get());
    CBspLeaf* leaf1 = LeafAt(node1->back.get());
    ASSERT_TRUE(leaf0 && leaf1);

    ASSERT_EQ(leaf0->faceCount, 2);
    EXPECT_EQ(leaf0->faces[1].vertices[0].Position(), CVector(10, 0, 0));
    EXPECT_EQ(leaf0->faces[1].vertices[2].Position(), CVector(11, 1, 0));
    EXPECT_EQ(leaf0->faces[1].vertices[2].diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(leaf0->faces[1].facePlane, nullptr);

    // Visibility lists point at the leaf objects, in ascending order.
    EXPECT_EQ(leaf0->visibleCount, 1);
    EXPECT_EQ(leaf0->VisibleLeaves(), (std::vector<CBspLeaf*>{leaf2}));
    EXPECT_EQ(leaf1->visibleCount, 2);
    EXPECT_EQ(leaf1->VisibleLeaves(), (std::vector<CBspLeaf*>{leaf0, leaf1}));
    EXPECT_EQ(leaf2->visibleCount, 0);
    EXPECT_TRUE(leaf2->VisibleLeaves().empty());

    // Without an application no lightmap is made, but every face has its
    // place in the array.
    ASSERT_NE(leaf2->lightmaps, nullptr);
    EXPECT_EQ(leaf2->lightmaps[1].GetSurface(), nullptr);
    EXPECT_EQ(leaf2->lightmaps[1].GetStage(), 1);

    app.rootNode.Clear();
    EXPECT_EQ(app.rootNode.front, nullptr);
    EXPECT_EQ(app.rootNode.back, nullptr);
    EXPECT_EQ(app.rootNode.plane.normal, CVector(1, 0, 0));  // the plane stays
}

// `count` leaves without faces on a chain of nodes: node i has leaf i in
// front, node i + 1 (the last leaf after the last node) behind.
CMapTables LeafChain(int count) {
    CMapTables t;
    for (int i = 0; i < count; ++i) t.leaves.push_back(MakeLeafRecord(0, 0));
    for (int i = 0; i + 1 < count; ++i)
        t.nodes.push_back(
            MakeNodeRecord(Plane(1, 0, 0, static_cast<float>(-i)), LeafReference(i),
                           i + 2 < count ? NodeReference(i + 1) : LeafReference(count - 1)));
    return t;
}

// The leaves of a LeafChain tree, in record order.
std::vector<CBspLeaf*> ChainLeaves(CBspNode& root) {
    std::vector<CBspLeaf*> leaves;
    CBspNode* node = &root;
    while (node) {
        leaves.push_back(LeafAt(node->front.get()));
        if (CBspLeaf* last = LeafAt(node->back.get())) {
            leaves.push_back(last);
            break;
        }
        node = static_cast<CBspNode*>(node->back.get());
    }
    return leaves;
}

// The indices of the leaves a leaf sees, as its list gives them.
std::vector<int> SeenIndices(const CBspLeaf* leaf, const std::vector<CBspLeaf*>& leaves) {
    std::vector<int> seen;
    for (CBspLeaf* visible : leaf->VisibleLeaves())
        seen.push_back(
            static_cast<int>(std::find(leaves.begin(), leaves.end(), visible) - leaves.begin()));
    EXPECT_EQ(static_cast<int32_t>(seen.size()), leaf->visibleCount);
    return seen;
}

TEST_F(WorldTreeTest, VisibilityRowsReadBitsLowFirst) {
    // Ten leaves; leaf 0's row is 0x05, 0x02.
    CMapTables t = LeafChain(10);
    t.visibility.assign(20, 0);
    t.visibility[0] = 0x05;
    t.visibility[1] = 0x02;
    t.visibility[2] = 0xFF;  // leaf 1 sees 0 ... 7; its second byte is past the lump
    t.visibility.resize(3);
    CMapContents map = Read(t);
    BuildWorld(app.rootNode, map, nullptr, nullptr);

    std::vector<CBspLeaf*> leaves = ChainLeaves(app.rootNode);
    ASSERT_EQ(leaves.size(), 10u);
    EXPECT_EQ(SeenIndices(leaves[0], leaves), (std::vector<int>{0, 2, 9}));
    EXPECT_EQ(SeenIndices(leaves[1], leaves), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(leaves[5]->visibleCount, 0);
}

// Rows longer than a word of 64 leaves: bits on both sides of a word's
// edge, in the bytes after the last whole word, none from the unused bits
// after the last leaf, and a row the lump cuts inside a word.
TEST_F(WorldTreeTest, WideRowsKeepEveryBitAndNoneAfterTheLastLeaf) {
    constexpr int LEAVES = 70;  // rows of 9 bytes, 2 bits unused
    CMapTables t = LeafChain(LEAVES);
    t.visibility.assign(9 * LEAVES, 0);
    for (int to : {0, 63, 64, 69}) SetVisible(t.visibility, LEAVES, 0, to);
    t.visibility[8] |= 0xC0;  // the unused bits of leaf 0's row
    for (int to : {7, 8, 39, 40}) SetVisible(t.visibility, LEAVES, 1, to);
    t.visibility.resize(9 + 5);  // leaf 1's row ends after leaf 39
    CMapContents map = Read(t);
    BuildWorld(app.rootNode, map, nullptr, nullptr);

    std::vector<CBspLeaf*> leaves = ChainLeaves(app.rootNode);
    ASSERT_EQ(leaves.size(), static_cast<size_t>(LEAVES));
    EXPECT_EQ(SeenIndices(leaves[0], leaves), (std::vector<int>{0, 63, 64, 69}));
    EXPECT_EQ(SeenIndices(leaves[1], leaves), (std::vector<int>{7, 8, 39}));
    EXPECT_EQ(leaves[2]->visibleCount, 0);
}

TEST_F(WorldTreeTest, TextureCoordinatesUseTheBitmapSizeOrTheDefault) {
    CMapTables t;
    t.mappings = {Mapping(2)};
    AddFace(t, 0, 0);  // 64 x 32 bitmap
    AddFace(t, 1, 1);  // second occurrence of a name: no size entry
    AddFace(t, 2, 2);  // bitmap that could not be read: 0 x 0
    AddFace(t, 3, 9);  // index past the names
    t.leaves = {MakeLeafRecord(0, 4)};
    t.nodes = {MakeNodeRecord(Plane(1, 0, 0, 0), LeafReference(0), 0)};
    CMapContents map = Read(t);
    CTextureSizeIndex sizes;
    sizes.InsertOrFind("brick", 0, 64, 32);
    sizes.InsertOrFind("brick", 1, 128, 128);
    sizes.InsertOrFind("missing", 2, 0, 0);
    BuildWorld(app.rootNode, map, &sizes, nullptr);
    CBspLeaf* leaf = LeafAt(app.rootNode.front.get());
    ASSERT_NE(leaf, nullptr);

    // Vertex 2 of face k is at (10k + 1, 1, 0): tu = (x + 2) / width, tv = 1 / height.
    struct Case {
        int face;
        float width, height;
    };
    for (Case c : {Case{0, 64, 32}, Case{1, 256, 256}, Case{2, 256, 256}, Case{3, 256, 256}}) {
        SCOPED_TRACE(c.face);
        const CLVertex& v = leaf->faces[c.face].vertices[2];
        EXPECT_FLOAT_EQ(v.tu1, (10.0f * c.face + 1 + 2) / c.width);
        EXPECT_FLOAT_EQ(v.tv1, 1 / c.height);
    }
    // Lightmap coordinates run from 0 to 1 across the face.
    const CFace& face = leaf->faces[0];
    for (int j = 0; j < 3; ++j) {
        EXPECT_GE(face.vertices[j].tu2, 0.0f);
        EXPECT_LE(face.vertices[j].tu2, 1.0f);
    }
}

TEST_F(WorldTreeTest, DegenerateFacesGetFiniteCoordinates) {
    CMapTables t;
    CTexMapping flat = Mapping(0);
    flat.sScale = 0;  // divides by zero
    t.mappings = {flat};
    t.vertices = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    t.faces = {{0, 0, {0, 1, 2}}, {0, 0, {3, 4, 5}}, {0, 0, {0, 3}}};  // point, line, two vertices
    t.leaves = {MakeLeafRecord(0, 3)};
    t.nodes = {MakeNodeRecord(Plane(1, 0, 0, 0), LeafReference(0), 0)};
    CMapContents map = Read(t);
    BuildWorld(app.rootNode, map, nullptr, nullptr);
    CBspLeaf* leaf = LeafAt(app.rootNode.front.get());
    ASSERT_NE(leaf, nullptr);
    for (int f = 0; f < leaf->faceCount; ++f) {
        for (int j = 0; j < leaf->faces[f].vertexCount; ++j) {
            const CLVertex& v = leaf->faces[f].vertices[j];
            EXPECT_TRUE(std::isfinite(v.tu1) && std::isfinite(v.tv1) && std::isfinite(v.tu2) &&
                        std::isfinite(v.tv2))
                << "face " << f << " vertex " << j;
        }
    }
}

TEST_F(WorldTreeTest, ContainsPointWidensEveryPlaneByTheBand) {
    // One plane at x = 0 with only a back child: the front side is solid.
    CMapTables t;
    t.leaves = {MakeLeafRecord(0, 0)};
    t.nodes = {MakeNodeRecord(Plane(1, 0, 0, 0), 0, LeafReference(0))};
    CMapContents map = Read(t);

    CVector origin(0, 0, 0);
    EXPECT_FALSE(app.rootNode.ContainsPoint(&origin)) << "an empty root is solid everywhere";

    BuildWorld(app.rootNode, map, nullptr, nullptr);
    struct Case {
        float x;
        bool open;
    };
    for (Case c : {Case{-5, true}, Case{-0.3f, true}, Case{0, true}, Case{0.1f, true},
                   Case{0.2f, true}, Case{0.3f, false}, Case{5, false}}) {
        CVector p(c.x, 0, 0);
        EXPECT_EQ(app.rootNode.ContainsPoint(&p), c.open) << "x = " << c.x;
    }
}

TEST_F(WorldTreeTest, DrawFromPointDrawsTheLeafThenWhatItSees) {
    CMapContents map = Read(ThreeLeaves());
    BuildWorld(app.rootNode, map, nullptr, nullptr);
    struct Case {
        CVector point;
        std::vector<int> faces;
    };
    const Case cases[] = {
        {{1, 0, 1}, {0, 1, 3, 4}}, {{1, 0, -1}, {2, 0, 1, 2}},  // its own bit set: drawn twice
        {{-1, 0, 0}, {3, 4}},      {{0, 0, 5}, {3, 4}},  // exactly on the plane: the back side
        {{1, 0, 0}, {2, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.z);
        EXPECT_TRUE(app.rootNode.DrawFromPoint(&app, &c.point));
        EXPECT_EQ(DrawnFaces(), c.faces);
    }
    // Every fan is drawn as the device's lit-vertex format.
    CVector inLeaf0(1, 0, 1);
    app.rootNode.DrawFromPoint(&app, &inLeaf0);
    EXPECT_EQ(device->Calls("draw"), std::vector<std::string>(4, "draw 6 0x2e2 3"));
    DrawnFaces();

    EXPECT_TRUE(app.rootNode.DrawAll(&app));
    EXPECT_EQ(DrawnFaces(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(WorldTreeTest, DrawingWithoutATreeOrFacesDrawsNothing) {
    CVector p(0, 0, 0);
    EXPECT_FALSE(app.rootNode.DrawFromPoint(&app, &p));
    EXPECT_TRUE(app.rootNode.DrawAll(&app));

    CMapTables t = ThreeLeaves();
    t.leaves[2] = MakeLeafRecord(0, 0);  // leaf 2 without faces
    CMapContents map = Read(t);
    BuildWorld(app.rootNode, map, nullptr, nullptr);
    CVector behind(-1, 0, 0);
    device->calls.clear();
    app.rootNode.DrawFromPoint(&app, &behind);
    EXPECT_TRUE(device->calls.empty());
}

TEST_F(WorldTreeTest, FacesOfFewerThanThreeVerticesAreNotDrawn) {
    CMapTables t;
    t.mappings = {Mapping(0)};
    t.vertices = {{0, 0, 0}, {10, 0, 0}, {10, 1, 0}, {11, 1, 0}};
    t.faces = {{0, 0, {0, 1}}, {0, 0, {1, 2, 3}}, {0, 0, {}}};
    t.leaves = {MakeLeafRecord(0, 3)};
    t.nodes = {MakeNodeRecord(Plane(1, 0, 0, 0), LeafReference(0), 0)};
    CMapContents map = Read(t);
    BuildWorld(app.rootNode, map, nullptr, nullptr);
    app.rootNode.DrawAll(&app);
    EXPECT_EQ(DrawnFaces(), std::vector<int>{1});
}

TEST_F(WorldTreeTest, DeepestAcceptedChainBuildsWalksAndClears) {
    // The tree's operations recurse once per level; the reader's depth limit
    // keeps that within the stack.
    CMapTables t;
    t.mappings = {Mapping(0)};
    AddFace(t, 0);
    t.leaves = {MakeLeafRecord(0, 1), MakeLeafRecord(0, 0)};
    for (int i = 0; i < MAP_MAX_TREE_DEPTH - 1; ++i)
        t.nodes.push_back(
            MakeNodeRecord(Plane(1, 0, 0, static_cast<float>(i)), NodeReference(i + 1), 0));
    t.nodes.push_back(MakeNodeRecord(Plane(1, 0, 0, 0), LeafReference(0), LeafReference(1)));
    CMapContents map = Read(t);
    BuildWorld(app.rootNode, map, nullptr, nullptr);
    CVector far(1e6f, 0, 0);
    EXPECT_TRUE(app.rootNode.ContainsPoint(&far));
    EXPECT_TRUE(app.rootNode.DrawFromPoint(&app, &far));
    EXPECT_EQ(DrawnFaces(), std::vector<int>{0});
    app.rootNode.DrawAll(&app);
    EXPECT_EQ(DrawnFaces(), std::vector<int>{0});
    app.rootNode.Clear();
    EXPECT_EQ(app.rootNode.front, nullptr);
}

TEST(TextureSizeIndex, KeepsTheFirstOccurrenceOfAName) {
    CTextureSizeIndex sizes;
    sizes.InsertOrFind("wall", 0, 64, 64);
    sizes.InsertOrFind("floor", 1, 32, 16);
    const TextureSizeNode* again = sizes.InsertOrFind("wall", 2, 8, 8);
    EXPECT_EQ(again->index, 0);
    EXPECT_EQ(again->width, 64);
    EXPECT_EQ(sizes.Size(), 2u);
    ASSERT_NE(sizes.FindByIndex(1), nullptr);
    EXPECT_STREQ(sizes.FindByIndex(1)->name, "floor");
    EXPECT_EQ(sizes.FindByIndex(2), nullptr);
    EXPECT_EQ(sizes.FindByIndex(-1), nullptr);
    EXPECT_EQ(sizes.FindByIndex(99), nullptr);
    // Names compare byte-wise: case matters.
    sizes.InsertOrFind("Wall", 3, 1, 1);
    EXPECT_EQ(sizes.FindByIndex(3)->width, 1);
}

}  // namespace
