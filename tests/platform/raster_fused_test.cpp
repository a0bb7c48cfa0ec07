// The fused eight-pixel span pass against the chunk passes, called on the
// rasterizer directly: every configuration it takes must give the same
// colour and depth buffers and the same counts, at chunk boundaries, span
// tails, wrapped and clamped edges and over partly hidden surfaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/raster/raster.h"
#include "tests/platform/raster_test_scene.h"

namespace {

using namespace Raster;

constexpr int WIDTH = 203, HEIGHT = 71;  // rows wider than two chunks, odd sizes

struct CBuffers {
    std::vector<uint16_t> colour = std::vector<uint16_t>(WIDTH * HEIGHT, 0x1234);
    std::vector<float> depth = std::vector<float>(WIDTH * HEIGHT, 1.0f);
    CRasterStats stats;
};

CScreenVertex Vertex(float x, float y, float z, float w, float u0, float v0, float u1, float v1) {
    CScreenVertex v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.invW = 1.0f / w;
    v.uw[0] = u0 * v.invW;
    v.vw[0] = v0 * v.invW;
    v.uw[1] = u1 * v.invW;
    v.vw[1] = v1 * v.invW;
    v.r = v.g = v.b = v.a = 255;
    return v;
}

struct CCase {
    const char* name;
    int surfaceWidth, surfaceHeight;
    bool clampSurface;
    bool lightmap;  // a second, modulating stage with a 16 x 16 clamped map
    DepthFunc depthFunc;
    bool depthTest, depthWrite;
    float uScale;                                      // texture repeats across the quad
    bool pointSurface = false, pointLightmap = false;  // point-sampled, not bilinear
};

CRasterConfig Config(const CCase& c, const CTexture& surface, const CTexture& lightmap,
                     CBuffers& b) {
    CRasterConfig cfg;
    cfg.colour = reinterpret_cast<uint8_t*>(b.colour.data());
    cfg.pitch = WIDTH * 2;
    cfg.format = TargetFormat::RGB565;
    cfg.depth = b.depth.data();
    cfg.depthPitch = WIDTH;
    cfg.depthTest = c.depthTest;
    cfg.depthWrite = c.depthWrite;
    cfg.depthFunc = c.depthFunc;
    cfg.clipX0 = 1;
    cfg.clipY0 = 0;
    cfg.clipX1 = WIDTH - 2;
    cfg.clipY1 = HEIGHT;
    cfg.cull = Cull::NONE;
    cfg.stages[0].op = CombineOp::SELECT_ARG1;
    cfg.stages[0].arg1 = Arg::TEXTURE;
    cfg.stages[0].texture = &surface;
    cfg.stages[0].clampU = cfg.stages[0].clampV = c.clampSurface;
    cfg.stages[0].mipmaps = true;  // one level: no choice to make
    cfg.stages[0].bilinear = !c.pointSurface;
    if (c.lightmap) {
        ModulateByLightmap(cfg, lightmap);
        cfg.stages[1].bilinear = !c.pointLightmap;
    }
    ResolveStages(cfg);
    return cfg;
}

// Draws a tilted quad in perspective, then a second, nearer one crossing
// it, so that spans partly fail the depth test.
void DrawScene(const CCase& c, const CTexture& surface, const CTexture& lightmap, CBuffers& b) {
    CRasterConfig cfg = Config(c, surface, lightmap, b);
    float s = c.uScale;
    CScreenVertex far0 = Vertex(-30.5f, -4.25f, 0.9f, 9.0f, -0.37f * s, -0.2f, -0.1f, -0.05f);
    CScreenVertex far1 = Vertex(250.3f, 3.6f, 0.3f, 1.5f, 1.9f * s, -0.3f, 1.1f, -0.02f);
    CScreenVertex far2 = Vertex(231.7f, 77.2f, 0.35f, 1.8f, 2.1f * s, 1.7f, 1.05f, 1.08f);
    CScreenVertex far3 = Vertex(-12.1f, 60.9f, 0.8f, 7.0f, -0.2f * s, 1.2f, -0.03f, 0.97f);
    DrawTriangle(cfg, far0, far1, far2, &b.stats);
    DrawTriangle(cfg, far0, far2, far3, &b.stats);
    CScreenVertex near0 = Vertex(40.2f, 10.7f, 0.5f, 3.0f, 0.1f, 0.1f, 0.2f, 0.3f);
    CScreenVertex near1 = Vertex(180.9f, 30.1f, 0.55f, 3.3f, 3.3f * s, 0.4f, 0.9f, 0.4f);
    CScreenVertex near2 = Vertex(70.4f, 66.6f, 0.6f, 3.6f, 0.5f, 2.9f, 0.3f, 0.95f);
    DrawTriangle(cfg, near0, near1, near2, &b.stats);
    // The same triangle again: less-or-equal passes it, less rejects it.
    DrawTriangle(cfg, near0, near1, near2, &b.stats);
}

TEST(RasterFusedSpans, GiveThePicturesOfTheChunkPasses) {
    const CCase cases[] = {
        {"surface 128 wrap", 128, 128, false, false, DepthFunc::LESS_EQUAL, true, true, 1.0f},
        {"surface and lightmap", 128, 128, false, true, DepthFunc::LESS_EQUAL, true, true, 1.0f},
        {"clamped surface, lightmap", 64, 32, true, true, DepthFunc::LESS_EQUAL, true, true, 1.3f},
        {"less, no depth write", 16, 8, false, true, DepthFunc::LESS, true, false, 3.0f},
        {"less with writes", 16, 8, false, true, DepthFunc::LESS, true, true, 3.0f},
        {"no depth test", 32, 32, false, true, DepthFunc::LESS_EQUAL, false, true, 1.0f},
        {"narrowest wrapped", 1, 8, false, true, DepthFunc::LESS_EQUAL, true, true, 2.5f},
        {"narrowest clamped", 2, 1, true, true, DepthFunc::LESS_EQUAL, true, true, 2.5f},
        {"heavy minification", 256, 256, false, true, DepthFunc::LESS_EQUAL, true, true, 40.0f},
        {"coordinates far out", 8, 8, false, false, DepthFunc::LESS_EQUAL, true, true, 3e6f},
        // Point-sampled stages: the viewer's lightmaps unless smoothed.
        {"point lightmap", 128, 128, false, true, DepthFunc::LESS_EQUAL, true, true, 1.0f, false,
         true},
        {"point surface, clamped", 64, 32, true, true, DepthFunc::LESS, true, true, 1.3f, true,
         false},
        {"both point, minified", 256, 256, false, true, DepthFunc::LESS_EQUAL, true, true, 40.0f,
         true, true},
        {"point, narrowest clamped", 2, 1, true, true, DepthFunc::LESS_EQUAL, true, true, 2.5f,
         true, true},
        {"point, coordinates far out", 8, 8, false, false, DepthFunc::LESS_EQUAL, true, true, 3e6f,
         true, false},
    };
    const bool wide = __builtin_cpu_supports("avx2");
    for (const CCase& c : cases) {
        CTexture surface = NoiseTexture(c.surfaceWidth, c.surfaceHeight, 7);
        CTexture lightmap = NoiseTexture(16, 16, 99);
        CBuffers fused, chunked;
        AllowFusedSpans(true);
        {
            // The comparison means something only where the fused pass runs.
            CRasterConfig cfg = Config(c, surface, lightmap, fused);
            CPreparedTriangle t;
            CScreenVertex a = Vertex(10, 10, 0.5f, 1, 0, 0, 0, 0);
            CScreenVertex b = Vertex(90, 12, 0.5f, 1, 1, 0, 1, 0);
            CScreenVertex d = Vertex(40, 60, 0.5f, 1, 0, 1, 0, 1);
            ASSERT_TRUE(PrepareTriangle(cfg, a, b, d, &t, nullptr)) << c.name;
            EXPECT_EQ(t.fused, wide) << c.name;
        }
        DrawScene(c, surface, lightmap, fused);
        AllowFusedSpans(false);
        DrawScene(c, surface, lightmap, chunked);
        AllowFusedSpans(true);
        int changed = 0;
        for (uint16_t p : chunked.colour) changed += p != 0x1234;
        EXPECT_GT(changed, WIDTH * HEIGHT / 2) << c.name;
        EXPECT_TRUE(fused.colour == chunked.colour) << c.name;
        EXPECT_EQ(std::memcmp(fused.depth.data(), chunked.depth.data(),
                              fused.depth.size() * sizeof(float)),
                  0)
            << c.name;
        EXPECT_EQ(fused.stats.fragments, chunked.stats.fragments) << c.name;
        EXPECT_EQ(fused.stats.pixels, chunked.stats.pixels) << c.name;
        EXPECT_EQ(fused.stats.triangles, chunked.stats.triangles) << c.name;
    }
}

// The quad tables follow the texels: a texture whose texels change and
// whose tables are forgotten draws with the new texels.
TEST(RasterFusedSpans, ForgottenQuadTablesAreBuiltAgain) {
    const CCase c{"surface", 32, 32, false, true, DepthFunc::LESS_EQUAL, true, true, 1.0f};
    CTexture surface = NoiseTexture(32, 32, 7);
    CTexture lightmap = NoiseTexture(16, 16, 99);
    CBuffers before;
    DrawScene(c, surface, lightmap, before);
    for (uint32_t& texel : surface.storage[0]) texel ^= 0x00FFFFFF;
    surface.ForgetQuads();
    CBuffers fused, chunked;
    DrawScene(c, surface, lightmap, fused);
    AllowFusedSpans(false);
    DrawScene(c, surface, lightmap, chunked);
    AllowFusedSpans(true);
    EXPECT_FALSE(before.colour == fused.colour);
    EXPECT_TRUE(fused.colour == chunked.colour);
}

}  // namespace
