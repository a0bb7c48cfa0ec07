// The software rasterizer through Direct3D calls: coverage and the fill
// rule, culling, depth, clipping at the near plane, perspective-correct
// texturing, filtering, addressing, mip levels, the two stages, wireframe,
// output formats and bad input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/raster/raster.h"
#include "tests/platform/d3d_fixture.h"

namespace {

// Side of the square target in pixels; the worked positions in these tests take it as 64.
constexpr int N = CRasterTest::SIZE;

void Identity(D3DMATRIX& m) {
    std::memset(&m, 0, sizeof(m));
    m._11 = m._22 = m._33 = m._44 = 1.0f;
}

// Perspective with a 90 degree vertical field of view, square aspect,
// planes 1 and 100 (the framework's construction).
D3DMATRIX Projection() {
    // Depth becomes (q * z - q) / z, since _34 copies z into w: z = 1 gives 0 and z = 100 gives
    // (100 - 1) * q / 100 = 1. With _11 and _22 at 1, a point reaches the edge of the view where x
    // or y equals z.
    D3DMATRIX m{};
    float q = 100.0f / 99.0f;
    m._11 = 1.0f;
    m._22 = 1.0f;
    m._33 = q;
    m._34 = 1.0f;
    m._43 = -q;
    return m;
}

// Each triangle is drawn alone on a cleared target and its coverage added to a count per pixel. A
// pixel that two neighbours both claim then shows as 2, which a single picture of the whole shape
// would hide.
TEST_F(CRasterTest, NeighbouringTrianglesDrawEveryPixelOnce) {
    // A hexagon as a fan around an off-grid centre, and a square whose
    // edges and diagonal run exactly through pixel centres.
    struct CShape {
        std::vector<CTestTLVertex> corners;
        CTestTLVertex centre;
    };
    std::vector<CShape> shapes;
    // The corners follow at steps of 60 degrees, turned by 0.3 radians so that no edge lines up
    // with the pixel grid.
    CShape hexagon{{}, TL(31.37f, 30.81f)};
    for (int i = 0; i < 6; ++i) {
        float angle = 0.3f + i * 3.14159265f / 3.0f;
        hexagon.corners.push_back(
            TL(31.37f + 25.0f * std::cos(angle), 30.81f + 25.0f * std::sin(angle)));
    }
    shapes.push_back(hexagon);
    shapes.push_back(
        CShape{{TL(10.5f, 10.5f), TL(20.5f, 10.5f), TL(20.5f, 20.5f), TL(10.5f, 20.5f)},
               TL(10.5f, 10.5f)});
    for (size_t s = 0; s < shapes.size(); ++s) {
        const CShape& shape = shapes[s];
        std::vector<int> count(N * N, 0);
        size_t n = shape.corners.size();
        bool isSquare = s == 1;
        // The square is cut along the diagonal from corner 0 to corner 2; the hexagon gives one
        // triangle for each side, with the last one closing back to corner 0.
        size_t triangles = isSquare ? 2 : n;
        for (size_t t = 0; t < triangles; ++t) {
            // Without this, coverage would include the earlier triangles and count their pixels
            // again.
            Clear();
            if (isSquare)
                DrawTL(D3DPT_TRIANGLELIST,
                       t == 0 ? std::vector<CTestTLVertex>{shape.corners[0], shape.corners[1],
                                                           shape.corners[2]}
                              : std::vector<CTestTLVertex>{shape.corners[0], shape.corners[2],
                                                           shape.corners[3]});
            else
                DrawTL(D3DPT_TRIANGLELIST,
                       {shape.centre, shape.corners[t], shape.corners[(t + 1) % n]});
            std::vector<bool> covered = Coverage();
            for (int i = 0; i < N * N; ++i) count[i] += covered[i];
        }
        int total = 0;
        for (int y = 0; y < N; ++y) {
            for (int x = 0; x < N; ++x) {
                int c = count[y * N + x];
                ASSERT_LE(c, 1) << "pixel " << x << "," << y << " drawn twice";
                total += c;
                // The square's edges run through pixel centres, where a distance test decides
                // nothing, so its exact pixels are checked after the loop.
                if (isSquare) continue;
                // Pixel centres clearly inside the hexagon (beyond the 1/32 pixel that
                // snapping moves an edge) are drawn, those
                // clearly outside are not.
                float px = x + 0.5f, py = y + 0.5f;
                float nearest = 1e9f;
                bool inside = true;
                for (size_t i = 0; i < n; ++i) {
                    const auto& a = shape.corners[i];
                    const auto& b = shape.corners[(i + 1) % n];
                    float ex = b.x - a.x, ey = b.y - a.y;
                    // Cross product over edge length: the signed distance from the pixel centre to
                    // the line through the edge. The corners run clockwise on a screen with y
                    // down, which makes it positive on the inner side.
                    float d = (ex * (py - a.y) - ey * (px - a.x)) / std::hypot(ex, ey);
                    inside = inside && d > 0;
                    // The distance is to the whole line, not just the edge, so pixels near an
                    // edge's extension outside the hexagon are left undecided as well.
                    nearest = std::min(nearest, std::fabs(d));
                }
                // 0.05 leaves some room above the snapping distance of 1/32 = 0.03125.
                if (nearest > 0.05f) {
                    EXPECT_EQ(c, inside ? 1 : 0) << x << "," << y;
                }
            }
        }
        if (isSquare) {
            // Centres from 10.5 up to but not including 20.5 belong, ten each way: the top and
            // left edges count, the bottom and right ones do not.
            EXPECT_EQ(total, 100);
            EXPECT_EQ(count[10 * N + 10], 1);  // top-left corner belongs
            EXPECT_EQ(count[19 * N + 19], 1);
            EXPECT_EQ(count[20 * N + 15], 0);  // bottom edge does not
            EXPECT_EQ(count[15 * N + 20], 0);  // right edge does not
        }
    }
}

TEST_F(CRasterTest, CullModes) {
    // Clockwise on the screen (y down): top-left, top-right, bottom.
    std::vector<CTestTLVertex> clockwise = {TL(5, 5), TL(50, 5), TL(20, 50)};
    // The same three corners with the last two swapped, so only the winding differs and pixel (20,
    // 15) lies inside both.
    std::vector<CTestTLVertex> counter = {TL(5, 5), TL(20, 50), TL(50, 5)};
    struct {
        DWORD cull;
        bool drawsClockwise, drawsCounter;
    } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
    for (const auto& c : cases) {
        device->SetRenderState(D3DRENDERSTATE_CULLMODE, c.cull);
        Clear();
        DrawTL(D3DPT_TRIANGLELIST, clockwise);
        EXPECT_EQ(Pixel(20, 15) != 0, c.drawsClockwise) << c.cull;
        Clear();
        DrawTL(D3DPT_TRIANGLELIST, counter);
        EXPECT_EQ(Pixel(20, 15) != 0, c.drawsCounter) << c.cull;
    }
}

TEST_F(CRasterTest, DepthFunctionsAndWrites) {
    // Covers the whole target at one depth, so any pixel can stand for the result.
    auto quad = [](float z, DWORD colour) {
        return std::vector<CTestTLVertex>{TL(0, 0, z, colour), TL(N, 0, z, colour),
                                          TL(N, N, z, colour), TL(0, N, z, colour)};
    };
    struct {
        DWORD func;
        float secondZ;
        bool secondWins;
    } cases[] = {
        {D3DCMP_LESSEQUAL, 0.5f, true}, {D3DCMP_LESSEQUAL, 0.7f, false},
        {D3DCMP_LESSEQUAL, 0.3f, true}, {D3DCMP_LESS, 0.5f, false},
        {D3DCMP_LESS, 0.3f, true},      {D3DCMP_ALWAYS, 0.9f, true},
        {D3DCMP_GREATER, 0.7f, true},   {D3DCMP_NEVER, 0.1f, false},
    };
    for (const auto& c : cases) {
        Clear();
        // The first quad is laid down with less-or-equal over a depth of 1, so every case starts
        // from a stored 0.5. Under the function being tested, NEVER or GREATER would have kept it
        // out.
        device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
        DrawTL(D3DPT_TRIANGLEFAN, quad(0.5f, 0xFFFF0000));
        device->SetRenderState(D3DRENDERSTATE_ZFUNC, c.func);
        DrawTL(D3DPT_TRIANGLEFAN, quad(c.secondZ, 0xFF0000FF));
        EXPECT_EQ(Pixel(30, 30), c.secondWins ? 0x0000FFu : 0xFF0000u)
            << "func " << c.func << " z " << c.secondZ;
    }
    // Without depth writes the nearer quad leaves the depth as it was.
    device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    Clear();
    device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
    // Drawn in front but not stored, so the depth stays 1 and the green quad at 0.6 passes. Had
    // 0.2 been written, green would have been rejected.
    DrawTL(D3DPT_TRIANGLEFAN, quad(0.2f, 0xFFFF0000));
    device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
    DrawTL(D3DPT_TRIANGLEFAN, quad(0.6f, 0xFF00FF00));
    EXPECT_EQ(Pixel(30, 30), 0x00FF00u);
    // The z-buffer clear alone resets depth but keeps colour.
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    EXPECT_EQ(Pixel(30, 30), 0x00FF00u);
    // 0.9 is behind the 0.6 stored by the green quad and can only show because the depth was
    // cleared.
    DrawTL(D3DPT_TRIANGLEFAN, quad(0.9f, 0xFFFF0000));
    EXPECT_EQ(Pixel(30, 30), 0xFF0000u);
}

// A floor below the eye that reaches behind the camera crosses the near
// plane; it must cover exactly the rows below the horizon.
TEST_F(CRasterTest, FacesCrossingTheNearPlaneDrawCorrectly) {
    D3DMATRIX world, projection = Projection();
    Identity(world);
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
    // The identity serves as the view too, which puts the eye at the origin looking along positive
    // z.
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, &world);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    CTestLVertex floor[4] = {{-1000, -1, -50, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                             {1000, -1, -50, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                             {1000, -1, 5000, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                             {-1000, -1, 5000, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0}};
    // The far edge is beyond the far plane: the floor ends at z = 100,
    // 1/100 of the half screen below the horizon.
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, floor, 4, 0), D3D_OK);
    // The near plane cuts the floor at y / z = -1, exactly the bottom of the screen. The far cut
    // at z = 100 lies 0.32 pixels below row 32's top, above that row's centre at 32.5, so row 32
    // is already full. At that distance the floor still reaches ten times the half width, which
    // fills each row from side to side.
    for (int y = 0; y < N; ++y) {
        int covered = 0;
        for (int x = 0; x < N; ++x) covered += Pixel(x, y) != 0;
        if (y < N / 2)
            EXPECT_EQ(covered, 0) << "row " << y;
        else
            EXPECT_EQ(covered, N) << "row " << y;
    }
}

// In wireframe only the floor's own edges show: not the edges where the near
// and far planes cut it.
TEST_F(CRasterTest, WireframeOfAClippedFaceShowsOnlyItsEdges) {
    D3DMATRIX world, projection = Projection();
    Identity(world);
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, &world);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
    // A floor from behind the eye to beyond the far plane; its side edges
    // and the diagonal of its two triangles show near the left of the view,
    // the edges where the near and far planes cut it must not.
    CTestLVertex floor[4] = {{-20, -0.5f, -50, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                             {20, -0.5f, -50, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                             {20, -0.5f, 5000, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                             {-20, -0.5f, 5000, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0}};
    // The two triangles a fan over the same corners would make, with the diagonal from corner 0 to
    // corner 2.
    CTestLVertex list[6] = {floor[0], floor[1], floor[2], floor[0], floor[2], floor[3]};
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x2E2, list, 6, 0), D3D_OK);
    // The near plane cuts the floor at row 48 (y / z = -0.5); the floor's
    // own edges meet the view only near the horizon.
    int lit = 0, belowHorizon = 0;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            bool on = Pixel(x, y) != 0;
            lit += on;
            // The side edges enter the view only where z reaches about 20, at y / z = -0.025, less
            // than one row below the horizon. Anything lit from row 40 down must therefore come
            // from a cut.
            if (y >= 40) belowHorizon += on;
        }
    // Keeps an empty picture from passing the next check.
    EXPECT_GT(lit, 0);
    EXPECT_EQ(belowHorizon, 0) << "a clipping edge drawn across the view";
    // With culling, the floor seen from above faces the camera one way only.
    for (DWORD cull : {D3DCULL_CW, D3DCULL_CCW}) {
        Clear();
        device->SetRenderState(D3DRENDERSTATE_CULLMODE, cull);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x2E2, list, 6, 0);
        // Whether any line shows is compared with whether the filled floor shows under the same
        // cull mode, so the test need not know which winding faces the eye.
        bool any = false;
        for (int y = 0; y < N && !any; ++y)
            for (int x = 0; x < N && !any; ++x) any = Pixel(x, y) != 0;
        device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
        // Removes the lines, so that the pixel read below can only come from the filled floor.
        Clear();
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x2E2, list, 6, 0);
        // Row 40 looks at the floor at a distance of about 1.9, between the near and far planes,
        // so a floor that is not culled covers it.
        bool solid = Pixel(32, 40) != 0;
        // The next cull mode starts with the wireframe draw again.
        device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
        EXPECT_EQ(any, solid) << "cull " << cull;
    }
}

