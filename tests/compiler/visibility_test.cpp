#include <string>
#include <vector>

#include "compiler/visibility.h"
#include "core/error.h"
#include "tests/compiler/world_fixture.h"
#include "tests/support/map_text.h"

namespace {

// A point relative to the two rooms.
CVector At(float x, float y, float z) {
    return TWO_ROOMS_ORIGIN + CVector(x, y, z);
}
const CVector IN_ROOM_A = At(64, 64, 64);
const CVector IN_ROOM_B = At(224, 64, 64);

class TwoRoomTest : public CWorldTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoRoomTest, FloodGoesThroughTheDoorwayAndStaysInside) {
    ASSERT_TRUE(Compile(WorldMap(TwoRoomBrushes()), IN_ROOM_A, GetParam()));
    EXPECT_GT(portalCount, 0);
    EXPECT_TRUE(ReachedAt(IN_ROOM_A));
    EXPECT_TRUE(ReachedAt(IN_ROOM_B));
    EXPECT_TRUE(ReachedAt(At(144, 40, 64))) << "inside the doorway";
    const CVector outside[] = {At(-100, 64, 64), At(400, 64, 64), At(64, 200, 64),
                               At(64, -50, 64),  At(64, 64, -60), At(224, 64, 200)};
    for (const CVector& point : outside)
        EXPECT_FALSE(ReachedAt(point)) << point.x << " " << point.y << " " << point.z;
    // Every reached leaf with portals is joined to a reached leaf.
    CBuildNode* roomA = LeafAt(IN_ROOM_A);
    ASSERT_TRUE(roomA);
    EXPECT_GT(roomA->PortalCount(), 0);
    for (const CPortal* portal : roomA->portals) {
        if (!portal || portal->skip) continue;
        EXPECT_TRUE(portal->leafA == roomA || portal->leafB == roomA);
        EXPECT_EQ(portal->leafCount, 2);
    }
}

TEST_P(TwoRoomTest, SegmentsThroughTheDoorwayAreClearAndThroughTheWallAreNot) {
    ASSERT_TRUE(Compile(WorldMap(TwoRoomBrushes()), IN_ROOM_A, GetParam()));
    const CBuildNode* root = tree.get();
    EXPECT_TRUE(IsSegmentClear(root, IN_ROOM_A, IN_ROOM_B));
    EXPECT_TRUE(IsSegmentClear(root, IN_ROOM_B, IN_ROOM_A));
    EXPECT_TRUE(IsSegmentClear(root, At(10, 10, 10), At(120, 120, 120)));
    EXPECT_FALSE(IsSegmentClear(root, At(64, 64, 20), At(224, 64, 20)));
    EXPECT_FALSE(IsSegmentClear(root, At(64, 110, 64), At(224, 110, 64))) << "lintel";
    EXPECT_FALSE(IsSegmentClear(root, IN_ROOM_A, At(-100, 64, 64))) << "out of the map";
}

TEST_P(TwoRoomTest, WithoutDoorwayTheOtherRoomStaysDark) {
    ASSERT_TRUE(Compile(WorldMap(TwoRoomBrushes(false)), IN_ROOM_A, GetParam()));
    EXPECT_TRUE(ReachedAt(IN_ROOM_A));
    EXPECT_FALSE(ReachedAt(IN_ROOM_B));
    EXPECT_FALSE(IsSegmentClear(tree.get(), IN_ROOM_A, IN_ROOM_B));
}

