#include <gtest/gtest.h>

#include <cmath>

#include "core/vector.h"

namespace {

TEST(Vector, EqualityUsesAbsoluteTolerancePerComponent) {
    struct Case {
        CVector a, b;
        bool equal;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1.0009f, 2, 3}, true},     {{1, 2, 3}, {1.002f, 2, 3}, false},
        {{1, 2, 3}, {1, 2, 2.998f}, false},     {{1, 2, 3}, {1, 2.0005f, 2.9995f}, true},
        {{1000, 0, 0}, {1000.1f, 0, 0}, false},  // absolute, not relative
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.b.x << " " << c.b.y << " " << c.b.z;
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(Vector, Arithmetic) {
    CVector a(1, 2, 3), b(4, -5, 6);
    CVector r = a + b;
    EXPECT_FLOAT_EQ(r.y, -3);
    r = a - b;
    EXPECT_FLOAT_EQ(r.z, -3);
    r = 2.0f * a;
    EXPECT_FLOAT_EQ(r.z, 6);
    r = a / 2.0f;
    EXPECT_FLOAT_EQ(r.x, 0.5f);
    r = -a;
    EXPECT_FLOAT_EQ(r.y, -2);
    EXPECT_FLOAT_EQ(Dot(a, b), 4 - 10 + 18);
    r = Cross(CVector(1, 0, 0), CVector(0, 1, 0));
    EXPECT_EQ(r, CVector(0, 0, 1));
    r = Cross(a, b);
    EXPECT_FLOAT_EQ(Dot(r, a), 0);
    EXPECT_FLOAT_EQ(Dot(r, b), 0);

    CVector c = a;
    (c += b) *= 2.0f;  // compound operators chain on the same vector
    EXPECT_FLOAT_EQ(c.x, 10);
    (c -= b) /= 2.0f;
    EXPECT_FLOAT_EQ(c.x, 3);
}

TEST(Vector, NormalizeChangesInPlaceNormalizedDoesNot) {
    CVector a(3, 0, 4);
    CVector n = Normalized(a);
    EXPECT_FLOAT_EQ(a.x, 3);
    EXPECT_FLOAT_EQ(n.Length(), 1);
    CVector copy = a.Normalize();
    EXPECT_FLOAT_EQ(a.x, 0.6f);
    EXPECT_FLOAT_EQ(copy.z, 0.8f);
    EXPECT_FLOAT_EQ(CVector(1, 2, 2).LengthSquared(), 9);
}

TEST(Vector, ZeroVectorsGiveNonFiniteResultsWithoutError) {
    CVector zero(0, 0, 0);
    CVector n = Normalized(zero);
    EXPECT_FALSE(std::isfinite(n.x));
    CVector p = CVector(1, 2, 3).Project(zero);
    EXPECT_FALSE(std::isfinite(p.y));
}

TEST(Vector, ProjectKeepsComponentAlongAxis) {
    CVector p = CVector(3, 4, 5).Project(CVector(0, 2, 0));
    EXPECT_EQ(p, CVector(0, 4, 0));
}

TEST(Vector2, ArithmeticAndLength) {
    CVector2 a(3, 4), b(1, -1);
    EXPECT_FLOAT_EQ(a.Length(), 5);
    EXPECT_FLOAT_EQ(Dot(a, b), -1);
    CVector2 c = a;
    CVector2 returned = (c += b);
    c -= CVector2(10, 10);  // the returned value is a copy, not c itself
    EXPECT_FLOAT_EQ(returned.u, 4);
    EXPECT_FLOAT_EQ(c.u, -6);
    EXPECT_FLOAT_EQ((2.0f * a - -b / 1.0f).v, 7);
    EXPECT_FLOAT_EQ(Normalized(a).u, 0.6f);
}

TEST(VectorPair, ScalesAllSixAndSetsFromPointer) {
    CVectorPair pair(CVector(1, 2, 3), CVector(4, 5, 6));
    CVectorPair scaled = 2.0f * pair;
    EXPECT_FLOAT_EQ(scaled.first.x, 2);
    EXPECT_FLOAT_EQ((pair * 3.0f).second.z, 18);

    const float values[6] = {7, 8, 9, 10, 11, 12};
    pair.Set(values);
    EXPECT_EQ(pair.first, CVector(7, 8, 9));
    EXPECT_EQ(pair.second, CVector(10, 11, 12));
    pair.Set(nullptr);
    EXPECT_EQ(pair.second, CVector(10, 11, 12));
}

}  // namespace
