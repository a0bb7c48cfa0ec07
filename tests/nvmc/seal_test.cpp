// Sealing: portals closed by several faces together or too narrow to pass,
// single-face leaves bounded by their face, and the flood through what stays
// open.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "compiler/bsptree.h"
#include "compiler/portals.h"
#include "compiler/seal.h"
#include "tests/nvmc/nvmc_fixture.h"
#include "tests/support/faces.h"

namespace {

// A rectangle [x0, x1] x [y0, y1] in the plane z = at, wound either way.
CFace Rect(float x0, float y0, float x1, float y1, float at = 0, bool reversed = false) {
    if (reversed) return MakeFace({{x0, y0, at}, {x0, y1, at}, {x1, y1, at}, {x1, y0, at}});
    return MakeFace({{x0, y0, at}, {x1, y0, at}, {x1, y1, at}, {x0, y1, at}});
}

struct CCoverCase {
    const char* what;
    CFace portal;
    std::vector<CFace> faces;
    bool covered;
};

TEST(NvmcSeal, FacesCoverAPortalTogetherUpToTheTolerance) {
    std::vector<CCoverCase> cases;
    auto add = [&](const char* what, CFace portal, std::vector<CFace> faces, bool covered) {
        cases.push_back({what, std::move(portal), std::move(faces), covered});
    };
    auto two = [](CFace a, CFace b) {
        std::vector<CFace> v;
        v.push_back(std::move(a));
        v.push_back(std::move(b));
        return v;
    };
    auto one = [](CFace a) {
        std::vector<CFace> v;
        v.push_back(std::move(a));
        return v;
    };
    add("one face over all of it", Rect(0, 0, 64, 64), one(Rect(-8, -8, 72, 72)), true);
    add("two halves that meet", Rect(0, 0, 64, 64), two(Rect(0, 0, 32, 64), Rect(32, 0, 64, 64)),
        true);
    add("two halves that overlap", Rect(0, 0, 64, 64),
        two(Rect(0, 0, 40, 64), Rect(24, 0, 64, 64, 0, true)), true);
    add("a crack of 0.1 between them", Rect(0, 0, 64, 64),
        two(Rect(0, 0, 31.95f, 64), Rect(32.05f, 0, 64, 64)), true);
    add("a gap of 1 between them", Rect(0, 0, 64, 64),
        two(Rect(0, 0, 31.5f, 64), Rect(32.5f, 0, 64, 64)), false);
    add("a hole of 4 in a corner", Rect(0, 0, 64, 64), two(Rect(0, 0, 64, 60), Rect(0, 60, 60, 64)),
        false);
    add("faces beside the plane", Rect(0, 0, 64, 64), one(Rect(0, 0, 64, 64, 5)), false);
    add("a face over half", Rect(0, 0, 64, 64), one(Rect(0, 0, 32, 64)), false);
    add("no face, a square", Rect(0, 0, 64, 64), {}, false);
    add("no face, a sliver 0.1 wide", Rect(0, 0, 64, 0.1f), {}, true);
    add("no face, a thin triangle", MakeFace({{0, 0, 0}, {16, 0.075f, 0}, {0, 0.15f, 0}}), {},
        true);
    add(
        "faces of a fan around the middle", Rect(-10, -10, 10, 10),
        [] {
            std::vector<CFace> fan;
            const CVector corners[] = {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}};
            for (int i = 0; i < 4; ++i)
                fan.push_back(MakeFace({{0, 0, 0}, corners[i], corners[(i + 1) % 4]}));
            return fan;
        }(),
        true);
    const CPlane plane(0, 0, 1, 0);
    for (const CCoverCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const CFace*> faces;
        for (const CFace& f : c.faces) faces.push_back(&f);
        EXPECT_EQ(FacesCoverPolygon(c.portal, plane, faces), c.covered);
        // Either way round the plane gives the same answer.
        EXPECT_EQ(FacesCoverPolygon(c.portal, -plane, faces), c.covered);
    }
}