INSTANTIATE_TEST_SUITE_P(Builders, TwoRoomTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Scoring" : "List"; });

// A leaf with the given faces (each a triangle) under no parent.
std::unique_ptr<CBuildNode> Leaf(int32_t faces) {
    auto leaf = std::make_unique<CBuildNode>();
    leaf->faces.resize(faces);
    for (CFace& face : leaf->faces) {
        face.vertexCount = 3;
        face.vertices.reset(new CLVertex[3]);
    }
    leaf->faceCount = faces;
    return leaf;
}

class FloodTest : public CDriveTest {};

TEST_F(FloodTest, LogsOneRecordPerLeafAndFollowsOpenPortalsOnly) {
    auto a = Leaf(3), b = Leaf(1), c = Leaf(2);
    CPortal ab, bc;
    ab.leafA = a.get();
    ab.leafB = b.get();
    ab.leafCount = 2;
    bc.leafA = b.get();
    bc.leafB = c.get();
    bc.leafCount = 2;
    bc.skip = 1;
    a->portals = {&ab};
    b->portals = {&ab, &bc};
    c->portals = {&bc};

    SetVisibility(a.get(), CVector(0, 0, 0));
    EXPECT_TRUE(a->reached);
    EXPECT_TRUE(b->reached);
    EXPECT_FALSE(c->reached) << "joined only by a skipped portal";
    EXPECT_EQ(ReadDriveFile("vis.txt"),
              "Node:\n\tFaces:3\n\tPortals:1\n"
              "Node:\n\tFaces:1\n\tPortals:2\n");

    // A second flood from a marked leaf writes nothing.
    Flood(a.get());
    Flood(nullptr);
    EXPECT_EQ(ReadDriveFile("vis.txt"),
              "Node:\n\tFaces:3\n\tPortals:1\n"
              "Node:\n\tFaces:1\n\tPortals:2\n");
    // SetVisibility empties the log first.
    SetVisibility(a.get(), CVector(0, 0, 0));
    EXPECT_EQ(ReadDriveFile("vis.txt"), "");
}

TEST_F(FloodTest, LongChainsOfLeavesFlood) {
    std::vector<std::unique_ptr<CBuildNode>> leaves;
    std::vector<CPortal> links(20000);
    for (size_t i = 0; i <= links.size(); ++i) leaves.push_back(Leaf(1));
    for (size_t i = 0; i < links.size(); ++i) {
        links[i].leafA = leaves[i].get();
        links[i].leafB = leaves[i + 1].get();
        links[i].leafCount = 2;
        leaves[i]->portals.push_back(&links[i]);
        leaves[i + 1]->portals.push_back(&links[i]);
    }
    Flood(leaves[0].get());
    EXPECT_TRUE(leaves.back()->reached);
}

TEST_F(FloodTest, EmptyTreeHasNoStart) {
    try {
        SetVisibility(nullptr, CVector(0, 0, 0));
        FAIL();
    } catch (const CError& error) {
        EXPECT_STREQ(error.GetMessage(), "Start location is not in the tree.");
    }
}

TEST_F(FloodTest, StartInAChildlessNodeMarksOnlyIt) {
    auto root = std::make_unique<CBuildNode>();
    root->plane = CPlane(1, 0, 0, 0);
    root->front = Leaf(1);
    root->front->parent = root.get();
    SetVisibility(root.get(), CVector(-5, 0, 0));
    EXPECT_TRUE(root->reached);
    EXPECT_FALSE(root->front->reached);
    EXPECT_EQ(ReadDriveFile("vis.txt"), "Node:\n\tFaces:0\n\tPortals:0\n");
}

TEST(SegmentTest, BandDecidesWhichSidesAreAsked) {
    // x = 0 splits a reached leaf in front from an unreached one behind.
    auto root = std::make_unique<CBuildNode>();
    root->plane = CPlane(1, 0, 0, 0);
    root->front = Leaf(1);
    root->front->reached = 1;
    root->back = Leaf(1);
    struct {
        CVector a, b;
        bool clear;
    } cases[] = {
        {CVector(5, 0, 0), CVector(9, 0, 0), true},
        {CVector(-5, 0, 0), CVector(-9, 0, 0), false},
        {CVector(5, 0, 0), CVector(-0.19f, 0, 0), true},   // ends on the plane
        {CVector(5, 0, 0), CVector(-0.2f, 0, 0), false},   // crosses into the back
        {CVector(-5, 0, 0), CVector(0.19f, 0, 0), false},  // on the plane: the back's side
        {CVector(-5, 0, 0), CVector(0.2f, 0, 0), false},   // crosses: back part is solid
        {CVector(0, 1, 0), CVector(0.1f, 9, 0), true},     // in the plane: either side will do
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSegmentClear(root.get(), c.a, c.b), c.clear) << c.a.x << " " << c.b.x;
    root->back->reached = 1;
    EXPECT_TRUE(IsSegmentClear(root.get(), CVector(-5, 0, 0), CVector(5, 0, 0)));
    root->front.reset();
    EXPECT_FALSE(IsSegmentClear(root.get(), CVector(-5, 0, 0), CVector(5, 0, 0)))
        << "null child is solid";
}

TEST(PruneTest, FreesUnreachedLeafChildrenOnly) {
    auto root = std::make_unique<CBuildNode>();
    root->front = Leaf(1);
    root->back = Leaf(1);
    root->back->reached = 1;
    PruneUnreached(root.get());
    EXPECT_FALSE(root->front);
    EXPECT_TRUE(root->back);
}

TEST(CollectTest, GathersFacesOfReachedLeavesFrontFirst) {
    CFaceSet source;
    for (int i = 0; i < 3; ++i) {
        source.faces.emplace_back();
        source.planes.push_back(CPlane(0, 1, 0, static_cast<float>(-i)));
        source.ids.push_back(i);
        ++source.count;
    }
    auto root = std::make_unique<CBuildNode>();
    root->front = Leaf(1);
    root->front->ids = {2};
    root->front->reached = 1;
    root->back = Leaf(2);
    root->back->ids = {0, 1};
    root->back->reached = 1;
    std::unique_ptr<CFaceSet> out;
    ASSERT_TRUE(CollectReachedFaces(root.get(), source, out));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ids, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_FLOAT_EQ(out->planes[0].d, -2);
    root->front->reached = 0;
    root->back->reached = 0;
    EXPECT_FALSE(CollectReachedFaces(root.get(), source, out));
    EXPECT_FALSE(out);
}

}  // namespace
