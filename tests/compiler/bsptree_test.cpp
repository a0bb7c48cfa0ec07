#include <string>
#include <vector>

#include "compiler/bsptree.h"
#include "compiler/facegeom.h"
#include "core/error.h"
#include "tests/support/drive_test.h"
#include "tests/support/faces.h"
#include "tests/support/map_text.h"

namespace {

// A square of side 2 * half lying in the plane x = at.
CFace SquareAtX(float at, float half = 4) {
    return MakeFace({CVector(at, -half, -half), CVector(at, half, -half), CVector(at, half, half),
                     CVector(at, -half, half)});
}

void Add(CFaceSet& set, CFace face, const CPlane& plane) {
    set.faces.push_back(std::move(face));
    set.planes.push_back(plane);
    set.ids.push_back(set.count++);
}

// The inside of the cube 0..64: six sides facing inward, each in front of
// all the others.
CFaceSet InwardBox() {
    CFaceSet set;
    const float s = 64;
    Add(set, MakeFace({CVector(0, 0, 0), CVector(s, 0, 0), CVector(s, 0, s), CVector(0, 0, s)}),
        CPlane(0, 1, 0, 0));
    Add(set, MakeFace({CVector(0, s, 0), CVector(s, s, 0), CVector(s, s, s), CVector(0, s, s)}),
        CPlane(0, -1, 0, s));
    Add(set, MakeFace({CVector(0, 0, 0), CVector(0, s, 0), CVector(0, s, s), CVector(0, 0, s)}),
        CPlane(1, 0, 0, 0));
    Add(set, MakeFace({CVector(s, 0, 0), CVector(s, s, 0), CVector(s, s, s), CVector(s, 0, s)}),
        CPlane(-1, 0, 0, s));
    Add(set, MakeFace({CVector(0, 0, 0), CVector(s, 0, 0), CVector(s, s, 0), CVector(0, s, 0)}),
        CPlane(0, 0, 1, 0));
    Add(set, MakeFace({CVector(0, 0, s), CVector(s, 0, s), CVector(s, s, s), CVector(0, s, s)}),
        CPlane(0, 0, -1, s));
    return set;
}

// Faces in the planes x = positions[i], each facing +x.
CFaceSet FacesAlongX(const std::vector<float>& positions) {
    CFaceSet set;
    for (float x : positions) Add(set, SquareAtX(x), CPlane(1, 0, 0, -x));
    return set;
}

TEST(BspTreeTest, OneFaceIsOneLeaf) {
    CFaceSet set = FacesAlongX({5});
    ASSERT_TRUE(FillFacePlanes(&set));
    auto root = BuildTree(&set, nullptr);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->HasFaces());
    EXPECT_EQ(root->faceCount, 1);
    EXPECT_EQ(root->ids, std::vector<int32_t>{0});
    EXPECT_EQ(root->plane.normal, CVector(1, 0, 0));
    EXPECT_FLOAT_EQ(root->plane.d, -5);
    EXPECT_FALSE(set.faces[0].facePlane) << "the leaf takes the face's candidate";
    EXPECT_FALSE(root->front);
    EXPECT_FALSE(root->back);

    EXPECT_FALSE(BuildTree(nullptr, nullptr));
    CFaceSet empty;
    EXPECT_FALSE(BuildTree(&empty, nullptr));
}

