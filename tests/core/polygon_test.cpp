#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/plane.h"
#include "core/polygon.h"
#include "core/triangle.h"

namespace {

std::vector<CVector> Points(const CPolygon& polygon) {
    std::vector<CVector> points;
    for (int32_t i = 0; i < polygon.Count(); ++i) points.push_back(polygon[i]);
    return points;
}

CPolygon Make(std::initializer_list<CVector> points) {
    CPolygon polygon;
    for (const CVector& p : points) polygon.Add(p);
    return polygon;
}

void ExpectPoints(const CPolygon& polygon, const std::vector<CVector>& expected) {
    std::vector<CVector> actual = Points(polygon);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(actual[i], expected[i])
            << "vertex " << i << ": " << actual[i].x << "," << actual[i].y << "," << actual[i].z;
}

std::string IndexError(CPolygon& polygon, int32_t i) {
    try {
        polygon[i];
    } catch (const CError& error) {
        return error.GetMessage();
    }
    return "";
}

TEST(Polygon, IndexWritesExtendCountWithinCapacityAndRaiseOutside) {
    CPolygon polygon(4);
    polygon[0] = CVector(1, 0, 0);
    polygon[1] = CVector(2, 0, 0);
    ASSERT_EQ(polygon.Count(), 2);
    polygon[3] = CVector(4, 0, 0);
    EXPECT_EQ(polygon.Count(), 4);
    for (int32_t bad : {4, -1, 1000}) {
        EXPECT_EQ(IndexError(polygon, bad), "Polygon: [] operator out of bounds.") << bad;
    }
    EXPECT_EQ(polygon.Count(), 4);

    CPolygon empty;
    EXPECT_EQ(IndexError(empty, 0), "Polygon: [] operator out of bounds.");
    const CPolygon& constant = polygon;
    EXPECT_THROW(constant[4], CError);
}

TEST(Polygon, AddGrowsByFiveSlots) {
    CPolygon polygon;
    EXPECT_TRUE(polygon.IsFull());  // no storage yet
    polygon.Add(CVector(0, 0, 0));
    EXPECT_EQ(polygon.Capacity(), 5);
    for (int i = 1; i < 5; ++i) polygon.Add(CVector(float(i), 0, 0));
    EXPECT_EQ(polygon.Capacity(), 5);
    EXPECT_TRUE(polygon.IsFull());
    polygon.Add(CVector(5, 0, 0));
    EXPECT_EQ(polygon.Capacity(), 10);
    EXPECT_EQ(polygon.Count(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(polygon[i].x, float(i));
}

TEST(Polygon, ResizeKeepsLeadingVertices) {
    CPolygon polygon = Make({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    polygon.Resize(2);
    EXPECT_EQ(polygon.Capacity(), 2);
    ExpectPoints(polygon, {{1, 0, 0}, {2, 0, 0}});
    polygon.Resize(8);
    EXPECT_EQ(polygon.Capacity(), 8);
    EXPECT_EQ(polygon.Count(), 2);
    polygon.Resize(-3);  // taken as no room at all
    EXPECT_EQ(polygon.Capacity(), 0);
    EXPECT_EQ(polygon.Count(), 0);
    EXPECT_TRUE(polygon.IsFull());
}

TEST(Polygon, SetCountOnlyBelowCapacity) {
    CPolygon polygon(4);
    polygon.SetCount(4);
    EXPECT_EQ(polygon.Count(), 0);
    polygon.SetCount(3);
    EXPECT_EQ(polygon.Count(), 3);
    polygon.SetCount(-1);
    EXPECT_EQ(polygon.Count(), 3);
    EXPECT_TRUE(polygon.IsValid());
    polygon.SetCount(2);
    EXPECT_FALSE(polygon.IsValid());
}

TEST(Polygon, CopiesAreDeepAndClearFrees) {
    CPolygon original = Make({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    CPolygon copy = original;
    copy[0] = CVector(9, 9, 9);
    EXPECT_EQ(original[0], CVector(1, 0, 0));
    EXPECT_EQ(copy.Capacity(), original.Capacity());
    EXPECT_EQ(copy.Count(), 3);

    CPolygon assigned;
    assigned = original;
    assigned = assigned;  // self-assignment keeps the vertices
    ExpectPoints(assigned, Points(original));

    original.Clear();
    EXPECT_EQ(original.Capacity(), 0);
    EXPECT_EQ(original.Count(), 0);
    EXPECT_TRUE(original.IsFull());
    ExpectPoints(assigned, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
}

TEST(Polygon, FromTriangleTakesCornerPositions) {
    CVector n(0, 0, 1);
    CTriangle t(CVertex(CVector(1, 2, 3), n, 0, 0, 0, 0), CVertex(CVector(4, 5, 6), n, 0, 0, 0, 0),
                CVertex(CVector(7, 8, 9), n, 0, 0, 0, 0));
    CPolygon polygon(t);
    EXPECT_EQ(polygon.Capacity(), 3);
    ExpectPoints(polygon, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
}

// The plane x = 0 with the front at positive x.
const CPlane X_PLANE(1, 0, 0, 0);

TEST(PolygonClip, KeepsFrontPart) {
    struct Case {
        const char* name;
        CPolygon input;
        std::vector<CVector> expected;
    };
    const Case cases[] = {
        {"wholly in front",
         Make({{1, 0, 0}, {2, 0, 0}, {2, 1, 0}}),
         {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}}},
        {"wholly behind", Make({{-1, 0, 0}, {-2, 0, 0}, {-2, 1, 0}}), {}},
        {"square across the plane",
         Make({{-1, 0, 0}, {1, 0, 0}, {1, 2, 0}, {-1, 2, 0}}),
         {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}}},
        // Distance 0 counts as front, so a corner touching the plane comes out
        // as itself and as the crossings of both its edges.
        {"touching corner",
         Make({{0, 0, 0}, {-1, -1, 0}, {-1, 1, 0}}),
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"empty", CPolygon(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPolygon clipped = X_PLANE.Clip(c.input);
        ExpectPoints(clipped, c.expected);
    }
}

TEST(PolygonSplit, TriangleCutThroughTwoEdges) {
    // Distances 1, -1, -1.
    CPolygon triangle = Make({{1, 0, 0}, {-1, 0, 0}, {-1, 2, 0}});
    CPolygon front, back;
    X_PLANE.Split(triangle, front, back);
    CVector p01(0, 0, 0), p20(0, 1, 0);
    ExpectPoints(front, {{1, 0, 0}, p01, p20});
    ExpectPoints(back, {p01, {-1, 0, 0}, {-1, 2, 0}, p20});
}

TEST(PolygonSplit, ClearsOutputsAndHandlesOnPlaneVertices) {
    CPolygon front = Make({{7, 7, 7}}), back = Make({{8, 8, 8}});
    // A square cut through two opposite corners: each on-plane corner goes
    // with the side its next vertex lies on.
    CPolygon diamond = Make({{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}});
    X_PLANE.Split(diamond, front, back);
    ExpectPoints(front, {{0, -1, 0}, {1, 0, 0}});
    ExpectPoints(back, {{0, 1, 0}, {-1, 0, 0}});
}

TEST(PolygonSplit, OutputMayBeTheInput) {
    CPolygon polygon = Make({{1, 0, 0}, {-1, 0, 0}, {-1, 2, 0}});
    CPolygon back;
    X_PLANE.Split(polygon, polygon, back);
    ExpectPoints(polygon, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(back.Count(), 4);
}

TEST(Triangle, ArithmeticMovesPositionsOnly) {
    CTriangle t(CVertex(CVector(1, 2, 3), CVector(0, 0, 1), 5, 6, 7, 8), CVertex(), CVertex());
    struct Case {
        const char* name;
        CTriangle result;
        CVector corner0;
    };
    const Case cases[] = {
        {"t + v", t + CVector(1, 1, 1), {2, 3, 4}},
        {"v + t", CVector(1, 1, 1) + t, {2, 3, 4}},
        {"t * s", t * 2.0f, {2, 4, 6}},
        {"s * t", 2.0f * t, {2, 4, 6}},
        {"t / s", t / 2.0f, {0.5f, 1, 1.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CVertex& v = c.result[0];
        EXPECT_EQ(v.Position(), c.corner0);
        EXPECT_EQ(v.nz, 1);
        EXPECT_EQ(v.values[3], 8);
    }
}

TEST(Triangle, ReversedSwapsFirstTwoCornersAndIndicesAreChecked) {
    CTriangle t(CVertex(CVector(1, 0, 0), CVector(0, 0, 0), 0, 0, 0, 0),
                CVertex(CVector(0, 2, 0), CVector(0, 0, 0), 0, 0, 0, 0),
                CVertex(CVector(0, 0, 3), CVector(0, 0, 0), 0, 0, 0, 0));
    CTriangle r = Reversed(t);
    EXPECT_EQ(r[0].Position(), CVector(0, 2, 0));
    EXPECT_EQ(r[1].Position(), CVector(1, 0, 0));
    EXPECT_EQ(r[2].Position(), CVector(0, 0, 3));
    EXPECT_EQ(CPlane(r).normal, -CPlane(t).normal);

    CIndexTriangle indices(5, 6, 7);
    CIndexTriangle reversed = Reversed(indices);
    EXPECT_EQ(reversed[0], 6);
    EXPECT_EQ(reversed[1], 5);
    EXPECT_EQ(reversed[2], 7);
    EXPECT_EQ(CIndexTriangle()[2], 0);

    for (uint16_t bad : {uint16_t(3), uint16_t(65535)}) {
        try {
            indices[bad];
            ADD_FAILURE() << "index triangle accepted " << bad;
        } catch (int code) {
            EXPECT_EQ(code, 1024);
        }
        try {
            t[bad];
            ADD_FAILURE() << "triangle accepted " << bad;
        } catch (int code) {
            EXPECT_EQ(code, 1024);
        }
    }
}

}  // namespace
