// The lightmap comparison with reference points, and the face splitting for
// light detail.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/facesplit.h"
#include "compiler/lightcheck.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

// One closed room with a crate is compiled, then eight reference points, covering each outcome
// named in the cases, go through the parser and the comparison together. The room is lit evenly at
// 40 and has no light entity, so the expected means can be worked out by hand.
TEST(LightCheck, MatchesPointsToFacesAndSaysWhyOthersFindNone) {
    CTempFolder scratch;
    std::vector<CTestBox> boxes = RoomBoxes(TEST_BASE, TEST_BASE, TEST_BASE, TEST_BASE + 256,
                                            TEST_BASE + 256, TEST_BASE + 128);
    // A crate on the floor, 32 units high.
    boxes.push_back({TEST_BASE + 50, TEST_BASE + 50, TEST_BASE, TEST_BASE + 82, TEST_BASE + 82,
                     TEST_BASE + 32, "crate"});
    std::string text = WorldText(boxes) + EntityText({{"classname", "info_player_start"},
                                                      {"origin", "1128 1200 1048"}});
    // Every luxel at the floor of 40.
    text.insert(text.find("\"worldspawn\"\n") + 13, "\"light\" \"40\"\n");
    CCompiled c = Compile(scratch, text);
    ASSERT_EQ(c.code, 0) << c.messages;
    struct Case {
        const char* line;
        EUnmatched kind;
    };
    // Each line holds a position, a normal, a texture name and three colour channels, in map
    // coordinates with z up. The floor lies at z 1000, the ceiling at 1128 and the crate's top at
    // 1032. The crate ends at y 1082, so the point at y 1100 is in the plane of its top but 18
    // units past its edge. Two units above the floor still counts as off its plane, while 64 units
    // up finds no face at all.
    const Case cases[] = {
        {"1100\t1100\t1000\t0\t0\t1\tfloor\t40\t40\t40", EUnmatched::MATCHED},
        {"1150\t1200\t1000\t0\t0\t1\tfloor\t60\t60\t60", EUnmatched::MATCHED},
        {"1100\t1100\t1128\t0\t0\t-1\tceiling\t40\t40\t40", EUnmatched::MATCHED},
        // Facing into the floor: solid just in front of it.
        {"1100\t1100\t1000\t0\t0\t-1\tfloor\t40\t40\t40", EUnmatched::SOLID},
        // In the plane of the crate's top, beside the crate.
        {"1066\t1100\t1032\t0\t0\t1\tcrate\t40\t40\t40", EUnmatched::OUTSIDE},
        {"1100\t1100\t1002\t0\t0\t1\tfloor\t40\t40\t40", EUnmatched::OFF_PLANE},
        {"1100\t1100\t1064\t0\t0\t1\tfloor\t40\t40\t40", EUnmatched::NO_FACE},
        {"1100\t1100\t1064\t0\t0\t1\ttrigger\t40\t40\t40", EUnmatched::UNDRAWN},
    };
    // The column header and the # line must yield no points, or the count below would exceed the
    // number of cases.
    std::string reference = "x\ty\tz\tnx\tny\tnz\ttexture\tr\tg\tb\n# made by hand\n";
    for (const Case& k : cases) reference += std::string(k.line) + "\n";
    std::vector<CLightPoint> points;
    std::string error;
    ASSERT_TRUE(ParseLightPoints(reference, points, error)) << error;
    ASSERT_EQ(points.size(), std::size(cases));
    // The reference points stay in map coordinates; the offset passed here relates them to the
    // compiled tables, which are shifted by it.
    CLightCheckResult r = CheckLight(c.out.tables, c.out.offset, points);
    EXPECT_EQ(r.points, 8);
    EXPECT_EQ(r.matched, 3);
    EXPECT_EQ(r.undrawn, 1);
    ASSERT_EQ(r.kinds.size(), points.size());
    // Results come back in the order of the points, so index i serves both arrays. Comparing names
    // instead of enum values makes a failure readable, and the std::string makes it compare text,
    // not pointers.
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(UnmatchedName(r.kinds[i]), std::string(UnmatchedName(cases[i].kind)))
            << cases[i].line;
    EXPECT_EQ(r.byKind[static_cast<int>(EUnmatched::SOLID)], 1);
    EXPECT_NEAR(r.ourMean, 40, 0.01);
    // Only the three matched points count: 40, 60 and 40 sum to 140. Their differences from our 40
    // are 0, 20 and 0, so the median below is 0 although the means differ.
    EXPECT_NEAR(r.theirMean, 140.0 / 3, 0.01);
    EXPECT_NEAR(r.medianAbsDiff, 0, 0.01);
    EXPECT_EQ(r.ourDark, 0);
}