TEST(BspTreeTest, ClosedBoxIsAChainOfSixNodes) {
    CFaceSet set = InwardBox();
    FillFacePlanes(&set);
    auto root = BuildTree(&set, nullptr);
    CBuildNode* node = root.get();
    for (int level = 0; level < 6; ++level) {
        ASSERT_TRUE(node);
        EXPECT_FALSE(node->HasFaces()) << level;
        EXPECT_FALSE(node->back) << level;
        // Equal scores everywhere: the first face still holding a candidate wins.
        EXPECT_EQ(node->plane.normal, set.planes[level].normal) << level;
        ASSERT_TRUE(node->front);
        EXPECT_EQ(node->front->parent, node);
        node = node->front.get();
    }
    ASSERT_TRUE(node->HasFaces());
    EXPECT_EQ(node->faceCount, 6);
    EXPECT_EQ(node->ids, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(TreeDepth(root.get()), 7);
    EXPECT_EQ(FindLeaf(root.get(), CVector(32, 32, 32)), node);
}

TEST(BspTreeTest, PickPlaneTriesOneCandidatePerSixteenFaces) {
    // Faces at x = 0, 1, 2, ...: the plane x = k puts k faces behind and the
    // rest in front, so the best candidate is the one nearest the middle.
    struct {
        int32_t faces;
        int32_t expected;
    } cases[] = {
        {4, 0},     // one candidate
        {40, 1},    // two candidates
        {48, 2},    // three
        {600, 31},  // 37 would be allowed; at most 32 are tried
        {1000, 31},
    };
    for (const auto& c : cases) {
        std::vector<float> positions;
        for (int32_t i = 0; i < c.faces; ++i) positions.push_back(static_cast<float>(i));
        CFaceSet set = FacesAlongX(positions);
        FillFacePlanes(&set);
        EXPECT_EQ(PickPlane(&set), c.expected) << c.faces << " faces";
    }
}

TEST(BspTreeTest, PickPlaneKeepsTheEarlierOfEqualScores) {
    // Of 40 faces, the first two candidates (x = 30 and x = 10) both leave 30
    // faces on one side and 10 on the other.
    std::vector<float> positions = {30, 10};
    for (int i = 0; i < 40; ++i)
        if (i != 30 && i != 10) positions.push_back(static_cast<float>(i));
    CFaceSet set = FacesAlongX(positions);
    FillFacePlanes(&set);
    EXPECT_EQ(PickPlane(&set), 0);
    // Without its candidate the first face is passed over.
    set.faces[0].facePlane.reset();
    EXPECT_EQ(PickPlane(&set), 1);

    // A repeated plane still takes its place in the quota of two: the good
    // plane of the third face is not tried.
    std::vector<float> repeated = {0, 0};
    for (int i = 1; i < 39; ++i) repeated.push_back(static_cast<float>(i));
    CFaceSet quota = FacesAlongX(repeated);
    FillFacePlanes(&quota);
    EXPECT_EQ(PickPlane(&quota), 0);
}

TEST(BspTreeTest, PickPlaneErrors) {
    try {
        PickPlane(nullptr);
        FAIL();
    } catch (const CError& error) {
        EXPECT_STREQ(error.GetMessage(), "PickPlane(): Null plane set partitioning faces.");
    }
    // Two faces back to back and no candidates: not a leaf, and nothing to
    // split with.
    CFaceSet set;
    Add(set, SquareAtX(0), CPlane(-1, 0, 0, 0));
    Add(set, SquareAtX(8), CPlane(1, 0, 0, -8));
    EXPECT_FALSE(IsConvexSet(&set, true));
    try {
        BuildTree(&set, nullptr);
        FAIL();
    } catch (const CError& error) {
        EXPECT_STREQ(error.GetMessage(), "PickPlane(): Could not find a splitting plane.");
    }
}

TEST(BspTreeTest, ConvexSetTest) {
    CFaceSet box = InwardBox();
    EXPECT_TRUE(IsConvexSet(&box, true));
    FillFacePlanes(&box);
    EXPECT_FALSE(IsConvexSet(&box, true)) << "candidates left";
    EXPECT_TRUE(IsConvexSet(&box, false));
    EXPECT_TRUE(IsConvexSet(nullptr, true));
    CFaceSet one = FacesAlongX({3});
    FillFacePlanes(&one);
    EXPECT_TRUE(IsConvexSet(&one, true));
    // A vertex 0.2 behind another face's plane is still in; 0.3 is not.
    for (auto [offset, convex] : {std::pair{0.2f, true}, std::pair{0.3f, false}}) {
        CFaceSet set;
        Add(set, SquareAtX(0), CPlane(1, 0, 0, 0));
        Add(set, MakeFace({CVector(-offset, 10, 0), CVector(5, 10, 0), CVector(5, 10, 5)}),
            CPlane(0, -1, 0, 10));
        EXPECT_EQ(IsConvexSet(&set, false), convex) << offset;
    }
}

TEST(BspTreeTest, PartitionSortsCoplanarFacesByTheirDistanceTerm) {
    struct {
        float height;
        bool toFront;
    } cases[] = {{5, false}, {0.05f, true}, {-0.09f, true}, {0.15f, false}};
    for (const auto& c : cases) {
        // A face in the splitting plane y = height, but facing down.
        CFaceSet set;
        Add(set,
            MakeFace({CVector(0, c.height, 0), CVector(0, c.height, 4), CVector(4, c.height, 0)}),
            CPlane(0, -1, 0, c.height));
        CFaceSet front, back;
        ASSERT_TRUE(PartitionFaces(Horizontal(c.height), set, front, back, false));
        EXPECT_EQ(front.count, c.toFront ? 1 : 0) << c.height;
        EXPECT_EQ(back.count, c.toFront ? 0 : 1) << c.height;
    }
}

TEST(BspTreeTest, PartitionSplitsAndCounts) {
    // A square straddling x = 0 is cut in two, each piece keeping the
    // source's plane and id; counting mode gives the same numbers.
    CFaceSet set;
    Add(set, MakeFace({CVector(-4, 0, 0), CVector(4, 0, 0), CVector(4, 0, 4), CVector(-4, 0, 4)}),
        CPlane(0, 1, 0, 0));
    Add(set, SquareAtX(10), CPlane(1, 0, 0, -10));
    CPlane splitter(1, 0, 0, 0);
    CFaceSet front, back, frontCount, backCount;
    ASSERT_TRUE(PartitionFaces(splitter, set, front, back, false));
    ASSERT_TRUE(PartitionFaces(splitter, set, frontCount, backCount, true));
    EXPECT_EQ(front.count, 2);
    EXPECT_EQ(back.count, 1);
    EXPECT_EQ(frontCount.count, front.count);
    EXPECT_EQ(backCount.count, back.count);
    EXPECT_TRUE(frontCount.faces.empty());
    EXPECT_EQ(back.ids, std::vector<int32_t>{0});
    EXPECT_EQ(back.planes[0].normal, CVector(0, 1, 0));
    for (const CVector& p : Positions(back.faces[0])) EXPECT_LE(p.x, 0);
    FreeFaceSet(front);
    EXPECT_EQ(front.count, 0);
    EXPECT_TRUE(front.faces.empty());
}

TEST(BspTreeTest, FindLeafUsesTheBand) {
    CFaceSet set = FacesAlongX({0, -10});
    FillFacePlanes(&set);
    auto root = BuildTree(&set, nullptr);
    ASSERT_TRUE(root);
    ASSERT_FALSE(root->HasFaces());
    ASSERT_EQ(root->plane.d, 0);
    EXPECT_EQ(FindLeaf(root.get(), CVector(-0.2f, 0, 0)), root->back.get());
    EXPECT_EQ(FindLeaf(root.get(), CVector(-0.19f, 0, 0)), root->front.get());
    EXPECT_EQ(FindLeaf(nullptr, CVector(0, 0, 0)), nullptr);
}

TEST(BspTreeTest, FreeTreeHandlesAnyDepth) {
    // A chain far deeper than recursion could follow.
    auto root = std::make_unique<CBuildNode>();
    CBuildNode* node = root.get();
    for (int i = 0; i < 200000; ++i) {
        node->back = std::make_unique<CBuildNode>(node);
        node = node->back.get();
    }
    EXPECT_EQ(TreeDepth(root.get()), 200001);
    int32_t visited = 0;
    auto count = [&visited](CBuildNode*, void*) { return ++visited, true; };
    WalkInOrder(root.get(), count, nullptr);
    WalkPreOrder(root.get(), count, nullptr);
    WalkPostOrder(root.get(), count, nullptr);
    EXPECT_EQ(visited, 3 * 200001);
    FreeTree(root);
    EXPECT_FALSE(root);
}

TEST(BspTreeTest, WalksVisitInTheirOrders) {
    auto root = std::make_unique<CBuildNode>();
    root->plane.d = 2;
    root->back = std::make_unique<CBuildNode>(root.get());
    root->back->plane.d = 1;
    root->front = std::make_unique<CBuildNode>(root.get());
    root->front->plane.d = 3;
    std::vector<float> order;
    auto record = [&order](CBuildNode* node, void*) {
        order.push_back(node->plane.d);
        return node->plane.d < 2.5f;
    };
    WalkInOrder(root.get(), record, nullptr);
    EXPECT_EQ(order, (std::vector<float>{1, 2, 3}));
    order.clear();
    WalkPreOrder(root.get(), record, nullptr);
    EXPECT_EQ(order, (std::vector<float>{2, 1, 3}));
    order.clear();
    WalkPostOrder(root.get(), record, nullptr);
    EXPECT_EQ(order, (std::vector<float>{1, 3, 2}));
    order.clear();
    WalkDescend(root.get(), record, nullptr);
    EXPECT_EQ(order, (std::vector<float>{2, 3}));
}

class ListTreeTest : public CDriveTest {};

TEST_F(ListTreeTest, CubeBrushGivesOneLeafPerSide) {
    std::string path =
        WriteDriveFile("cube.map", WorldMap(BoxBrush(CVector(0, 0, 0), CVector(64, 64, 64))));
    CFaceList list;
    ASSERT_TRUE(ParseMapFile(path.c_str(), list));
    auto root = BuildTreeFromList(&list);
    // Every side is in front of no other side's plane: each plane sends its
    // own face to a front leaf and the rest behind it.
    CBuildNode* node = root.get();
    for (int level = 0; level < 6; ++level) {
        ASSERT_TRUE(node);
        ASSERT_FALSE(node->HasFaces());
        ASSERT_TRUE(node->front);
        EXPECT_TRUE(node->front->HasFaces());
        EXPECT_EQ(node->front->faceCount, 1);
        EXPECT_TRUE(IsFaceOnPlane(node->plane, node->front->faces[0]));
        EXPECT_EQ(node->front->parent, node);
        node = node->back.get();
    }
    EXPECT_FALSE(node) << "the inside of the brush is solid";
    // A point inside the cube stops at the last node (no child there).
    CBuildNode* inside = FindLeaf(root.get(), CVector(32, 32, 32));
    ASSERT_TRUE(inside);
    EXPECT_FALSE(inside->HasFaces());
    EXPECT_FALSE(inside->back);
    // The list itself is left as it was.
    EXPECT_EQ(list.faceCount, 6);
    EXPECT_EQ(list.faceList->face.vertexCount, 4);

    CFaceList empty;
    EXPECT_FALSE(BuildTreeFromList(&empty));
}

TEST_F(ListTreeTest, ListWithoutPlanesGivesAChildlessNode) {
    CFaceList list;
    list.faceList = new CFaceListNode;
    list.faceList->face = SquareAtX(0);
    list.faceCount = 1;
    auto root = BuildTreeFromList(&list);
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->HasFaces());
    EXPECT_FALSE(root->front);
    EXPECT_FALSE(root->back);
}

}  // namespace
