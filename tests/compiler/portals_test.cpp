#include <gtest/gtest.h>

#include <vector>

#include "compiler/facegeom.h"
#include "compiler/portals.h"
#include "core/colour.h"
#include "core/error.h"
#include "tests/compiler/portal_steps.h"
#include "tests/support/faces.h"

namespace {

CFace SquareAtX(float at, float half, float z = 0) {
    return MakeFace({CVector(at, -half, z - half), CVector(at, half, z - half),
                     CVector(at, half, z + half), CVector(at, -half, z + half)});
}

std::unique_ptr<CBuildNode> LeafWith(CFace face, const CPlane& plane, CBuildNode* parent) {
    auto leaf = std::make_unique<CBuildNode>(parent);
    leaf->plane = plane;
    leaf->faces.push_back(std::move(face));
    leaf->faceCount = 1;
    return leaf;
}

// x = 0 between two leaves, each holding a wall parallel to it 10 units away.
std::unique_ptr<CBuildNode> TwoLeafTree() {
    auto root = std::make_unique<CBuildNode>();
    root->plane = CPlane(1, 0, 0, 0);
    root->back = LeafWith(SquareAtX(-10, 64), CPlane(1, 0, 0, 10), root.get());
    root->front = LeafWith(SquareAtX(10, 64), CPlane(-1, 0, 0, 10), root.get());
    return root;
}

TEST(PortalTest, EachPlaneGivesAPortalInBothOrientations) {
    auto root = TwoLeafTree();
    CPlane planes[] = {CPlane(1, 0, 0, 0)};
    std::vector<CPortal> portals;
    ASSERT_EQ(CreatePortals(planes, 1, root.get(), portals), 2);
    // The later orientation (the plane as given) comes first.
    EXPECT_EQ(portals[0].plane.normal, CVector(1, 0, 0));
    EXPECT_EQ(portals[1].plane.normal, CVector(-1, 0, 0));
    const uint32_t translucent = MakeColour(1, 1, 1, 0.15f);
    for (const CPortal& portal : portals) {
        EXPECT_EQ(portal.leafCount, 2);
        EXPECT_EQ(portal.leafA, root->back.get()) << "back is pushed first";
        EXPECT_EQ(portal.leafB, root->front.get());
        EXPECT_FALSE(portal.skip);
        ASSERT_EQ(portal.polygon.vertexCount, 4);
        EXPECT_EQ(portal.polygon.vertices[0].diffuse, translucent);
        EXPECT_TRUE(IsFaceOnPlane(planes[0], portal.polygon));
    }
    // The duplicate test compares normals, so both orientations are linked.
    EXPECT_EQ(root->back->PortalCount(), 2);
    EXPECT_EQ(root->front->PortalCount(), 2);

    FreePortals(portals, 2);
    EXPECT_TRUE(portals.empty());
    for (const CPortal* entry : root->back->portals) EXPECT_EQ(entry, nullptr);
}

TEST(PortalTest, CutByTreeFollowsDeepTrees) {
    // A chain of 100,000 nodes whose planes all lie above the square: it
    // passes down the back children to the end.
    auto root = std::make_unique<CBuildNode>();
    CBuildNode* node = root.get();
    for (int i = 0; i < 100000; ++i) {
        node->plane = CPlane(0, 1, 0, -(10000.0f + i));
        node->back = std::make_unique<CBuildNode>(node);
        node = node->back.get();
    }
    node->plane = CPlane(0, 0, 1, 0);  // the last one cuts it in two
    std::vector<CFace> faces(1);
    CPlane wall(1, 0, 0, 0);
    ASSERT_TRUE(MakeBaseWinding(100, wall, faces[0]));
    EXPECT_EQ(CutByTree(faces, 1, root.get()), 2);
    ASSERT_EQ(faces.size(), 2u);
    for (const CVector& p : Positions(faces[0])) EXPECT_GE(p.z, -0.2f) << "front piece first";
    for (const CVector& p : Positions(faces[1])) EXPECT_LE(p.z, 0.2f);
}

TEST(PortalTest, CutPiecesKeepTheirFaceTagsAndUntouchedFacesPassThrough) {
    // z = 0 with only a front child: a face above it comes through whole, a
    // face across it is split and only its front half survives the empty
    // back side as a piece, a face without vertices is dropped by the split.
    auto root = std::make_unique<CBuildNode>();
    root->plane = CPlane(0, 0, 1, 0);
    std::vector<CFace> faces;
    faces.push_back(SquareAtX(0, 4, 10));  // wholly in front
    faces.push_back(SquareAtX(5, 4, 0));   // across z = 0
    faces.emplace_back();                  // no vertices
    faces[1].textureIndex = 7;
    faces[1].mappingIndex = 3;
    faces[1].facePlane = std::make_unique<CPlane>(1, 0, 0, -5);
    const CLVertex* wholeVertices = faces[0].vertices.get();
    ASSERT_EQ(CutByTree(faces, 3, root.get()), 3);
    // Front pieces in order, then the back pieces.
    EXPECT_EQ(faces[0].vertices.get(), wholeVertices) << "moved, not copied";
    for (const CVector& p : Positions(faces[1])) EXPECT_GE(p.z, -0.2f);
    for (const CVector& p : Positions(faces[2])) EXPECT_LE(p.z, 0.2f);
    for (int i : {1, 2}) {
        EXPECT_EQ(faces[i].vertexCount, 4);
        EXPECT_EQ(faces[i].textureIndex, 7);
        EXPECT_EQ(faces[i].mappingIndex, 3);
        ASSERT_TRUE(faces[i].facePlane);
        EXPECT_EQ(faces[i].facePlane->normal, CVector(1, 0, 0));
    }
}

TEST(PortalTest, PieceReachingOneLeafIsDropped) {
    auto root = TwoLeafTree();
    root->front.reset();  // solid in front
    CPlane planes[] = {CPlane(1, 0, 0, 0)};
    std::vector<CPortal> portals;
    EXPECT_EQ(BuildPortals(planes, 1, root.get(), portals), 0);
    EXPECT_TRUE(portals.empty());
}

TEST(PortalTest, TreeCutsTheSquareIntoPieces) {
    // Behind x = 0 the space is split again by z = 0: the square on x = 0 is
    // cut in two, each half reaching the front leaf and one back leaf.
    auto root = std::make_unique<CBuildNode>();
    root->plane = CPlane(1, 0, 0, 0);
    root->front = LeafWith(SquareAtX(10, 64), CPlane(-1, 0, 0, 10), root.get());
    root->back = std::make_unique<CBuildNode>(root.get());
    CBuildNode* split = root->back.get();
    split->plane = CPlane(0, 0, 1, 0);
    split->front = LeafWith(SquareAtX(-10, 4, 20), CPlane(1, 0, 0, 10), split);
    split->back = LeafWith(SquareAtX(-12, 4, -20), CPlane(1, 0, 0, 12), split);
    CPlane planes[] = {CPlane(1, 0, 0, 0), CPlane(0, 0, 1, 0)};
    std::vector<CPortal> portals;
    int32_t count = CreatePortals(planes, 2, root.get(), portals);
    int32_t onX = 0;
    for (int32_t i = 0; i < count; ++i) {
        const CPortal& portal = portals[i];
        if (!IsFaceOnPlane(planes[0], portal.polygon)) continue;
        ++onX;
        EXPECT_EQ(portal.leafB, root->front.get());
        EXPECT_TRUE(portal.leafA == split->front.get() || portal.leafA == split->back.get());
        float side = portal.leafA == split->front.get() ? 1.0f : -1.0f;
        for (const CVector& p : Positions(portal.polygon)) EXPECT_GE(p.z * side, -0.2f);
    }
    EXPECT_EQ(onX, 4) << "two halves, each in both orientations";
    // The two back leaves meet on z = 0 as well, in three pieces cut by the
    // planes of the two leaves (x = -10 and x = -12).
    EXPECT_EQ(count, 10);
    // Clipping to the leaves' regions keeps each half on its leaf's side.
    ClipPortalsToLeaves(portals, count);
    for (int32_t i = 0; i < count; ++i) {
        const CPortal& portal = portals[i];
        if (portal.skip) {
            EXPECT_EQ(portal.polygon.vertexCount, 0) << "duplicates are not rebuilt";
            continue;
        }
        ASSERT_GT(portal.polygon.vertexCount, 2);
        if (!IsFaceOnPlane(planes[0], portal.polygon)) continue;
        float side = portal.leafA == split->front.get() ? 1.0f : -1.0f;
        for (const CVector& p : Positions(portal.polygon)) EXPECT_GE(p.z * side, -0.2f);
    }
    FreePortals(portals, count);
}

// A wedge between x = 0 and a plane tilted off it, cut across by y = -100
// and y = -140: on z = 0 it leaves a sliver thinner than the band, which
// the portal walk finds on both planes of the wedge although the cut split
// it by them. BuildPortals (with its shortcuts for pieces that reach one
// leaf) must give what its per-plane steps give.
TEST(PortalTest, PortalsMatchTheirPerPlaneStepsOnSliversInsideTheBand) {
    auto root = std::make_unique<CBuildNode>();
    root->plane = CPlane(1, 0, 0, 0);
    root->back = LeafWith(SquareAtX(-40, 2), CPlane(1, 0, 0, 40), root.get());
    root->front = std::make_unique<CBuildNode>(root.get());
    CBuildNode* tilted = root->front.get();
    tilted->plane = CPlane(1, -0.002f, 0, -0.3f);
    tilted->front = LeafWith(SquareAtX(40, 2), CPlane(-1, 0, 0, 40), tilted);
    tilted->back = std::make_unique<CBuildNode>(tilted);
    CBuildNode* across = tilted->back.get();
    across->plane = CPlane(0, 1, 0, 100);
    across->front = LeafWith(SquareAtX(-41, 2), CPlane(1, 0, 0, 41), across);
    across->back = std::make_unique<CBuildNode>(across);
    CBuildNode* last = across->back.get();
    last->plane = CPlane(0, 1, 0, 140);
    last->front = LeafWith(SquareAtX(-42, 2), CPlane(1, 0, 0, 42), last);
    last->back = LeafWith(SquareAtX(-43, 2), CPlane(1, 0, 0, 43), last);

    std::vector<CPlane> planes = {CPlane(0, 0, 1, 0), CPlane(1, 0, 0, 0), CPlane(0, 1, 0, 100)};
    CPerPlaneSteps reference;
    MakePerPlaneSteps(planes.data(), static_cast<int32_t>(planes.size()), root.get(), reference);
    const std::vector<const CPortal*>& expected = reference.expected;
    ASSERT_FALSE(expected.empty());

    std::vector<CPortal> portals;
    int32_t count =
        BuildPortals(planes.data(), static_cast<int32_t>(planes.size()), root.get(), portals);
    EXPECT_TRUE(SamePortals(portals, count, expected));
}

TEST(PortalTest, FaceCoveringThePortalHidesIt) {
    auto root = TwoLeafTree();
    CPortal portal;
    CPlane plane(1, 0, 0, 0);
    ASSERT_TRUE(MakeBaseWinding(100, plane, portal.polygon));
    portal.Reset();
    // A wall on x = 0 in the front leaf, larger than the piece.
    root->front->faces.push_back(SquareAtX(0, 200));
    PushPortal(root.get(), portal);
    EXPECT_TRUE(portal.skip);
    EXPECT_EQ(portal.leafCount, 1);
    EXPECT_EQ(portal.leafA, root->back.get());

    // Pushing again records nothing new.
    PushPortal(root.get(), portal);
    EXPECT_EQ(portal.leafCount, 1);
}

TEST(PortalTest, FaceCoversPortalCases) {
    CPortal portal;
    CPlane plane(1, 0, 0, 0);
    MakeBaseWinding(10, plane, portal.polygon);
    struct {
        const char* name;
        CFace face;
        bool covers;
    } cases[] = {
        {"larger face on the plane", SquareAtX(0, 20), true},
        {"equal face within the band", SquareAtX(0.1f, 10.1f), true},
        {"smaller face", SquareAtX(0, 5), false},
        {"face off the plane", SquareAtX(1, 20), false},
        {"repeated corner", MakeFace({CVector(0, 0, 0), CVector(0, 0, 0), CVector(0, 9, 9)}),
         false},
        {"too few vertices", MakeFace({CVector(0, 0, 0), CVector(0, 1, 0)}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(FaceCoversPortal(portal, c.face), c.covers) << c.name;
}

TEST(PortalTest, LinkSkipsDuplicatesForALeaf) {
    auto a = std::make_unique<CBuildNode>(), b = std::make_unique<CBuildNode>();
    std::vector<CPortal> portals(3);
    for (CPortal& portal : portals) {
        portal.plane = CPlane(1, 0, 0, 0);
        portal.leafA = a.get();
        portal.leafB = b.get();
        portal.leafCount = 2;
    }
    portals[1].plane.d = 0.1f;  // the same plane within the band
    portals[2].plane.d = 5.0f;  // a different plane
    LinkPortals(portals, 3);
    EXPECT_EQ(a->portals, (std::vector<CPortal*>{&portals[0], &portals[2]}));
    EXPECT_EQ(b->portals, (std::vector<CPortal*>{&portals[0], &portals[2]}));
    EXPECT_FALSE(portals[0].skip);
    EXPECT_TRUE(portals[1].skip);
    EXPECT_FALSE(portals[2].skip);
}

TEST(PortalTest, LeafCentreAveragesAllVertices) {
    CBuildNode leaf;
    leaf.faces.push_back(MakeFace({CVector(0, 0, 0), CVector(6, 0, 0), CVector(0, 6, 0)}));
    leaf.faces.push_back(MakeFace({CVector(0, 0, 6), CVector(6, 0, 6), CVector(0, 6, 6)}));
    EXPECT_EQ(LeafCentre(&leaf), CVector(2, 2, 3));
    // No vertices at all: the origin rather than a division by zero.
    CBuildNode empty;
    empty.faces.emplace_back();
    EXPECT_EQ(LeafCentre(&empty), CVector(0, 0, 0));
    EXPECT_EQ(LeafCentre(nullptr), CVector(0, 0, 0));
}

TEST(PortalTest, MakePortals2CutsByEveryPlane) {
    CPlane floor(0, 1, 0, 0);
    CPlane planes[] = {CPlane(1, 0, 0, 0), CPlane(0, 0, 1, 0), CPlane(0, 1, 0, 0)};
    std::vector<CPortal> pieces;
    ASSERT_EQ(MakePortals2(floor, planes, 3, pieces), 4) << "the floor's own plane cuts nothing";
    float area = 0;
    for (const CPortal& piece : pieces) {
        EXPECT_EQ(piece.plane.normal, CVector(0, 1, 0));
        EXPECT_EQ(piece.leafCount, 0);
        ASSERT_EQ(piece.polygon.vertexCount, 4);
        CVector p0 = piece.polygon.vertices[0].Position();
        for (int i = 1; i + 1 < 4; ++i)
            area += Cross(piece.polygon.vertices[i].Position() - p0,
                          piece.polygon.vertices[i + 1].Position() - p0)
                        .Length() /
                    2;
    }
    EXPECT_NEAR(area, 4 * COMPILER_PORTAL_BASE_SIZE * COMPILER_PORTAL_BASE_SIZE,
                8 * COMPILER_PORTAL_BASE_SIZE);
}

}  // namespace
