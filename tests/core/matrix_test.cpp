#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/matrix.h"

namespace {

constexpr float HALF_PI = std::numbers::pi_v<float> / 2;

// (p, 1) as a row vector times m.
CVector RowTimes(const CVector& p, const CMatrix& m) {
    float r[4];
    for (int c = 0; c < 4; ++c)
        r[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
    return CVector(r[0], r[1], r[2]) / r[3];
}

void ExpectMatrixNear(const CMatrix& a, const CMatrix& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-5f) << r << "," << c;
}

CMatrix Filled(float start) {
    CMatrix m(false);
    for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = start + static_cast<float>(i);
    return m;
}

TEST(Matrix, ConstructorFlagAndBasis) {
    CMatrix identity(true), zero(false);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(identity.m[r][c], r == c ? 1.0f : 0.0f);
            EXPECT_EQ(zero.m[r][c], 0.0f);
        }
    CMatrix basis(CVector(1, 2, 3), CVector(4, 5, 6), CVector(7, 8, 9), CVector(10, 11, 12));
    EXPECT_EQ(basis.m[1][2], 6);
    EXPECT_EQ(basis.m[3][0], 10);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(basis.m[r][3], 0);
    EXPECT_EQ(basis.m[3][3], 1);
}

TEST(Matrix, RotationsMapAxesAsRowVectors) {
    struct Case {
        const char* name;
        CMatrix matrix;
        CVector from, to;
    };
    CMatrix m;
    const Case cases[] = {
        {"Z", m.RotationZ(HALF_PI), {1, 0, 0}, {0, 1, 0}},
        {"X", m.RotationX(HALF_PI), {0, 1, 0}, {0, 0, 1}},
        {"Y", m.RotationY(HALF_PI), {0, 0, 1}, {1, 0, 0}},
        {"axis z", m.RotationAxis(0, 0, 1, HALF_PI), {1, 0, 0}, {0, 1, 0}},
        {"axis x", m.RotationAxis(1, 0, 0, HALF_PI), {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RowTimes(c.from, c.matrix), c.to);
        EXPECT_EQ(c.matrix.m[3][3], 1);
    }
}

TEST(Matrix, RotationAxisMatchesAxisRotationsAndIsNotNormalized) {
    CMatrix m;
    ExpectMatrixNear(m.RotationAxis(0, 1, 0, 0.7f), m.RotationY(0.7f));
    // A doubled axis scales the t.x.x term: 1 - cos + ... is not a rotation.
    CMatrix scaled = m.RotationAxis(2, 0, 0, HALF_PI);
    EXPECT_NEAR(scaled.m[0][0], 4.0f * (1 - std::cos(HALF_PI)) + std::cos(HALF_PI), 1e-6f);
    EXPECT_NEAR(scaled.m[1][2], 2.0f, 1e-6f);
}

TEST(Matrix, StoreFlagAssignsTheResult) {
    CMatrix m(true);
    CMatrix r = m.RotationZ(0.3f);
    EXPECT_EQ(m.m[0][1], 0);
    EXPECT_NE(r.m[0][1], 0);
    m.RotationZ(0.3f, true);
    ExpectMatrixNear(m, r);
    m.LookAt(CVector(1, 2, 3), CVector(4, 5, 6), CVector(0, 1, 0), true);
    EXPECT_NE(m.m[3][0], 0);
}

TEST(Matrix, LookAtMapsEyeToOriginAndTargetOntoForwardAxis) {
    struct Case {
        CVector eye, target, up;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 5}, {0, 1, 0}},
        {{1, 2, 3}, {4, 6, 3}, {0, 1, 0}},
        {{-3, 1, 7}, {2, -4, 0}, {0, 0, 1}},
        {{0, 10, 0}, {3, 0, 0}, {0, 1, 0}},  // up far from perpendicular
    };
    CMatrix m;
    for (const Case& c : cases) {
        CMatrix view = m.LookAt(c.eye, c.target, c.up);
        float distance = (c.target - c.eye).Length();
        EXPECT_EQ(RowTimes(c.eye, view), CVector(0, 0, 0));
        EXPECT_EQ(RowTimes(c.target, view), CVector(0, 0, distance));
        // The up vector stays on the upper side of the view.
        EXPECT_GT(RowTimes(c.eye + c.up, view).y, 0);
        ExpectMatrixNear(CMatrix::Multiply(m.Placement(c.eye, c.target, c.up), view),
                         CMatrix(true));
    }
}

