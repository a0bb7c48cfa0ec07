#include <string>
#include <vector>

#include "compiler/pipeline.h"
#include "platform/testing.h"
#include "tests/compiler/world_fixture.h"
#include "tests/support/faces.h"
#include "tests/support/map_text.h"

namespace {

std::vector<CPlane> Unique(const std::vector<CPlane>& planes) {
    std::unique_ptr<CPlane[]> out;
    int32_t count = -1;
    MakeUniquePlaneSet(planes.data(), static_cast<int32_t>(planes.size()), out, count);
    std::vector<CPlane> result;
    for (int32_t i = 0; i < count; ++i) result.push_back(out[i]);
    return result;
}

CPlane Plane(float nx, float ny, float nz, float d) {
    return CPlane(nx, ny, nz, d);
}

TEST(UniquePlaneTest, MergesOnlyWithinTheMiddleBucket) {
    struct {
        const char* name;
        std::vector<CPlane> planes;
        std::vector<float> keptD;
    } cases[] = {
        {"box sides",
         {Plane(1, 0, 0, -8), Plane(-1, 0, 0, 0), Plane(0, 1, 0, -8), Plane(0, -1, 0, 0),
          Plane(0, 0, 1, -8), Plane(0, 0, -1, 0)},
         {-8, -8, -8, 0, 0, 0}},
        {"coplanar, same facing", {Plane(0, 1, 0, 4), Plane(0, 1, 0, 4)}, {4}},
        {"0.3 apart around a pivot of 10",
         {Plane(0, 1, 0, 10.3f), Plane(0, 1, 0, 10)},
         {10, 10.3f}},
        {"0.15 apart: the first stays", {Plane(0, 1, 0, 10.15f), Plane(0, 1, 0, 10)}, {10.15f}},
        {"opposite facing", {Plane(0, 1, 0, -5), Plane(0, -1, 0, 5)}, {-5, 5}},
        {"same d, different normals",
         {Plane(1, 0, 0, 3), Plane(0, 1, 0, 3), Plane(1, 0, 0, 3)},
         {3, 3}},
    };
    for (const auto& c : cases) {
        std::vector<CPlane> unique = Unique(c.planes);
        std::vector<float> d;
        for (const CPlane& plane : unique) d.push_back(plane.d);
        std::vector<float> sortedD = d;
        std::sort(sortedD.begin(), sortedD.end());
        EXPECT_EQ(sortedD, c.keptD) << c.name;
    }
}

TEST(UniquePlaneTest, OrdersBucketsByDistance) {
    std::vector<CPlane> planes;
    for (float d : {50.0f, -3.0f, 7.0f, 7.1f, 100.0f, -40.0f, 7.0f})
        planes.push_back(Plane(0, 0, 1, d));
    std::vector<CPlane> unique = Unique(planes);
    ASSERT_EQ(unique.size(), 5u);
    for (size_t i = 1; i < unique.size(); ++i) EXPECT_LT(unique[i - 1].d, unique[i].d);
    EXPECT_TRUE(Unique({}).empty());
    std::unique_ptr<CPlane[]> out;
    int32_t count = 5;
    MakeUniquePlaneSet(nullptr, 3, out, count);
    EXPECT_FALSE(out);
    EXPECT_EQ(count, 0);
}

// The inside of a box 0..64 set 100 units from the origin, facing inward.
void InwardBox(CFaceSet& set) {
    const CVector o(100, 100, 100);
    const float s = 64;
    struct {
        CVector a, b, c, d;
        CPlane plane;
    } sides[] = {
        {o, o + CVector(s, 0, 0), o + CVector(s, 0, s), o + CVector(0, 0, s),
         CPlane(0, 1, 0, -o.y)},
        {o + CVector(0, s, 0), o + CVector(s, s, 0), o + CVector(s, s, s), o + CVector(0, s, s),
         CPlane(0, -1, 0, o.y + s)},
        {o, o + CVector(0, s, 0), o + CVector(0, s, s), o + CVector(0, 0, s),
         CPlane(1, 0, 0, -o.x)},
        {o + CVector(s, 0, 0), o + CVector(s, s, 0), o + CVector(s, s, s), o + CVector(s, 0, s),
         CPlane(-1, 0, 0, o.x + s)},
        {o, o + CVector(s, 0, 0), o + CVector(s, s, 0), o + CVector(0, s, 0),
         CPlane(0, 0, 1, -o.z)},
        {o + CVector(0, 0, s), o + CVector(s, 0, s), o + CVector(s, s, s), o + CVector(0, s, s),
         CPlane(0, 0, -1, o.z + s)},
    };
    for (const auto& side : sides) {
        set.faces.push_back(MakeFace({side.a, side.b, side.c, side.d}));
        set.planes.push_back(side.plane);
        set.ids.push_back(set.count++);
    }
}

class PipelineTest : public CWorldTest {
protected:
    void SetUp() override {
        CWorldTest::SetUp();
        // Stage times read 0 so that the report can be compared whole.
        Platform::SetVirtualClock(true);
    }
    void TearDown() override {
        Platform::SetVirtualClock(false);
        CWorldTest::TearDown();
    }
};

TEST_F(PipelineTest, FaceSetReportsEveryStage) {
    InwardBox(set);
    FillFacePlanes(&set);
    ASSERT_TRUE(CompileFaceSet(&set, CVector(132, 132, 132), &portals, &portalCount, &tree, log));
    EXPECT_EQ(log.str(),
              "======= Creating tree. =======\n"
              "Tree created in 0 seconds.\n"
              "\n= Creating unique plane set. =\n"
              "Set created in 0 seconds.\n"
              "Original plane count:\t6\n"
              "Unique plane count:\t6\n"
              "\n===== Creating portals. ======\n"
              "Portals created in 0 seconds.\n"
              "\n==== Setting visibility. =====\n"
              "Visibility set in 0 seconds.\n");
    // The box is one leaf; no portal leads out of it.
    EXPECT_EQ(portalCount, 0);
    CBuildNode* leaf = FindLeaf(tree.get(), CVector(132, 132, 132));
    ASSERT_TRUE(leaf && leaf->HasFaces());
    EXPECT_TRUE(leaf->reached);
    EXPECT_EQ(ReadDriveFile("vis.txt"), "Node:\n\tFaces:6\n\tPortals:0\n");
}

TEST_F(PipelineTest, EmptyFaceSetStopsAfterTheFirstMessage) {
    EXPECT_FALSE(CompileFaceSet(&set, CVector(0, 0, 0), &portals, &portalCount, &tree, log));
    EXPECT_EQ(log.str(), "======= Creating tree. =======\n");
    EXPECT_FALSE(tree);
    CFaceList empty;
    EXPECT_FALSE(CompileFaceList(&empty, CVector(0, 0, 0), &portals, &portalCount, &tree, log));
}

TEST_F(PipelineTest, FaceListWithoutPlanesFloodsNothing) {
    list.faceList = new CFaceListNode;
    list.faceList->face = MakeFace({CVector(0, 0, 0), CVector(0, 1, 0), CVector(1, 0, 0)});
    list.faceCount = 1;
    EXPECT_FALSE(CompileFaceList(&list, CVector(0, 0, 0), &portals, &portalCount, &tree, log));
    EXPECT_EQ(log.str(),
              "======= Creating tree. =======\n"
              "Tree created in 0 seconds.\n"
              "\n===== Creating portals. ======\n"
              "Portals created in 0 seconds.\n"
              "\n==== Setting visibility. =====\n"
              "Visibility set in 0 seconds.\n");
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->reached);
    EXPECT_FALSE(DriveFileExists("vis.txt"));
}

