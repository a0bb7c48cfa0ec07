#include <gtest/gtest.h>

#include <cmath>

#include "compiler/facegeom.h"
#include "tests/support/faces.h"

namespace {

// A face whose vertex i lies at distance heights[i] above y = 0.
CFace FaceAtHeights(std::initializer_list<float> heights) {
    CFace face;
    face.vertexCount = static_cast<int32_t>(heights.size());
    face.vertices.reset(new CLVertex[heights.size()]);
    int32_t i = 0;
    for (float h : heights) {
        face.vertices[i].SetPosition(CVector(static_cast<float>(i), h, static_cast<float>(i * i)));
        face.vertices[i].tu1 = static_cast<float>(i);
        ++i;
    }
    return face;
}

TEST(FaceGeometryTest, ClassifiesByTheBand) {
    struct {
        std::initializer_list<float> heights;
        int side;
        bool onPlane;
    } cases[] = {
        {{0.2f, 0.2f, 0.5f, 0.5f}, FACE_FRONT, false}, {{0.2f, -0.2f, 0.1f, 0.0f}, FACE_ON, true},
        {{-0.3f, -1.0f, 0.2f}, FACE_BACK, false},      {{1.0f, -1.0f, 5.0f}, FACE_SPANNING, false},
        {{0.0f, 0.0f, 0.0f}, FACE_ON, true},
    };
    for (const auto& c : cases) {
        CFace face = FaceAtHeights(c.heights);
        EXPECT_EQ(ClassifyFace(face, Horizontal(0)), c.side);
        EXPECT_EQ(IsFaceOnPlane(Horizontal(0), face), c.onPlane);
    }
    CFace empty;
    EXPECT_EQ(ClassifyFace(empty, Horizontal(0)), FACE_ON);
    EXPECT_FALSE(IsFaceOnPlane(Horizontal(0), empty));
}

TEST(FaceGeometryTest, NearlyEqualIsStrict) {
    EXPECT_TRUE(NearlyEqual(1.0f, 1.1f, 0.2f));
    EXPECT_FALSE(NearlyEqual(1.0f, 1.5f, 0.2f));
    EXPECT_FALSE(NearlyEqual(0.0f, 0.25f, 0.25f));
}

TEST(FaceGeometryTest, SplitKeepsBandVerticesOnBothSides) {
    // Distances 1, 0.1, -1: vertex 1 lies in the band and no crossing is made
    // on the edges that touch it; edge 2-0 crosses.
    CFace face = MakeFace({CVector(0, 1, 0), CVector(1, 0.1f, 0), CVector(0, -1, 2)});
    face.vertices[0].tu1 = 0;
    face.vertices[2].tu1 = 1;
    face.vertices[2].diffuse = 0x11223344;
    face.facePlane = std::make_unique<CPlane>(Horizontal(7));
    face.textureIndex = 5;
    face.mappingIndex = 9;
    CFace back, front;
    ASSERT_TRUE(SplitFace(Horizontal(0), face, back, front));
    CVector crossing(0, 0, 1);
    ASSERT_EQ(front.vertexCount, 3);
    ASSERT_EQ(back.vertexCount, 3);
    EXPECT_EQ(Positions(front),
              (std::vector<CVector>{CVector(0, 1, 0), CVector(1, 0.1f, 0), crossing}));
    EXPECT_EQ(Positions(back),
              (std::vector<CVector>{CVector(1, 0.1f, 0), CVector(0, -1, 2), crossing}));
    // The crossing interpolates texture coordinates and takes the colour of
    // the edge's first vertex.
    EXPECT_FLOAT_EQ(front.vertices[2].tu1, 0.5f);
    EXPECT_EQ(front.vertices[2].diffuse, 0x11223344u);
    for (CFace* part : {&front, &back}) {
        ASSERT_TRUE(part->facePlane);
        EXPECT_NE(part->facePlane.get(), face.facePlane.get());
        EXPECT_EQ(part->textureIndex, 5);
        EXPECT_EQ(part->mappingIndex, 9);
    }
}

TEST(FaceGeometryTest, SplitOfAWholeSideLeavesTheOtherOutputAlone) {
    CFace face = FaceAtHeights({1, 2, 3});
    CFace back, front;
    ASSERT_TRUE(SplitFace(Horizontal(0), face, back, front));
    EXPECT_EQ(front.vertexCount, 3);
    EXPECT_EQ(back.vertexCount, 0);

    // Band vertices go to both lists; exactly +0.2 only to front, -0.2 only
    // to back.
    CFace edge = FaceAtHeights({0.2f, -0.2f, 0.1f, 1.0f});
    CFace back2, front2;
    SplitFace(Horizontal(0), edge, back2, front2);
    EXPECT_EQ(front2.vertexCount, 3);  // 0.2, 0.1, 1.0
    EXPECT_EQ(back2.vertexCount, 0) << "-0.2 and 0.1 are too few for a part";

    CFace empty;
    EXPECT_FALSE(SplitFace(Horizontal(0), empty, back, front));
}

TEST(FaceGeometryTest, CountSplitMatchesSplitFace) {
    const std::initializer_list<float> shapes[] = {
        {1, 0.1f, -1}, {0.2f, -0.2f, 0.1f, 1}, {3, -3, 3, -3, 0.15f}, {-1, -2, -3}, {0, 0, 0},
    };
    for (const auto& heights : shapes) {
        CFace face = FaceAtHeights(heights);
        int32_t backCount, frontCount;
        CountSplit(Horizontal(0), face, backCount, frontCount);
        CFace back, front;
        SplitFace(Horizontal(0), face, back, front);
        EXPECT_EQ(frontCount > 2 ? frontCount : 0, front.vertexCount);
        EXPECT_EQ(backCount > 2 ? backCount : 0, back.vertexCount);
    }
}

TEST(FaceGeometryTest, ClipKeepsTheFrontWithoutBand) {
    CFace face = FaceAtHeights({1, 0, -1, 0.1f});
    face.facePlane = std::make_unique<CPlane>(Horizontal(3));
    CFace out = FaceAtHeights({5, 5, 5});
    ASSERT_TRUE(ClipFace(Horizontal(0), face, out));
    // Vertex 1 at 0 is kept and makes no crossing; edge 2-3 crosses.
    ASSERT_EQ(out.vertexCount, 4);
    EXPECT_FLOAT_EQ(out.vertices[0].y, 1);
    EXPECT_FLOAT_EQ(out.vertices[1].y, 0);
    EXPECT_NEAR(out.vertices[2].y, 0, 1e-6);
    EXPECT_FLOAT_EQ(out.vertices[3].y, 0.1f);
    ASSERT_TRUE(out.facePlane);

    CFace behind = FaceAtHeights({-1, -2, -3});
    ASSERT_TRUE(ClipFace(Horizontal(0), behind, out));
    EXPECT_EQ(out.vertexCount, 0) << "an empty result replaces the old vertices";
}

TEST(FaceGeometryTest, CopyAndClear) {
    CFace source = FaceAtHeights({1, 2, 3});
    source.facePlane = std::make_unique<CPlane>(Horizontal(1));
    source.textureIndex = 4;
    CFace copy = FaceAtHeights({9, 9, 9, 9});
    ASSERT_TRUE(CopyFace(copy, source));
    EXPECT_EQ(Positions(copy), Positions(source));
    ASSERT_TRUE(copy.facePlane);
    EXPECT_NE(copy.facePlane.get(), source.facePlane.get());
    EXPECT_EQ(copy.textureIndex, 4);

    CFace empty;
    ASSERT_TRUE(CopyFace(copy, empty));
    EXPECT_EQ(copy.vertexCount, 0);
    EXPECT_FALSE(copy.vertices);
    EXPECT_FALSE(copy.facePlane);

    ClearFace(source);
    EXPECT_EQ(source.vertexCount, 0);
    EXPECT_FALSE(source.vertices);
    EXPECT_FALSE(source.facePlane);
}

TEST(FaceGeometryTest, BaseWindingIsASquareOnThePlane) {
    CPlane plane(0, 1, 0, -64);
    CFace face;
    ASSERT_TRUE(MakeBaseWinding(5800, plane, face));
    // right = Cross((-1, 0, 0), (0, 1, 0)) = (0, 0, -1), up = Cross(right, normal) = (1, 0, 0).
    EXPECT_EQ(Positions(face),
              (std::vector<CVector>{CVector(-5800, 64, 5800), CVector(5800, 64, 5800),
                                    CVector(5800, 64, -5800), CVector(-5800, 64, -5800)}));
    const float coords[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(face.vertices[i].tu1, coords[i][0]);
        EXPECT_EQ(face.vertices[i].tv1, coords[i][1]);
        EXPECT_EQ(face.vertices[i].diffuse, 0xFFFFFFFFu);
    }

    // A long normal is normalized in the caller's plane first.
    CPlane tilted;
    tilted.d = -10;
    tilted.normal = CVector(0, 0, 2);
    ASSERT_TRUE(MakeBaseWinding(100, tilted, face));
    EXPECT_EQ(tilted.normal, CVector(0, 0, 1));
    for (const CVector& p : Positions(face)) EXPECT_NEAR(tilted.Distance(p), 0, 1e-3);

    // On every plane, also those tilted toward the reference direction, the
    // square has the full half-width: its corners lie size * sqrt(2) from
    // the centre and its sides are square.
    const CVector normals[] = {CVector(0, 0.79f, 0.61f), CVector(0.6f, 0.7f, 0.387f),
                               CVector(0.1f, -0.78f, 0.617f), CVector(0.3f, 0.95f, 0.0866f)};
    for (const CVector& n : normals) {
        SCOPED_TRACE(testing::Message() << n.x << " " << n.y << " " << n.z);
        CPlane plane;
        plane.normal = Normalized(n);
        plane.d = -100;
        ASSERT_TRUE(MakeBaseWinding(5800, plane, face));
        const std::vector<CVector> corners = Positions(face);
        const CVector centre = plane.normal * 100.0f;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(plane.Distance(corners[i]), 0, 0.05f);
            EXPECT_NEAR((corners[i] - centre).Length(), 5800 * std::sqrt(2.0f), 0.5f);
            EXPECT_NEAR((corners[(i + 1) % 4] - corners[i]).Length(), 11600, 0.5f);
        }
    }
}

}  // namespace