TEST(LightCheck, DarkSharesCountBlackAndDimTexelsByArea) {
    CTempFolder scratch;
    std::vector<CTestBox> boxes = RoomBoxes(TEST_BASE, TEST_BASE, TEST_BASE, TEST_BASE + 256,
                                            TEST_BASE + 256, TEST_BASE + 128);
    // A sky ceiling, drawn at full light, is not counted.
    boxes[1].texture = "sky1";
    const std::string world = WorldText(boxes) + EntityText({{"classname", "info_player_start"},
                                                             {"origin", "1128 1128 1048"}});
    struct Case {
        const char* minimum;
        double black, dark;
    };
    // Shares run from 0 to 1. At minimum 0 the whole counted area is both black and dark, so black
    // texels count as dark too. At 5 and 7.4 it is dark but no longer black, and at 8 it is
    // neither, which puts the dark limit between 7.4 and 8.
    for (const Case& k : {Case{"0", 1, 1}, Case{"5", 0, 1}, Case{"7.4", 0, 1}, Case{"8", 0, 0}}) {
        std::string text = world;
        // The searched text is 13 characters long with its quotes and newline, so the key lands on
        // its own line inside the world entity.
        text.insert(text.find("\"worldspawn\"\n") + 13,
                    std::string("\"light\" \"") + k.minimum + "\"\n");
        CCompiled c = Compile(scratch, text);
        ASSERT_EQ(c.code, 0) << c.messages;
        CDarkShares shares = DarkShares(c.out.tables);
        EXPECT_NEAR(shares.black, k.black, 1e-6) << k.minimum;
        EXPECT_NEAR(shares.dark, k.dark, 1e-6) << k.minimum;
    }
}

TEST(LightCheck, MalformedReferenceLinesNameTheirLine) {
    std::vector<CLightPoint> points;
    std::string error;
    // In turn: a missing third channel, a channel that is not a number, and a bad line after a
    // good one. The second text has no header, so its first line must be read as data; skipping it
    // blindly would leave an empty text, which parses successfully.
    for (const char* text : {"x\ty\n1 2 3 0 0 1 wall 1 2\n", "1 2 3 0 0 1 wall 1 2 nan\n",
                             "x\n# c\n1 2 3 0 0 1 wall 1 2 3\n1 2 three\n"}) {
        EXPECT_FALSE(ParseLightPoints(text, points, error)) << text;
        EXPECT_NE(error.find("line "), std::string::npos) << error;
    }
    EXPECT_FALSE(ReadLightPoints("/nonexistent/ref.tsv", points, error));
    // Empty text is valid and gives no points. The vector is reused, so the good line of the last
    // malformed text must not remain in it.
    EXPECT_TRUE(ParseLightPoints("", points, error));
    EXPECT_TRUE(points.empty());
}

// A rectangle w x h on the floor plane (y up), its corners wound to face up.
CFace Rectangle(float w, float h) {
    CFace face;
    face.vertexCount = 4;
    face.vertices.reset(new CLVertex[4]);
    const CVector corners[4] = {{0, 0, 0}, {0, 0, h}, {w, 0, h}, {w, 0, 0}};
    // The shift moves the rectangle off the origin, so splitting cannot rely on a corner at zero.
    for (int i = 0; i < 4; ++i) face.vertices[i].SetPosition(corners[i] + CVector(7, 3, 5));
    face.textureIndex = 2;
    return face;
}