TEST(NvmcSeal, DegeneratePortalsAreNotCovered) {
    CFace empty;
    std::vector<const CFace*> none;
    EXPECT_FALSE(FacesCoverPolygon(empty, CPlane(0, 0, 1, 0), none));
    CFace line = MakeFace({{0, 0, 0}, {10, 0, 0}});
    EXPECT_FALSE(FacesCoverPolygon(line, CPlane(0, 0, 1, 0), none));
    CFace square = Rect(0, 0, 8, 8);
    EXPECT_FALSE(FacesCoverPolygon(square, CPlane(0, 0, 0, 0), none));
}

// Two leaves joined by one portal on z = 0: the portal closes only when the
// solid faces of the two leaves on that plane cover it together. Face id 1
// is a liquid brush's, which covers nothing.
TEST(NvmcSeal, SealPortalsClosesWhatTheLeavesSolidFacesCoverTogether) {
    struct CCase {
        const char* what;
        float split;  // where the lower leaf's half starts
        int32_t upperId, lowerId;
        bool closed;
    };
    const CCase cases[] = {
        {"halves meet", 32, 0, 0, true},
        {"gap of 2", 34, 0, 0, false},
        {"one half a liquid's", 32, 0, 1, false},
        {"both halves a liquid's", 32, 1, 1, false},
    };
    const CPassableFaces passable = {0, 1};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CBuildNode above, below;
        above.faces.push_back(Rect(0, 0, 32, 64));
        above.ids = {c.upperId};
        below.faces.push_back(Rect(c.split, 0, 64, 64, 0, true));
        below.faces.push_back(Rect(0, 0, 64, 64, 30));  // off the plane
        below.ids = {c.lowerId, 0};
        std::vector<CPortal> portals(1);
        portals[0].plane = CPlane(0, 0, 1, 0);
        portals[0].polygon = Rect(0, 0, 64, 64);
        portals[0].leafA = &above;
        portals[0].leafB = &below;
        portals[0].leafCount = 2;
        CSealStats stats;
        EXPECT_EQ(SealPortals(portals, 1, 2, &stats, passable), c.closed ? 1 : 0);
        EXPECT_EQ(portals[0].skip, c.closed ? 1 : 0);
        EXPECT_EQ(stats.examined, c.upperId && c.lowerId ? 0 : 1);
        EXPECT_EQ(stats.narrow, 0);
    }
}

// A tree of one square face on the plane z = 0, face id 0.
std::unique_ptr<CBuildNode> SingleFaceTree() {
    CFaceSet set;
    set.faces.push_back(Rect(0, 0, 64, 64, 0));
    set.planes.push_back(CPlane(0, 0, 1, 0));
    set.ids.push_back(0);
    set.count = 1;
    FillFacePlanes(&set);
    std::unique_ptr<CBuildNode> tree = BuildTree(&set, nullptr);
    FreeFaceSet(set);
    return tree;
}

TEST(NvmcSeal, ASingleFaceLeafIsBoundedByItsFace) {
    std::unique_ptr<CBuildNode> tree = SingleFaceTree();
    ASSERT_TRUE(tree && tree->HasFaces());
    // The core leaves one face as a leaf that holds space on both sides.
    EXPECT_EQ(FindLeaf(tree.get(), CVector(8, 8, -10)), tree.get());

    ASSERT_EQ(BoundSingleFaceLeaves(tree), 1);
    ASSERT_FALSE(tree->HasFaces());
    EXPECT_EQ(tree->plane.normal, CVector(0, 0, 1));
    ASSERT_TRUE(tree->front && tree->front->HasFaces());
    EXPECT_FALSE(tree->back);
    EXPECT_EQ(tree->front->parent, tree.get());
    EXPECT_EQ(FindLeaf(tree.get(), CVector(8, 8, 10)), tree->front.get());
    // Behind the face is solid: the descent stops at the new node.
    EXPECT_EQ(FindLeaf(tree.get(), CVector(8, 8, -10)), tree.get());
    // Done once: the face's plane is used up.
    EXPECT_EQ(BoundSingleFaceLeaves(tree), 0);
}