TEST_F(CRasterTest, TextureCoordinatesArePerspectiveCorrect) {
    // Left half black, right half white; a wall receding to the right.
    IDirectDrawSurface7* texture =
        Texture(2, 1, 1, [](int, int x, int) { return x ? 0xFFFFFFu : 0u; });
    device->SetTexture(0, texture);
    // Point sampling gives one hard step from black to white, whose screen position shows how u
    // was interpolated.
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
    device->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
    D3DMATRIX identity, projection = Projection();
    Identity(identity);
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, &identity);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    // x = -1 at z = 2 to x = 3 at z = 6; the texture's middle is (1, 4).
    CTestLVertex wall[4] = {{-1, -1, 2, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                            {3, -1, 6, 0, 0xFFFFFFFF, 0, 1, 0, 0, 0},
                            {3, 1, 6, 0, 0xFFFFFFFF, 0, 1, 1, 0, 0},
                            {-1, 1, 2, 0, 0xFFFFFFFF, 0, 0, 1, 0, 0}};
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, wall, 4, 0), D3D_OK);
    // Screen x of the middle: (1/4 + 1) / 2 * 64 = 40; affine interpolation
    // would put it at the midpoint of x = 16 ... 42.7, near 29.
    int row = N / 2;
    // Pixels 38 and 42 enclose the expected step at 40. Interpolation without perspective would
    // already have turned white before 38.
    EXPECT_EQ(Pixel(38, row), 0u);
    EXPECT_EQ(Pixel(42, row), 0xFFFFFFu);
    EXPECT_EQ(Pixel(31, row), 0u);
}

