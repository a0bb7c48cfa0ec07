// The planes that bound the lines of sight through two portals: every line
// from the first portal through the second runs on in front of each plane,
// also for windings with corners that rounding left almost on top of each
// other.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compiler/pvs.h"

namespace {

struct CSeparatorCase {
    const char* what;
    std::vector<CVector> source, pass;
};

// A point inside a convex winding: a random mix of its corners.
CVector Inside(const std::vector<CVector>& winding, std::mt19937& random) {
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    CVector sum(0, 0, 0);
    float total = 0;
    for (const CVector& corner : winding) {
        const float w = weight(random);
        sum += corner * w;
        total += w;
    }
    return sum / total;
}

TEST(NvmcSeparators, LinesThroughBothWindingsStayInFront) {
    const CSeparatorCase cases[] = {
        {"squares facing each other, offset",
         {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}},
         {{32, 16, 100}, {96, 16, 100}, {96, 80, 100}, {32, 80, 100}}},
        {"a tilted pass far away",
         {{0, 0, 0}, {16, 0, 0}, {16, 16, 0}, {0, 16, 0}},
         {{-500, 0, 900}, {500, 40, 1100}, {500, 400, 1200}, {-500, 300, 950}}},
        // A corner rounded onto its neighbour: the edge between them is too
        // short to set the turn of a plane through it.
        {"a pass with two corners a ten-thousandth apart, far out",
         {{-1229.1f, 1876.12f, -771.986f},
          {-1186.01f, 1904.96f, -749.847f},
          {-1222.11f, 2043.43f, -614.443f},
          {-1242.1f, 2037.23f, -617.924f}},
         {{-1377.99f, 1640.17f, -1283.48f},
          {4096.0f, 3205.12f, -1100.85f},
          {4096.0f, 3917.58f, -2893.78f},
          {-1377.99f, 1640.17f, -1283.48f}}},
        {"a pass with two corners a thousandth apart, across its plane",
         {{0, 0, 0}, {16, 0, 0}, {16, 16, 0}, {0, 16, 0}},
         {{-800, -800, 400},
          {800, -800, 400},
          {800, 800, 400},
          {-800, 800, 400},
          {-800.001f, 799.999f, 400.002f}}},
        {"a pass with two corners a thousandth apart, along its edge",
         {{0, 0, 0}, {16, 0, 0}, {16, 16, 0}, {0, 16, 0}},
         {{-800, -800, 400},
          {800, -800, 400},
          {800.002f, -799.999f, 400},
          {800, 800, 400},
          {-800, 800, 400}}},
        {"a source with two corners a ten-thousandth apart",
         {{2048, 0, 0}, {2048.0001f, 0, 0.0001f}, {2112, 0, 64}, {2048, 0, 64}},
         {{2000, 100, -50}, {2200, 100, -50}, {2200, 120, 150}, {2000, 120, 150}}},
    };
    std::mt19937 random(7);
    for (const CSeparatorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CPlane> planes = SeparatingPlanes(c.source, c.pass);
        for (int line = 0; line < 400; ++line) {
            const CVector from = Inside(c.source, random);
            const CVector through = Inside(c.pass, random);
            for (float t : {0.5f, 3.0f, 20.0f}) {
                const CVector beyond = through + (through - from) * t;
                // Corners may lie within the 0.1 band on the wrong side: the
                // line can drift by that much for each length it runs.
                for (const CPlane& plane : planes)
                    ASSERT_GE(plane.Distance(beyond), -0.1f - 0.2f * t - 1e-3f * (1 + t))
                        << "line " << line << " at " << t;
            }
        }
    }
}

}  // namespace