TEST(Matrix, PlacementAndOrientationRows) {
    CMatrix m;
    CMatrix placement = m.Placement(CVector(1, 2, 3), CVector(1, 2, 13), CVector(0, 5, 1));
    // forward, then up made perpendicular and unit, then right = up x forward
    EXPECT_EQ(CVector(placement.m[2][0], placement.m[2][1], placement.m[2][2]), CVector(0, 0, 1));
    EXPECT_EQ(CVector(placement.m[1][0], placement.m[1][1], placement.m[1][2]), CVector(0, 1, 0));
    EXPECT_EQ(CVector(placement.m[0][0], placement.m[0][1], placement.m[0][2]), CVector(1, 0, 0));
    EXPECT_EQ(CVector(placement.m[3][0], placement.m[3][1], placement.m[3][2]), CVector(1, 2, 3));

    CMatrix orientation = m.Orientation(CVector(0, 0, 4), CVector(0, 5, 1));
    ExpectMatrixNear(orientation, CMatrix(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1),
                                          CVector(0, 0, 0)));
}

TEST(Matrix, InverseRigidIgnoresColumnThree) {
    CMatrix m;
    CMatrix rigid = CMatrix::Multiply(m.RotationY(0.4f), m.RotationX(1.1f));
    rigid.m[3][0] = 5;
    rigid.m[3][1] = -2;
    rigid.m[3][2] = 9;
    CMatrix noisy = rigid;
    noisy.m[0][3] = 7;
    noisy.m[3][3] = 3;
    CMatrix inverse = CMatrix::InverseRigid(noisy);
    ExpectMatrixNear(inverse, CMatrix::InverseRigid(rigid));
    ExpectMatrixNear(CMatrix::Multiply(rigid, inverse), CMatrix(true));
}

TEST(Matrix, MultiplyIsRowTimesMatrixInOrder) {
    CMatrix a = Filled(1), b = Filled(-3);
    CMatrix ab = CMatrix::Multiply(a, b);
    // row 1 of a is (5, 6, 7, 8); column 2 of b is (-1, 3, 7, 11)
    EXPECT_FLOAT_EQ(ab.m[1][2], 5 * -1 + 6 * 3 + 7 * 7 + 8 * 11);
    CMatrix c = a;
    c *= b;
    ExpectMatrixNear(c, ab);
    EXPECT_NE(CMatrix::Multiply(b, a).m[1][2], ab.m[1][2]);
}

TEST(Matrix, ScalarScaling) {
    CMatrix a = Filled(1);
    EXPECT_FLOAT_EQ((a * 2.0f).m[3][3], 32);
    EXPECT_FLOAT_EQ((2.0f * a).m[0][1], 4);
    EXPECT_FLOAT_EQ((a / 4.0f).m[0][3], 1);
}

TEST(Transform, DotsPointWithRowsAndDividesByW) {
    // Identity-like last row: no division, plain row dots.
    CMatrix affine = Filled(1);
    affine.m[3][0] = affine.m[3][1] = affine.m[3][2] = 0;
    affine.m[3][3] = 1;
    CVector p(1, -1, 2);
    CVector r = Transform(p, affine);
    EXPECT_FLOAT_EQ(r.x, 1 - 2 + 6 + 4);
    EXPECT_FLOAT_EQ(r.y, 5 - 6 + 14 + 8);
    EXPECT_FLOAT_EQ(r.z, 9 - 10 + 22 + 12);

    CMatrix scaled(true);
    scaled.m[3][3] = 4;
    EXPECT_EQ(Transform(CVector(4, 8, -12), scaled), CVector(1, 2, -3));

    CMatrix projective(true);
    projective.m[3][2] = 1;  // w = z
    projective.m[3][3] = 0;
    EXPECT_EQ(Transform(CVector(2, 4, 2), projective), CVector(1, 2, 1));
}

TEST(Transform, ZeroWThrowsIntegerCode) {
    CMatrix m(true);
    m.m[3][3] = 0;
    try {
        Transform(CVector(1, 2, 3), m);
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(code, 2048);
    }
    // w exactly 0 only: the same matrix with the point off the w = 0 set divides.
    m.m[3][0] = 1;
    EXPECT_NO_THROW(Transform(CVector(1, 2, 3), m));
}

}  // namespace