TEST_F(CRasterTest, FilteringAndAddressing) {
    IDirectDrawSurface7* texture =
        Texture(2, 2, 1, [](int, int x, int) { return x ? 0xFFFFFFu : 0u; });
    device->SetTexture(0, texture);
    // Stretches u0 to u1 over the full width. The texture's two rows are alike, so v has no effect
    // on the colour and only the horizontal behaviour is measured.
    auto band = [&](float u0, float u1) {
        Clear();
        DrawTL(D3DPT_TRIANGLEFAN, {TL(0, 0, 0.5f, ~0u, u0, 0.25f), TL(N, 0, 0.5f, ~0u, u1, 0.25f),
                                   TL(N, N, 0.5f, ~0u, u1, 0.75f), TL(0, N, 0.5f, ~0u, u0, 0.75f)});
    };
    // u at a pixel is u0 + (x + 0.5) / 64 * (u1 - u0). At x = 40 over 0 to 2 that is 1.27:
    // wrapping leaves 0.27, the black texel, and clamping holds the white one. At x = 32 over 0 to
    // 1 it is 0.508, just past halfway between the texel centres, hence a grey near 0x80.
    struct {
        const char* name;
        DWORD filter, address;
        float u0, u1;
        int x;
        uint32_t expected;
        int tolerance;
    } cases[] = {
        // Point: a hard edge in the middle.
        {"point left", D3DTFG_POINT, D3DTADDRESS_WRAP, 0, 1, 30, 0x000000, 0},
        {"point right", D3DTFG_POINT, D3DTADDRESS_WRAP, 0, 1, 33, 0xFFFFFF, 0},
        // Bilinear: grey halfway between the two texel centres.
        {"bilinear middle", D3DTFG_LINEAR, D3DTADDRESS_CLAMP, 0, 1, 32, 0x808080, 12},
        {"bilinear clamped edge", D3DTFG_LINEAR, D3DTADDRESS_CLAMP, 0, 1, 1, 0x000000, 12},
        // Wrap repeats the texture; clamp holds the last texel.
        {"wrap second copy", D3DTFG_POINT, D3DTADDRESS_WRAP, 0, 2, 40, 0x000000, 0},
        {"clamp beyond", D3DTFG_POINT, D3DTADDRESS_CLAMP, 0, 2, 40, 0xFFFFFF, 0},
    };
    for (const auto& c : cases) {
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, c.filter);
        // The minifying filter has its own set of constants, so the point or linear choice is
        // translated. Both are set because the quad may enlarge or shrink the texture.
        device->SetTextureStageState(0, D3DTSS_MINFILTER,
                                     c.filter == D3DTFG_POINT ? D3DTFN_POINT : D3DTFN_LINEAR);
        device->SetTextureStageState(0, D3DTSS_ADDRESS, c.address);
        band(c.u0, c.u1);
        uint32_t got = Pixel(c.x, 32);
        // The channels are compared one by one, since a tolerance on the packed number would mean
        // nothing for the upper two.
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_NEAR(static_cast<int>((got >> shift) & 255),
                        static_cast<int>((c.expected >> shift) & 255), c.tolerance)
                << c.name;
    }
}