TEST_F(PipelineTest, FaceListNumbersThePlaneIndex) {
    ASSERT_TRUE(Compile(WorldMap(TwoRoomBrushes()), TWO_ROOMS_ORIGIN + CVector(64, 64, 64)));
    // Every plane node got its number, 0 to count - 1, each once.
    std::vector<int32_t> numbers;
    std::vector<CPlaneNode*> stack{list.planeTree};
    while (!stack.empty()) {
        CPlaneNode* node = stack.back();
        stack.pop_back();
        if (!node) continue;
        numbers.push_back(node->index);
        stack.push_back(node->after);
        stack.push_back(node->before);
    }
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int32_t>(i));
    EXPECT_GT(portalCount, 0);
    EXPECT_NE(log.str().find("Visibility set in 0 seconds."), std::string::npos);
}

TEST_F(PipelineTest, PortalsWithoutTheirTreeKeepNoLeaves) {
    std::string path = WriteDriveFile("rooms.map", WorldMap(TwoRoomBrushes()));
    ASSERT_TRUE(ParseMapFile(path.c_str(), list));
    ASSERT_TRUE(CompileFaceList(&list, TWO_ROOMS_ORIGIN + CVector(64, 64, 64), &portals,
                                &portalCount, nullptr, log));
    ASSERT_GT(portalCount, 0);
    for (const CPortal& portal : portals) {
        EXPECT_EQ(portal.leafA, nullptr);
        EXPECT_EQ(portal.leafB, nullptr);
    }
}

}  // namespace
