#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "core/face.h"
#include "tests/support/faces.h"

namespace {

bool Finite(const CVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

TEST(Face, NewFaceIsEmptyAndClearFreesBothPointers) {
    CFace face;
    EXPECT_EQ(face.vertexCount, 0);
    EXPECT_EQ(face.vertices, nullptr);
    EXPECT_EQ(face.facePlane, nullptr);
    EXPECT_EQ(face.textureIndex, 0);
    EXPECT_EQ(face.mappingIndex, 0);

    face = MakeFace({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    face.facePlane = std::make_unique<CPlane>(0, 0, 1, 0);
    face.textureIndex = 3;
    face.Clear();
    EXPECT_EQ(face.vertexCount, 0);
    EXPECT_EQ(face.vertices, nullptr);
    EXPECT_EQ(face.facePlane, nullptr);
    EXPECT_EQ(face.textureIndex, 3);
}

TEST(FaceTextureCoordinates, MappingInTexelsOverTextureSize) {
    CTexMapping mapping{};
    mapping.sAxis = CVector(1, 0, 0);
    mapping.tAxis = CVector(0, 0, -1);
    mapping.sOffset = 8;
    mapping.tOffset = -4;
    mapping.sScale = 2;
    mapping.tScale = 0.5f;
    CFace face = MakeFace({{10, 0, 3}, {0, 0, 0}, {-6, 5, -2}});
    ComputeTextureCoordinates(face, mapping, 64, 32);
    const float expected[3][2] = {
        {(10 / 2.0f + 8) / 64, (-3 / 0.5f - 4) / 32},
        {8 / 64.0f, -4 / 32.0f},
        {(-6 / 2.0f + 8) / 64, (2 / 0.5f - 4) / 32},
    };
    for (int j = 0; j < 3; ++j) {
        EXPECT_FLOAT_EQ(face.vertices[j].tu1, expected[j][0]) << j;
        EXPECT_FLOAT_EQ(face.vertices[j].tv1, expected[j][1]) << j;
    }
}

TEST(FaceTextureCoordinates, FacesOfFewerThanThreeVerticesKeepTheirs) {
    CTexMapping mapping{};
    mapping.sAxis = CVector(1, 0, 0);
    mapping.sScale = mapping.tScale = 1;
    CFace face = MakeFace({{5, 0, 0}, {7, 0, 0}});
    ComputeTextureCoordinates(face, mapping, 16, 16);
    EXPECT_EQ(face.vertices[0].tu1, 0);
    EXPECT_EQ(face.vertices[1].tu1, 0);
}

TEST(FaceLightmapFrame, RectangleSpansZeroToOne) {
    // A 4 x 2 rectangle in the plane z = 3; the first edge runs along +x, so
    // U points along -x.
    CFace face = MakeFace({{0, 0, 3}, {4, 0, 3}, {4, 2, 3}, {0, 2, 3}});
    CVector normal, corner, uStep, vStep;
    ComputeLightmapFrame(face, &normal, &corner, &uStep, &vStep);
    const float expected[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    for (int j = 0; j < 4; ++j) {
        EXPECT_FLOAT_EQ(face.vertices[j].tu2, expected[j][0]) << j;
        EXPECT_FLOAT_EQ(face.vertices[j].tv2, expected[j][1]) << j;
    }
    EXPECT_EQ(normal, CVector(0, 0, 1));
    EXPECT_EQ(corner, CVector(4, 0, 3));
    EXPECT_EQ(uStep, CVector(-0.25f, 0, 0));
    EXPECT_EQ(vStep, CVector(0, 0.125f, 0));
    // The sixteenth step from the corner reaches the opposite side.
    EXPECT_EQ(corner + uStep * 16 + vStep * 16, CVector(0, 2, 3));
}

TEST(FaceLightmapFrame, SlantedFaceCoordinatesStayInUnitSquare) {
    // Four corners in one slanted plane.
    CFace face = MakeFace({{1, 2, 3}, {4, -1, 5}, {0, 6, -2}, {-0.8f, 5.6f, -0.8f}});
    CVector normal, corner, uStep, vStep;
    ComputeLightmapFrame(face, &normal, &corner, &uStep, &vStep);
    float minU = 1, maxU = 0, minV = 1, maxV = 0;
    for (int j = 0; j < face.vertexCount; ++j) {
        minU = std::min(minU, face.vertices[j].tu2);
        maxU = std::max(maxU, face.vertices[j].tu2);
        minV = std::min(minV, face.vertices[j].tv2);
        maxV = std::max(maxV, face.vertices[j].tv2);
    }
    EXPECT_NEAR(minU, 0, 1e-5f);
    EXPECT_NEAR(maxU, 1, 1e-5f);
    EXPECT_NEAR(minV, 0, 1e-5f);
    EXPECT_NEAR(maxV, 1, 1e-5f);
    // The corner lies in the face plane, and a vertex's coordinates lead
    // back to it from the corner.
    CPlane plane(face.vertices[0].Position(), face.vertices[1].Position(),
                 face.vertices[2].Position());
    EXPECT_NEAR(plane.Distance(corner), 0, 1e-4f);
    EXPECT_EQ(normal, plane.normal);
    for (int j = 0; j < face.vertexCount; ++j) {
        const CLVertex& v = face.vertices[j];
        CVector back = corner + uStep * (16 * v.tu2) + vStep * (16 * v.tv2);
        EXPECT_NEAR((back - v.Position()).Length(), 0, 1e-3f) << j;
    }
}

TEST(FaceLightmapFrame, OutParametersMayBeNull) {
    CFace face = MakeFace({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}});
    ComputeLightmapFrame(face, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(face.vertices[2].tv2, 1);
}

TEST(FaceLightmapFrame, DegenerateFacesGetFiniteCoordinates) {
    struct Case {
        const char* name;
        CFace face;
    };
    Case cases[] = {
        {"zero-length first edge", MakeFace({{1, 1, 1}, {1, 1, 1}, {3, 1, 1}, {3, 4, 1}})},
        {"first three corners on a line", MakeFace({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}})},
        {"all corners in one point", MakeFace({{2, 2, 2}, {2, 2, 2}, {2, 2, 2}})},
        {"two vertices", MakeFace({{0, 0, 0}, {1, 0, 0}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVector normal(9, 9, 9), corner(9, 9, 9), uStep(9, 9, 9), vStep(9, 9, 9);
        ComputeLightmapFrame(c.face, &normal, &corner, &uStep, &vStep);
        for (int j = 0; j < c.face.vertexCount; ++j) {
            EXPECT_TRUE(std::isfinite(c.face.vertices[j].tu2)) << j;
            EXPECT_TRUE(std::isfinite(c.face.vertices[j].tv2)) << j;
            EXPECT_GE(c.face.vertices[j].tu2, 0);
            EXPECT_LE(c.face.vertices[j].tu2, 1);
        }
        EXPECT_TRUE(Finite(normal) && Finite(corner) && Finite(uStep) && Finite(vStep));
    }
}

TEST(FaceLightmapFrame, LineAlongFirstEdgeKeepsItsUCoordinate) {
    // Collinear corners: no V axis, but the spread along the first edge is real.
    CFace face = MakeFace({{0, 0, 0}, {4, 0, 0}, {2, 0, 0}});
    CVector vStep;
    ComputeLightmapFrame(face, nullptr, nullptr, nullptr, &vStep);
    EXPECT_FLOAT_EQ(face.vertices[0].tu2, 1);
    EXPECT_FLOAT_EQ(face.vertices[1].tu2, 0);
    EXPECT_FLOAT_EQ(face.vertices[2].tu2, 0.5f);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(face.vertices[j].tv2, 0);
    EXPECT_EQ(vStep, CVector(0, 0, 0));
}

}  // namespace