// The wide-vector sampler and the baseline one give the same picture, up to
// the rounding of their different blend order: one step of the 5-6-5 output
// at most, and only here and there.
TEST_F(CRasterTest, VectorWidthsAgree) {
    // Each channel changes by a different step from texel to texel, so a wrong neighbour or blend
    // weight shows up as a different colour.
    IDirectDrawSurface7* texture = Texture(16, 8, 1, [](int, int x, int y) {
        return ((x * 37 + y * 91) & 255) << 16 | ((x * 13) & 255) << 8 | ((y * 29) & 255);
    });
    device->SetTexture(0, texture);
    D3DMATRIX identity, projection = Projection();
    Identity(identity);
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, &identity);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    CTestLVertex wall[4] = {{-2, -1, 2, 0, ~0u, 0, -0.3f, -0.2f, 0, 0},
                            {3, -1, 6, 0, ~0u, 0, 2.7f, -0.2f, 0, 0},
                            {3, 1, 6, 0, ~0u, 0, 2.7f, 1.4f, 0, 0},
                            {-2, 1, 2, 0, ~0u, 0, -0.3f, 1.4f, 0, 0}};
    for (DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}) {
        device->SetTextureStageState(0, D3DTSS_ADDRESS, address);
        std::vector<uint32_t> pictures[2];
        // Index 0 holds the baseline picture and index 1 the wide one; the flag is the only thing
        // that changes between the two draws.
        for (int wide = 0; wide < 2; ++wide) {
            Raster::AllowWideVectors(wide == 1);
            Clear();
            device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, wall, 4, 0);
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) pictures[wide].push_back(Pixel(x, y));
        }
        // The switch is global to the rasterizer. It is turned back on before the checks, because
        // a failing ASSERT_NEAR leaves the test at once and would pass the changed setting on to
        // later tests.
        Raster::AllowWideVectors(true);
        int nonBlack = 0, different = 0;
        for (size_t i = 0; i < pictures[0].size(); ++i) {
            nonBlack += pictures[0][i] != 0;
            different += pictures[0][i] != pictures[1][i];
            // One step of a five-bit channel is 255 / 31, or 8 to 9 after widening to eight bits,
            // so 9 admits one step but not two.
            for (int shift = 0; shift < 24; shift += 8)
                ASSERT_NEAR(static_cast<int>((pictures[0][i] >> shift) & 255),
                            static_cast<int>((pictures[1][i] >> shift) & 255), 9)
                    << "pixel " << i << " address " << address;
        }
        // Two black pictures would agree as well; at least an eighth of the target has to be drawn
        // for the comparison to count.
        EXPECT_GT(nonBlack, N * N / 8);
        // Rounding may touch fewer than one drawn pixel in ten; a systematic shift would change
        // far more.
        EXPECT_LT(different, nonBlack / 10);
    }
}