// Sums the cross products of a triangle fan around vertex 0 and halves the length, which holds for
// flat polygons. For 200 x 100 the two triangles give 20000 each, so the area is 20000. Fewer than
// three vertices give 0.
float Area(const CFace& face) {
    CVector sum(0, 0, 0);
    for (int32_t i = 1; i + 1 < face.vertexCount; ++i)
        sum += Cross(face.vertices[i].Position() - face.vertices[0].Position(),
                     face.vertices[i + 1].Position() - face.vertices[0].Position());
    return 0.5f * sum.Length();
}

TEST(FaceSplit, BigFacesAreCutUntilTheirLuxelsAreSmallEnough) {
    struct Case {
        float w, h, luxel;
        size_t least, most;  // pieces
    };
    // A face's lightmap is 16 luxels across, so a luxel limit of 16 allows 256 units a side: 1024
    // x 256 needs 4 pieces, and 1000 x 1000 needs 4 by 4. A limit of 0 turns splitting off. At
    // limit 1 the last case would need 256 by 256 pieces, but the count stops at 4096.
    for (const Case& k :
         {Case{1024, 256, 16, 4, 4}, Case{1000, 1000, 16, 16, 16}, Case{200, 100, 16, 1, 1},
          Case{5000, 64, 0, 1, 1}, Case{4096, 4096, 1, 4096, 4096}}) {
        CFace face = Rectangle(k.w, k.h);
        std::vector<CFace> pieces = SplitForLuxels(face, k.luxel);
        EXPECT_GE(pieces.size(), k.least) << k.w << " x " << k.h;
        EXPECT_LE(pieces.size(), k.most) << k.w << " x " << k.h;
        float area = 0;
        for (CFace& piece : pieces) {
            area += Area(piece);
            EXPECT_EQ(piece.textureIndex, 2);
            CVector n, corner, u, v;
            ComputeLightmapFrame(piece, &n, &corner, &u, &v);
            EXPECT_GT(n.y, 0.99f) << "the pieces face the same way";
            if (k.luxel > 0 && k.w * k.h < 1e7f) {  // not the capped case
                EXPECT_LE(u.Length(), k.luxel * 1.001f);
                EXPECT_LE(v.Length(), k.luxel * 1.001f);
            }
        }
        // The pieces together must cover the original area, so a lost or doubled piece shows up
        // here. The tolerance scales with the face because float sums lose precision as they grow.
        EXPECT_NEAR(area, k.w * k.h, k.w * k.h * 1e-4f);
    }
}

TEST(FaceSplit, TheCompilerSplitsOnlyLitFacesAndKeepsTheirLeaves) {
    CTempFolder scratch;
    // A long hall 2048 units along x.
    std::vector<CTestBox> boxes = RoomBoxes(TEST_BASE, TEST_BASE, TEST_BASE, TEST_BASE + 2048,
                                            TEST_BASE + 128, TEST_BASE + 128);
    std::string text = WorldText(boxes) + EntityText({{"classname", "info_player_start"},
                                                      {"origin", "1064 1064 1048"}});
    CNvmcSettings coarse, fine;
    // Zero disables splitting, which makes this compile the baseline for the counts below.
    coarse.luxel = 0;
    fine.luxel = 16;
    CCompiled a = Compile(scratch, text, coarse), b = Compile(scratch, text, fine);
    ASSERT_EQ(a.code, 0) << a.messages;
    ASSERT_EQ(b.code, 0) << b.messages;
    EXPECT_EQ(a.stats.splitFaces, 0);
    EXPECT_GT(b.stats.splitFaces, 0);
    // splitFaces counts the faces gained, not the faces that were cut: one face cut into 8 pieces
    // adds 7.
    EXPECT_EQ(b.stats.faces, a.stats.faces + b.stats.splitFaces);
    // Splitting may add faces but must leave the tree alone, so both compiles have equally many
    // leaves and nodes.
    EXPECT_EQ(b.out.tables.leaves.size(), a.out.tables.leaves.size());
    EXPECT_EQ(b.out.tables.nodes.size(), a.out.tables.nodes.size());
}

}  // namespace