// A liquid's surface alone in a leaf bounds nothing: space lies on both of
// its sides.
TEST(NvmcSeal, ASingleLiquidFaceLeafKeepsBothSides) {
    std::unique_ptr<CBuildNode> tree = SingleFaceTree();
    ASSERT_TRUE(tree && tree->HasFaces());
    EXPECT_EQ(BoundSingleFaceLeaves(tree, {1}), 0);
    ASSERT_TRUE(tree->HasFaces());
    EXPECT_EQ(FindLeaf(tree.get(), CVector(8, 8, -10)), tree.get());
    // A solid face (or one beyond the list) is bounded as before.
    EXPECT_EQ(BoundSingleFaceLeaves(tree, {}), 1);
}

TEST(NvmcSeal, FloodPassesOpenPortalsOnlyAndStartsAfresh) {
    // root splits at x = 0: a in front; behind, x = -10 splits b from c.
    auto root = std::make_unique<CBuildNode>();
    root->plane = CPlane(1, 0, 0, 0);
    root->front = std::make_unique<CBuildNode>(root.get());
    root->back = std::make_unique<CBuildNode>(root.get());
    CBuildNode* inner = root->back.get();
    inner->plane = CPlane(1, 0, 0, 10);
    inner->front = std::make_unique<CBuildNode>(inner);
    inner->back = std::make_unique<CBuildNode>(inner);
    CBuildNode* a = root->front.get();
    CBuildNode* b = inner->front.get();
    CBuildNode* c = inner->back.get();
    for (CBuildNode* leaf : {a, b, c}) leaf->faces.push_back(Rect(0, 0, 1, 1));
    std::vector<CPortal> portals(2);
    portals[0].leafA = a;
    portals[0].leafB = b;
    portals[1].leafA = b;
    portals[1].leafB = c;
    portals[1].skip = 1;
    for (CPortal& p : portals) {
        p.leafCount = 2;
        p.leafA->portals.push_back(&p);
        p.leafB->portals.push_back(&p);
    }
    c->reached = 1;  // left over from an earlier flood
    EXPECT_EQ(FloodOpenPortals(root.get(), {CVector(5, 0, 0)}), 2);
    EXPECT_TRUE(a->reached && b->reached);
    EXPECT_FALSE(c->reached);
    EXPECT_FALSE(root->reached);
    EXPECT_EQ(FloodOpenPortals(root.get(), {CVector(-20, 0, 0)}), 1);
    EXPECT_TRUE(c->reached);
    EXPECT_FALSE(a->reached);
    // Every seed floods: both sides at once, each counted once.
    EXPECT_EQ(
        FloodOpenPortals(root.get(), {CVector(5, 0, 0), CVector(-20, 0, 0), CVector(6, 0, 0)}), 3);
    EXPECT_EQ(FloodOpenPortals(nullptr, {CVector(0, 0, 0)}), 0);
    for (CBuildNode* leaf : {a, b, c}) leaf->portals.clear();
}

}  // namespace