// Reading the two columns of a sample as one pair of neighbouring texels
// gives exactly the picture of reading them one by one, at wrapped and
// clamped edges and on the narrowest textures. The fused span pass, which
// reads quad tables instead, stays off.
TEST_F(CRasterTest, PairedColumnsGiveTheSamePicture) {
    Raster::AllowFusedSpans(false);
    D3DMATRIX identity, projection = Projection();
    Identity(identity);
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, &identity);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    // The u ranges run past 0 and 1 on both sides, so samples straddle the texture's edges. At
    // width 1 both columns of a sample are the same texel, and at width 2 a wrapped pair can run
    // from the last column to the first.
    struct {
        int width, height;
        float u0, u1;  // across the wall
    } cases[] = {{16, 8, -0.3f, 2.7f},
                 {16, 16, -0.2f, 1.2f},
                 {2, 4, -1.4f, 2.6f},
                 {4, 2, -0.05f, 1.05f},
                 {1, 8, -0.5f, 1.5f}};
    for (const auto& c : cases) {
        IDirectDrawSurface7* texture = Texture(c.width, c.height, 1, [](int, int x, int y) {
            return ((x * 97 + y * 61) & 255) << 16 | ((x * 151) & 255) << 8 | ((y * 89 + x) & 255);
        });
        device->SetTexture(0, texture);
        CTestLVertex wall[4] = {{-2, -1, 2, 0, ~0u, 0, c.u0, -0.3f, 0, 0},
                                {3, -1, 6, 0, ~0u, 0, c.u1, -0.3f, 0, 0},
                                {3, 1, 6, 0, ~0u, 0, c.u1, 1.3f, 0, 0},
                                {-2, 1, 2, 0, ~0u, 0, c.u0, 1.3f, 0, 0}};
        for (DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}) {
            device->SetTextureStageState(0, D3DTSS_ADDRESS, address);
            std::vector<uint32_t> pictures[2];
            for (int paired = 0; paired < 2; ++paired) {
                // Off for the first picture, on for the second, with the same texture, wall and
                // addressing.
                Raster::AllowPairedColumns(paired == 1);
                Clear();
                device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, wall, 4, 0);
                for (int y = 0; y < N; ++y)
                    for (int x = 0; x < N; ++x) pictures[paired].push_back(Pixel(x, y));
            }
            Raster::AllowPairedColumns(true);
            int nonBlack = 0;
            for (uint32_t p : pictures[0]) nonBlack += p != 0;
            EXPECT_GT(nonBlack, N * N / 8);
            // Equality is exact here, with no rounding allowance: the two ways may differ only in
            // how texels are fetched, not in how they are blended.
            EXPECT_TRUE(pictures[0] == pictures[1])
                << c.width << "x" << c.height << " address " << address;
        }
    }
    // Restores the global switch that was turned off at the top of the test.
    Raster::AllowFusedSpans(true);
}

TEST_F(CRasterTest, PointMipFilterChoosesTheLevelOfTheFootprint) {
    // One flat colour for each of the seven levels, 64 down to 1 texel wide, so the colour read
    // back names the level that was sampled.
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                0x00FFFF, 0xFF00FF, 0xFFFFFF};
    IDirectDrawSurface7* texture =
        Texture(64, 64, 7, [&](int level, int, int) { return colours[level]; });
    device->SetTexture(0, texture);
    struct {
        DWORD mipFilter;
        // The footprint is 64 / size texels per pixel and the level its base-two logarithm: 8
        // pixels give 8 texels each, so level 3, yellow. Without a mip filter the same quad stays
        // on level 0, red.
        float size;  // pixels covered by the 64-texel texture
        uint32_t expected;
    } cases[] = {{D3DTFP_POINT, 64, 0xFF0000},
                 {D3DTFP_POINT, 32, 0x00FF00},
                 {D3DTFP_POINT, 16, 0x0000FF},
                 {D3DTFP_POINT, 8, 0xFFFF00},
                 {D3DTFP_NONE, 8, 0xFF0000}};
    for (const auto& c : cases) {
        device->SetTextureStageState(0, D3DTSS_MIPFILTER, c.mipFilter);
        Clear();
        DrawTL(D3DPT_TRIANGLEFAN,
               {TL(0, 0, 0.5f, ~0u, 0, 0), TL(c.size, 0, 0.5f, ~0u, 1, 0),
                TL(c.size, c.size, 0.5f, ~0u, 1, 1), TL(0, c.size, 0.5f, ~0u, 0, 1)});
        // The middle of the quad, which moves with its size, so that the smallest one is hit too.
        EXPECT_EQ(Pixel(static_cast<int>(c.size / 2), static_cast<int>(c.size / 2)), c.expected)
            << c.size << " pixels, filter " << c.mipFilter;
    }
}

