#include <gtest/gtest.h>

#include <cmath>

#include "core/plane.h"
#include "core/triangle.h"

namespace {

TEST(Plane, ThroughThreePointsFollowsWinding) {
    CPlane plane(CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 1, 0));
    EXPECT_EQ(plane.normal, CVector(0, 0, 1));
    EXPECT_FLOAT_EQ(plane.d, 0);

    CPlane reversed(CVector(0, 1, 0), CVector(1, 0, 0), CVector(0, 0, 0));
    EXPECT_EQ(reversed.normal, CVector(0, 0, -1));

    CPlane set;
    CPlane copy = set.Set(CVector(0, 0, 5), CVector(0, 2, 5), CVector(2, 0, 5));
    EXPECT_EQ(set.normal, CVector(0, 0, -1));
    EXPECT_FLOAT_EQ(set.d, 5);
    EXPECT_FLOAT_EQ(copy.d, 5);
}

TEST(Plane, FromTriangleUsesCornerPositionsInOrder) {
    CVector n(1, 0, 0);
    CTriangle t(CVertex(CVector(0, 0, 3), n, 0, 0, 0, 0), CVertex(CVector(0, 1, 3), n, 0, 0, 0, 0),
                CVertex(CVector(1, 0, 3), n, 0, 0, 0, 0));
    CPlane plane(t);
    EXPECT_EQ(plane.normal, CVector(0, 0, -1));
    EXPECT_FLOAT_EQ(plane.Distance(CVector(7, 7, 3)), 0);
}

TEST(Plane, NormalIsNormalizedButDistanceIsNotRescaled) {
    CPlane plane(0, 0, 2, -4);
    EXPECT_EQ(plane.normal, CVector(0, 0, 1));
    EXPECT_FLOAT_EQ(plane.d, -4);

    // d comes from the normal as given, before normalizing.
    CPlane pointNormal(CVector(0, 0, 3), CVector(0, 0, 2));
    EXPECT_EQ(pointNormal.normal, CVector(0, 0, 1));
    EXPECT_FLOAT_EQ(pointNormal.d, -6);
}

TEST(Plane, NegationFacesTheOtherWay) {
    CPlane plane(0, 1, 0, -2);
    CPlane flipped = -plane;
    EXPECT_EQ(flipped.normal, CVector(0, -1, 0));
    EXPECT_FLOAT_EQ(flipped.d, 2);
    EXPECT_FLOAT_EQ(flipped.Distance(CVector(0, 5, 0)), -plane.Distance(CVector(0, 5, 0)));
}

TEST(Plane, SideTestsInBothOperandOrders) {
    const CPlane plane(0, 0, 1, 0);
    struct Case {
        float z;
        bool front, behind, on;
    };
    const Case cases[] = {
        {0.5f, true, false, false},     {-0.5f, false, true, false},
        {0.0f, false, false, true},     {0.001f, false, false, true},
        {-0.001f, false, false, true},  {0.0011f, true, false, false},
        {-0.0011f, false, true, false},
    };
    for (const Case& c : cases) {
        CVector p(3, -2, c.z);
        SCOPED_TRACE(c.z);
        EXPECT_EQ(IsInFront(plane, p), c.front);
        EXPECT_EQ(IsInFront(p, plane), c.front);
        EXPECT_EQ(IsBehind(plane, p), c.behind);
        EXPECT_EQ(IsBehind(p, plane), c.behind);
        EXPECT_EQ(IsOnPlane(plane, p), c.on);
        EXPECT_EQ(IsOnPlane(p, plane), c.on);
        EXPECT_EQ(IsOffPlane(plane, p), !c.on);
        EXPECT_EQ(IsOffPlane(p, plane), !c.on);
    }
}

TEST(Plane, IntersectFindsCrossingOfSegment) {
    CPlane plane(1, 0, 0, -2);  // x = 2
    CVector p = plane.Intersect(CVector(0, 0, 0), CVector(4, 8, -4));
    EXPECT_EQ(p, CVector(2, 4, -2));
    // The order of the ends does not matter.
    EXPECT_EQ(plane.Intersect(CVector(4, 8, -4), CVector(0, 0, 0)), p);
}

TEST(Plane, IntersectOfParallelLineIsNonFiniteWithoutError) {
    CPlane plane(1, 0, 0, -2);
    CVector p = plane.Intersect(CVector(0, 0, 0), CVector(0, 1, 0));
    EXPECT_FALSE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

}  // namespace