namespace {

// Leaves over z = 0 whose other side is the plane z = top (none for 0): the
// portals and faces a leaf has are its corners.
TEST(NvmcSeal, SliverLeavesAreThinnerThanTheToleranceEverywhere) {
    struct CCase {
        const char* what;
        float top;
        bool sliver;
    };
    const CCase cases[] = {
        {"0.1 thick", 0.1f, true},
        {"10 thick", 10, false},
        {"faces on one plane, open above", 0, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = std::make_unique<CBuildNode>();
        root->plane = CPlane(0, 0, 1, 0);
        CBuildNode* leaf = nullptr;
        if (c.top > 0) {
            root->front = std::make_unique<CBuildNode>(root.get());
            CBuildNode* cap = root->front.get();
            cap->plane = CPlane(0, 0, -1, c.top);
            cap->front = std::make_unique<CBuildNode>(cap);
            leaf = cap->front.get();
            leaf->faces.push_back(Rect(0, 0, 64, 64, c.top, true));
        } else {
            root->front = std::make_unique<CBuildNode>(root.get());
            leaf = root->front.get();
        }
        leaf->faces.push_back(Rect(0, 0, 64, 64, 0));
        EXPECT_EQ(IsSliverLeaf(leaf), c.sliver);
    }
    EXPECT_FALSE(IsSliverLeaf(nullptr));
}

}  // namespace

namespace {

// A leaf whose faces all look into a brush is solid; one face that looks
// into open space keeps it open.
TEST(NvmcSeal, LeavesWhoseFacesAllLookIntoABrushAreClosed) {
    CConvexBrush block;  // the cube 0..64 (z up is y here: any axes do)
    for (int axis = 0; axis < 3; ++axis)
        for (float sign : {-1.0f, 1.0f}) {
            CVector n(axis == 0 ? sign : 0, axis == 1 ? sign : 0, axis == 2 ? sign : 0);
            block.planes.push_back(CPlane(n.x, n.y, n.z, sign > 0 ? -64.0f : 0.0f));
        }
    block.low = CVector(0, 0, 0);
    block.high = CVector(64, 64, 64);
    for (bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "faces inside the block" : "one face looks out");
        CBuildNode leaf, other;
        // A floor at z = 8 inside the block, seen from above.
        leaf.faces.push_back(Rect(8, 8, 56, 56, 8));
        leaf.faces.push_back(Rect(8, 8, 56, 56, inside ? 40 : 80, true));
        std::vector<CPortal> portals(1);
        portals[0].polygon = Rect(8, 8, 56, 56, 20);
        portals[0].leafA = &leaf;
        portals[0].leafB = &other;
        portals[0].leafCount = 2;
        leaf.portals.push_back(&portals[0]);
        std::vector<CBuildNode*> leaves{&leaf, &other};
        EXPECT_EQ(CloseHiddenLeaves(leaves, {block}, 2), inside ? 1 : 0);
        EXPECT_EQ(portals[0].skip, inside ? 1 : 0);
        leaf.portals.clear();
    }
}

// A closed room that only a teleporter leads to stays in the map: the flood
// also starts from the entities in it.
TEST(NvmcSeal, RoomsReachedOnlyByEntitiesAreKept) {
    CTempFolder scratch;
    std::vector<CTestBox> boxes = RoomBoxes(TEST_BASE, TEST_BASE, TEST_BASE, TEST_BASE + 256,
                                            TEST_BASE + 256, TEST_BASE + 128);
    std::vector<CTestBox> second = RoomBoxes(TEST_BASE + 512, TEST_BASE, TEST_BASE, TEST_BASE + 768,
                                             TEST_BASE + 256, TEST_BASE + 128);
    boxes.insert(boxes.end(), second.begin(), second.end());
    std::string start =
        EntityText({{"classname", "info_player_start"}, {"origin", "1128 1128 1048"}});
    std::string destination =
        EntityText({{"classname", "info_teleport_destination"}, {"origin", "1640 1128 1048"}});
    CCompiled alone = Compile(scratch, WorldText(boxes) + start);
    CCompiled both = Compile(scratch, WorldText(boxes) + start + destination);
    ASSERT_EQ(alone.code, 0) << alone.messages;
    ASSERT_EQ(both.code, 0) << both.messages;
    EXPECT_FALSE(alone.stats.leaked);
    EXPECT_FALSE(both.stats.leaked);
    EXPECT_GT(both.stats.leaves, alone.stats.leaves);
    EXPECT_GT(both.out.tables.faces.size(), alone.out.tables.faces.size());
}

}  // namespace

namespace {

CConvexBrush Box(float x0, float y0, float x1, float y1, float z0 = -60, float z1 = 60) {
    CConvexBrush brush;
    brush.planes = {CPlane(-1, 0, 0, x0), CPlane(1, 0, 0, -x1), CPlane(0, -1, 0, y0),
                    CPlane(0, 1, 0, -y1), CPlane(0, 0, -1, z0), CPlane(0, 0, 1, -z1)};
    brush.low = CVector(x0, y0, z0);
    brush.high = CVector(x1, y1, z1);
    return brush;
}

// Three leaves in a row along x, joined by portals at x = 0 and x = -10, in
// a duct |y| < 50, |z| < 50 of solid walls: a, then b, then last.
struct CDuct {
    std::unique_ptr<CBuildNode> root = std::make_unique<CBuildNode>();
    CBuildNode* a = nullptr;
    CBuildNode* b = nullptr;
    CBuildNode* last = nullptr;
    std::vector<CPortal> portals = std::vector<CPortal>(2);