TEST_F(CRasterTest, TwoStagesCombine) {
    IDirectDrawSurface7* surface = Texture(4, 4, 1, [](int, int, int) { return 0x808080u; });
    // Red in the left two columns and green in the right two, so one picture shows both products
    // and proves that the second coordinate set is in use.
    IDirectDrawSurface7* lightmap =
        Texture(4, 4, 1, [](int, int x, int) { return x < 2 ? 0xFF0000u : 0x00FF00u; });
    device->SetTexture(0, surface);
    device->SetTexture(1, lightmap);
    auto quad = [&](DWORD colour) {
        Clear();
        // The second coordinate set spans the lightmap; the first stays at 0.
        DrawTL(D3DPT_TRIANGLEFAN,
               {TL(0, 0, 0.5f, colour, 0, 0, 0, 0), TL(N, 0, 0.5f, colour, 0, 0, 1, 0),
                TL(N, N, 0.5f, colour, 0, 0, 1, 1), TL(0, N, 0.5f, colour, 0, 0, 0, 1)});
    };
    auto setStage = [&](DWORD stage, DWORD op, DWORD arg1, DWORD arg2) {
        device->SetTextureStageState(stage, D3DTSS_COLOROP, op);
        device->SetTextureStageState(stage, D3DTSS_COLORARG1, arg1);
        device->SetTextureStageState(stage, D3DTSS_COLORARG2, arg2);
    };
    // Point sampling keeps red and green from blending where the two halves of the lightmap meet.
    for (DWORD stage : {0u, 1u}) {
        device->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTFG_POINT);
        device->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTFN_POINT);
    }
    // Stage 1 takes the second coordinate set. With the first, which stays at 0, both halves would
    // read the same red texel.
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    device->SetTextureStageState(1, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
    device->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xFF0000FF);
    struct {
        const char* name;
        DWORD op0, a01, a02, op1, a11, a12;
        DWORD diffuse;
        // Expected colours at x = 8 and x = 56, well inside the two halves of the lightmap. Grey
        // 0x80 times full red gives 0x800000 on the left, and times full green 0x008000 on the
        // right.
        uint32_t left, right;
    } cases[] = {
        {"surface times lightmap", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE,
         D3DTA_TEXTURE, D3DTA_CURRENT, ~0u, 0x800000, 0x008000},
        {"surface alone", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE,
         D3DTA_TEXTURE, D3DTA_CURRENT, ~0u, 0x808080, 0x808080},
        {"texture factor", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_DISABLE,
         D3DTA_TEXTURE, D3DTA_CURRENT, ~0u, 0x0000FF, 0x0000FF},
        {"diffuse as second argument", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, 0xFF00FF00, 0x00FF00, 0x00FF00},
        {"modulated by diffuse", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE,
         D3DTA_TEXTURE, D3DTA_CURRENT, 0xFFFF0000, 0x800000, 0x800000},
    };
    for (const auto& c : cases) {
        // Both stages get their operation and arguments for every case, so nothing carries over
        // from the case before.
        setStage(0, c.op0, c.a01, c.a02);
        setStage(1, c.op1, c.a11, c.a12);
        quad(c.diffuse);
        // Allows each channel a difference of 8, about one step of a five-bit channel, because
        // 0x80 has no exact five-bit value.
        auto near = [](uint32_t got, uint32_t want) {
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(static_cast<int>((got >> shift) & 255) -
                             static_cast<int>((want >> shift) & 255)) > 8)
                    return false;
            return true;
        };
        EXPECT_TRUE(near(Pixel(8, 32), c.left)) << c.name << std::hex << " " << Pixel(8, 32);
        EXPECT_TRUE(near(Pixel(56, 32), c.right)) << c.name << std::hex << " " << Pixel(56, 32);
    }
}

TEST_F(CRasterTest, WireframeDrawsTheEdgesOnly) {
    device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
    DrawTL(D3DPT_TRIANGLEFAN, {TL(8, 8), TL(56, 8), TL(56, 56), TL(8, 56)});
    EXPECT_EQ(Pixel(30, 8), 0xFFFFFFu);                   // top edge
    EXPECT_EQ(Pixel(8, 30), 0xFFFFFFu);                   // left edge
    // The edge lies on the boundary between columns 55 and 56, so a line in either one is
    // accepted.
    EXPECT_EQ(Pixel(56, 30) | Pixel(55, 30), 0xFFFFFFu);  // right edge
    EXPECT_EQ(Pixel(30, 30), 0xFFFFFFu);                  // the fan's diagonal
    EXPECT_EQ(Pixel(40, 20), 0u);                         // inside
    EXPECT_EQ(Pixel(20, 40), 0u);
    // Edges are depth-tested like faces.
    Clear();
    device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
    // A nearer blue face at depth 0.1 covers the target, and the white outline drawn after it must
    // stay hidden.
    DrawTL(D3DPT_TRIANGLEFAN, {TL(0, 0, 0.1f, 0xFF0000FF), TL(N, 0, 0.1f, 0xFF0000FF),
                               TL(N, N, 0.1f, 0xFF0000FF), TL(0, N, 0.1f, 0xFF0000FF)});
    device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
    DrawTL(D3DPT_TRIANGLEFAN, {TL(8, 8), TL(56, 8), TL(56, 56), TL(8, 56)});
    EXPECT_EQ(Pixel(30, 8), 0x0000FFu);
}

// A wireframe triangle and a strip of lines draw what their edges drawn one
// call at a time draw, also where thin triangles' edges cross and overlap
// under each depth function, with a colour and depth at every corner.
TEST_F(CRasterTest, WireframeTrianglesDrawTheirEdgesInOrder) {
    // The first three are thin, so their edges share pixels near the sharp corners. The third has
    // one depth throughout, which makes order visible: where edges meet, LESS keeps the first
    // colour and LESSEQUAL takes the last. The fourth reaches outside the target on several sides.
    const std::vector<CTestTLVertex> triangles[] = {
        {TL(4, 4, 0.2f, 0xFFFF0000), TL(60, 6, 0.8f, 0xFF00FF00), TL(6, 9, 0.5f, 0xFF0000FF)},
        {TL(2, 60, 0.9f, 0xFFFFFF00), TL(61, 3, 0.1f, 0xFF00FFFF), TL(62, 4.5f, 0.6f, 0xFFFF00FF)},
        {TL(30, 2, 0.4f, 0xFF808080), TL(31, 62, 0.4f, 0xFFFFFFFF),
         TL(30.5f, 30, 0.4f, 0xFF400000)},
        {TL(-20, 10, 0.3f, 0xFFFF8000), TL(90, 40, 0.7f, 0xFF0080FF),
         TL(10, 200, 0.5f, 0xFF80FF00)},
    };
    for (DWORD func : {D3DCMP_LESS, D3DCMP_LESSEQUAL, D3DCMP_GREATER, D3DCMP_ALWAYS}) {
        device->SetRenderState(D3DRENDERSTATE_ZFUNC, func);
        for (const auto& t : triangles) {
            std::vector<uint32_t> pictures[3];
            // Way 0 draws the triangle in wireframe, way 1 a closed strip of lines and way 2 three
            // separate calls, which serve as the reference for the other two.
            for (int way = 0; way < 3; ++way) {
                // GREATER needs the depth cleared to 0; against 1 no edge could pass and all three
                // pictures would be empty.
                device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0,
                              func == D3DCMP_GREATER ? 0.0f : 1.0f, 0);
                device->SetRenderState(D3DRENDERSTATE_FILLMODE,
                                       way == 0 ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
                if (way == 0)
                    DrawTL(D3DPT_TRIANGLELIST, t);
                else if (way == 1)
                    DrawTL(D3DPT_LINESTRIP, {t[0], t[1], t[2], t[0]});
                else
                    for (int i = 0; i < 3; ++i) DrawTL(D3DPT_LINELIST, {t[i], t[(i + 1) % 3]});
                for (int y = 0; y < N; ++y)
                    for (int x = 0; x < N; ++x) pictures[way].push_back(Pixel(x, y));
            }
            int lit = 0;
            for (uint32_t p : pictures[2]) lit += p != 0;
            // Guards against three empty pictures counting as equal.
            EXPECT_GT(lit, 20);
            EXPECT_TRUE(pictures[0] == pictures[2]) << "function " << func << " at " << t[0].x;
            EXPECT_TRUE(pictures[1] == pictures[2]) << "function " << func << " at " << t[0].x;
        }
    }
    device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
    device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
}

TEST_F(CRasterTest, StripsListsAndFansCoverTheSameQuad) {
    std::vector<CTestTLVertex> corners = {TL(4, 4), TL(60, 4), TL(60, 60), TL(4, 60)};
    Clear();
    DrawTL(D3DPT_TRIANGLEFAN, corners);
    std::vector<bool> fan = Coverage();
    Clear();
    // The strip takes its corners in zigzag order, so its triangles meet along the diagonal from
    // corner 1 to corner 3, not the fan's 0 to 2. The coverage must not depend on which diagonal
    // is used.
    DrawTL(D3DPT_TRIANGLESTRIP, {corners[0], corners[1], corners[3], corners[2]});
    EXPECT_EQ(Coverage(), fan);
    Clear();
    DrawTL(D3DPT_TRIANGLELIST,
           {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]});
    EXPECT_EQ(Coverage(), fan);
    int count = 0;
    for (bool b : fan) count += b;
    // Pixel centres from 4.5 to 59.5 lie inside, 56 each way. The exact count also rules out three
    // equally wrong pictures.
    EXPECT_EQ(count, 56 * 56);
}

struct CFormatCase {
    const char* name;
    DWORD bits, red, green, blue;
};

// Replaces the fixture's usual setup so that the target is opened with the bit count and channel
// masks of the current parameter.
class RasterFormats : public CRasterTest, public ::testing::WithParamInterface<CFormatCase> {
protected:
    void SetUp() override {
        const CFormatCase& c = GetParam();
        Open(c.bits, c.red, c.green, c.blue);
    }
};