    // planeShift moves each portal's own plane off the tree's split by that
    // much, as single-precision corners leave it on real maps.
    explicit CDuct(float planeShift = 0) {
        // Solid beyond y = 50, y = -50, z = 50 and z = -50; then x = 0 and
        // x = -10 split the duct.
        CBuildNode* node = root.get();
        for (const CPlane& wall : {CPlane(0, 1, 0, -50), CPlane(0, -1, 0, -50),
                                   CPlane(0, 0, 1, -50), CPlane(0, 0, -1, -50)}) {
            node->plane = wall;
            node->back = std::make_unique<CBuildNode>(node);
            node = node->back.get();
        }
        node->plane = CPlane(1, 0, 0, 0);
        node->front = std::make_unique<CBuildNode>(node);
        node->back = std::make_unique<CBuildNode>(node);
        CBuildNode* inner = node->back.get();
        inner->plane = CPlane(1, 0, 0, 10);
        inner->front = std::make_unique<CBuildNode>(inner);
        inner->back = std::make_unique<CBuildNode>(inner);
        a = node->front.get();
        b = inner->front.get();
        last = inner->back.get();
        for (CBuildNode* leaf : {a, b, last}) leaf->faces.push_back(Rect(0, 0, 1, 1));
        portals[0].polygon = MakeFace({{0, -50, -50}, {0, 50, -50}, {0, 50, 50}, {0, -50, 50}});
        portals[0].plane = CPlane(1, 0, 0, -planeShift);
        portals[0].leafA = a;
        portals[0].leafB = b;
        portals[1].polygon =
            MakeFace({{-10, -50, -50}, {-10, 50, -50}, {-10, 50, 50}, {-10, -50, 50}});
        portals[1].plane = CPlane(1, 0, 0, 10 - planeShift);
        portals[1].leafA = b;
        portals[1].leafB = last;
        for (CPortal& p : portals) {
            p.leafCount = 2;
            p.leafA->portals.push_back(&p);
            p.leafB->portals.push_back(&p);
        }
    }
};

// The way through the middle leaf is blocked by brushes that the tree left
// in it, or not.
TEST(NvmcSeal, TheFloodDoesNotCrossALeafThroughABrush) {
    struct CCase {
        const char* what;
        std::vector<CConvexBrush> brushes;
        bool reachesLast;
    };
    const CCase cases[] = {
        {"no brush", {}, true},
        {"a wall across the duct", {Box(-8, -60, -2, 60)}, false},
        // The line from portal to portal runs along the seam: no brush has
        // it inside.
        {"a wall of two brushes meeting on the line of travel",
         {Box(-8, -60, -2, 0), Box(-8, 0, -2, 60)},
         false},
        // Open space on either side of the wall, joined only along an edge.
        {"two brushes meeting at an edge", {Box(-8, -60, -5, 0), Box(-5, 0, -2, 60)}, false},
        {"a wall with a crack of 0.05", {Box(-8, -60, -2, -0.05f), Box(-8, 0, -2, 60)}, false},
        {"a wall with a gap of 1", {Box(-8, -60, -2, -0.5f), Box(-8, 0.5f, -2, 60)}, true},
        {"a wall with a hole off the line",
         {Box(-8, -60, -2, 20), Box(-8, 30, -2, 60), Box(-8, 20, -2, 30, -60, 10),
          Box(-8, 20, -2, 30, 20, 60)},
         true},
        {"a pillar beside the way", {Box(-8, 20, -2, 30)}, true},
        {"a wall the duct's floor only grazes", {Box(-8, -60, -2, 60, -80, -50)}, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CDuct duct;
        CBuildNode* a = duct.a;
        CBuildNode* b = duct.b;
        CBuildNode* last = duct.last;
        for (int threads : {1, 3}) {
            CFloodPaths via;
            EXPECT_EQ(
                FloodOpenPortals(duct.root.get(), {CVector(5, 0, 0)}, c.brushes, &via, threads),
                c.reachesLast ? 3 : 2);
            EXPECT_TRUE(b->reached);
            EXPECT_EQ(last->reached != 0, c.reachesLast);
            EXPECT_EQ(via.at(a), nullptr);
            EXPECT_EQ(via.at(b), &duct.portals[0]);
            if (c.reachesLast) {
                EXPECT_EQ(via.at(last), &duct.portals[1]);
            }
            // From the far end the flood comes back the same way or not at all.
            EXPECT_EQ(FloodOpenPortals(duct.root.get(), {CVector(-20, 0, 0)}, c.brushes, nullptr,
                                       threads) == 3,
                      c.reachesLast);
            EXPECT_EQ(a->reached != 0, c.reachesLast);
        }
        // A seed inside a brush marks its own leaf and floods nothing.
        std::vector<CConvexBrush> around = c.brushes;
        around.push_back(Box(2, -60, 8, 60));
        EXPECT_EQ(FloodOpenPortals(duct.root.get(), {CVector(5, 0, 0)}, around), 1);
        EXPECT_TRUE(a->reached);
        EXPECT_FALSE(b->reached);
    }
}

double Area(const std::vector<CVector>& winding) {
    CVector sum(0, 0, 0);
    for (size_t i = 0; i < winding.size(); ++i)
        sum += Cross(winding[i], winding[(i + 1) % winding.size()]);
    return 0.5 * sum.Length();
}

// Sight passes a portal only where it lies in open space on both sides: the
// open parts leave out what the brushes cover, each part once per pair of
// groups the flood reached.
TEST(NvmcSeal, OpenPartsOfPortalsLeaveOutTheBrushes) {
    struct CCase {
        const char* what;
        std::vector<CConvexBrush> brushes;
        double firstArea, secondArea;  // of the parts of each portal
        float secondLowY;              // no part of the second portal below
    };
    const CCase cases[] = {
        {"no brush", {}, 10000, 10000, -50},
        // Through the second portal's plane: half of it is in the brush.
        {"a brush across half of the far portal", {Box(-14, -60, -6, 0)}, 10000, 5000, 0},
        {"a wall in the middle leaf", {Box(-8, -60, -2, 60)}, 10000, 0, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CDuct duct;
        std::vector<COpenPortalPart> parts;
        FloodOpenPortals(duct.root.get(), {CVector(5, 0, 0)}, c.brushes, nullptr, 2, &parts);
        double area[2] = {0, 0};
        for (const COpenPortalPart& part : parts) {
            ASSERT_TRUE(part.portal == &duct.portals[0] || part.portal == &duct.portals[1]);
            const int which = part.portal == &duct.portals[0] ? 0 : 1;
            area[which] += Area(part.winding);
            if (which == 1) {
                for (const CVector& q : part.winding) EXPECT_GE(q.y, c.secondLowY - 0.2f);
            }
        }
        // Parts reach an eighth of a unit into the brushes: the rounding of
        // real brushes' planes.
        EXPECT_NEAR(area[0], c.firstArea, 15.0);
        EXPECT_NEAR(area[1], c.secondArea, 15.0);
    }
}

// A portal's corners can lie a little off the split they were cut on: the
// flood and the open parts pass it all the same.
TEST(NvmcSeal, PortalsSlightlyOffTheirSplitStayOpen) {
    for (float shift : {0.0f, 0.002f, -0.005f}) {
        SCOPED_TRACE(shift);
        CDuct duct(shift);
        std::vector<COpenPortalPart> parts;
        // A pillar makes every leaf be carved.
        EXPECT_EQ(FloodOpenPortals(duct.root.get(), {CVector(5, 0, 0)}, {Box(-8, 20, -2, 30)},
                                   nullptr, 1, &parts),
                  3);
        EXPECT_EQ(parts.size(), 2u);
    }
}

}  // namespace