// The colour has a different amount in each channel, full red, half green and no blue, so swapped
// or shifted masks cannot give the right answer.
TEST_P(RasterFormats, OutputPacksTheColour) {
    DrawTL(D3DPT_TRIANGLEFAN, {TL(0, 0, 0.5f, 0xFFFF8000), TL(N, 0, 0.5f, 0xFFFF8000),
                               TL(N, N, 0.5f, 0xFFFF8000), TL(0, N, 0.5f, 0xFFFF8000)});
    uint32_t got = Pixel(10, 10);
    EXPECT_EQ(got >> 16, 0xFFu);
    // Half green is rounded to five or six bits in the 16-bit formats; full and zero survive
    // exactly, so red and blue need no tolerance.
    EXPECT_NEAR(static_cast<int>((got >> 8) & 255), 0x80, 8);
    EXPECT_EQ(got & 255, 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, RasterFormats,
                         ::testing::Values(CFormatCase{"Rgb565", 16, 0xF800, 0x07E0, 0x001F},
                                           CFormatCase{"Rgb555", 16, 0x7C00, 0x03E0, 0x001F},
                                           CFormatCase{"Xrgb8888", 32, 0xFF0000, 0xFF00, 0xFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CRasterTest, BadInputIsRefusedOrSkipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Nothing of these draws, and nothing crashes.
    EXPECT_EQ(DrawTL(D3DPT_TRIANGLELIST, {TL(nan, 0), TL(10, 0), TL(0, 10)}), D3D_OK);
    EXPECT_EQ(DrawTL(D3DPT_TRIANGLELIST, {TL(inf, 0), TL(10, inf), TL(0, 10)}), D3D_OK);
    EXPECT_EQ(DrawTL(D3DPT_TRIANGLELIST, {TL(-1e30f, -1e30f), TL(1e30f, 0), TL(0, 1e30f)}), D3D_OK);
    CTestTLVertex zeroW = TL(5, 5);
    // rhw is the reciprocal of w, so zero stands for a point at infinity, with no finite w to
    // recover.
    zeroW.rhw = 0;
    EXPECT_EQ(DrawTL(D3DPT_TRIANGLELIST, {zeroW, TL(30, 5), TL(5, 30)}), D3D_OK);
    // Untransformed vertices with values that break clipping arithmetic.
    D3DMATRIX identity, projection = Projection();
    Identity(identity);
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, &identity);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    // Beyond the non-finite values, 3e38 is close to the largest float, so sums overflow, and
    // 1e-38 is below the smallest normal one. Zero and -2 put vertices at or behind the eye.
    const float values[] = {nan, inf, -inf, 3e38f, -3e38f, 1e-38f, 0.0f, 0.5f, -2.0f};
    for (float a : values) {
        for (float b : values) {
            // Each of the 81 pairs is spread over x, y and z of different vertices, so a triangle
            // mixes bad coordinates with ordinary ones and has to be clipped rather than dropped
            // at first sight.
            CTestLVertex v[3] = {{a, 0.5f, b, 0, ~0u, 0, 0, 0, 0, 0},
                                 {1, b, 2, 0, ~0u, 0, 1, 0, 0, 0},
                                 {-1, -1, a, 0, ~0u, 0, 0, 1, 0, 0}};
            EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, v, 3, 0), D3D_OK);
            // Every triangle is drawn filled and again as lines, because edges have to cope with
            // the same values.
            device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
            EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, v, 3, 0), D3D_OK);
            device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
        }
    }
    // Refused calls.
    std::vector<CTestTLVertex> two = {TL(0, 0), TL(5, 5)};
    // A fan needs at least three vertices.
    EXPECT_NE(DrawTL(D3DPT_TRIANGLEFAN, two), D3D_OK);
    EXPECT_NE(device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x244, nullptr, 3, 0), D3D_OK);
    // 99 is no primitive type.
    EXPECT_NE(device->DrawPrimitive(99, 0x244, two.data(), 2, 0), D3D_OK);
    EXPECT_NE(device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x1000, two.data(), 2, 0), D3D_OK);
    EXPECT_NE(device->SetRenderState(100000, 1), D3D_OK);
    // Stages run from 0 to 7, so 8 is the first one out of range.
    EXPECT_NE(device->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3D_OK);
    // Huge texture coordinates wrap without reading outside the texture.
    IDirectDrawSurface7* texture =
        Texture(3, 5, 1, [](int, int x, int y) { return (x * 80u) << (y * 4); });
    // Sides of 3 and 5 are not powers of two, so wrapping cannot rely on masking the low bits of a
    // texel index.
    device->SetTexture(0, texture);
    EXPECT_EQ(DrawTL(D3DPT_TRIANGLELIST,
                     {TL(0, 0, 0.5f, ~0u, -1e9f, nan), TL(60, 0, 0.5f, ~0u, 1e9f, -1e9f),
                      TL(0, 60, 0.5f, ~0u, inf, 1e7f)}),
              D3D_OK);
}

TEST_F(CRasterTest, SceneBracketsAndFaults) {
    // The device starts outside a scene, so ending one is an error, and the bracket does not nest.
    EXPECT_EQ(device->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_SCENE_IN_SCENE);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    // Each name is also one of the four calls made below, so each injected fault has exactly one
    // call to hit.
    const char* calls[] = {"IDirect3DDevice7::SetRenderState", "IDirect3DDevice7::SetTexture",
                           "IDirect3DDevice7::Clear", "IDirect3DDevice7::SetTransform"};
    for (const char* call : calls) {
        Platform::InjectFault(call, E_FAIL);
        D3DMATRIX m;
        Identity(m);
        // The braces evaluate the calls from left to right, each once, whatever the others return.
        HRESULT results[] = {device->SetRenderState(D3DRENDERSTATE_ZENABLE, 1),
                             device->SetTexture(0, nullptr),
                             device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0),
                             device->SetTransform(D3DTRANSFORMSTATE_WORLD, &m)};
        int failures = 0;
        for (HRESULT r : results) failures += r == E_FAIL;
        // Exactly one failure means that the fault reached a call and did not spill over to the
        // other three.
        EXPECT_EQ(failures, 1) << call;
        // Drops any fault that was not used up, so that the next round starts with only its own.
        Platform::ClearFaults();
    }
}

}  // namespace
