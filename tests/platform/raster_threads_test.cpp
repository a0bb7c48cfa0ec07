// Draw calls shared between threads by bands of rows give the buffers and
// counts of one thread: filled and wireframe, fused and chunk passes,
// triangles crossing many bands and lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/raster/pipeline.h"
#include "platform/raster/raster.h"
#include "tests/platform/raster_test_scene.h"

namespace {

using namespace Raster;

constexpr int WIDTH = 157, HEIGHT = 131;

// Screen-space vertex of format 0x244.
struct CVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u0, v0, u1, v1;
};

struct CPicture {
    std::vector<uint16_t> colour = std::vector<uint16_t>(WIDTH * HEIGHT, 0);
    std::vector<float> depth = std::vector<float>(WIDTH * HEIGHT, 1.0f);
    CRasterStats stats;
};

struct CCase {
    const char* name;
    bool wireframe;
    bool diffuse;  // stage 0 modulates by the vertex colour: the chunk passes
    Topology topology;
};

void DrawScene(const CCase& c, const CTexture& surface, const CTexture& lightmap, CPicture& p) {
    CRasterConfig cfg;
    cfg.colour = reinterpret_cast<uint8_t*>(p.colour.data());
    cfg.pitch = WIDTH * 2;
    cfg.depth = p.depth.data();
    cfg.depthPitch = WIDTH;
    cfg.clipX1 = WIDTH;
    cfg.clipY1 = HEIGHT;
    cfg.cull = Cull::NONE;
    cfg.wireframe = c.wireframe;
    cfg.stages[0].op = c.diffuse ? CombineOp::MODULATE : CombineOp::SELECT_ARG1;
    cfg.stages[0].arg1 = Arg::TEXTURE;
    cfg.stages[0].arg2 = Arg::DIFFUSE;
    cfg.stages[0].texture = &surface;
    ModulateByLightmap(cfg, lightmap);
    ResolveStages(cfg);
    // Overlapping fans at varying depths, one reaching past every edge.
    const CVertex shapes[3][4] = {
        {{-20.5f, -9.7f, 0.8f, 0.2f, 0xFFFF8040u, -0.2f, -0.3f, 0, 0},
         {180.2f, 4.1f, 0.3f, 0.9f, 0xFF40FF80u, 2.3f, -0.1f, 1, 0},
         {170.9f, 150.6f, 0.35f, 0.8f, 0xFF8040FFu, 2.1f, 1.9f, 1, 1},
         {-5.3f, 120.2f, 0.7f, 0.3f, 0xFFFFFFFFu, -0.1f, 1.4f, 0, 1}},
        {{30.3f, 20.8f, 0.5f, 0.5f, 0xFFFFFFFFu, 0.1f, 0.2f, 0.1f, 0.1f},
         {120.6f, 35.2f, 0.55f, 0.45f, 0xFF808080u, 3.1f, 0.4f, 0.9f, 0.2f},
         {100.1f, 110.4f, 0.6f, 0.4f, 0xFF20C0C0u, 2.7f, 2.2f, 0.8f, 0.9f},
         {25.7f, 95.9f, 0.52f, 0.48f, 0xFFC02020u, 0.3f, 2.5f, 0.2f, 0.8f}},
        {{60.5f, 1.5f, 0.2f, 1.0f, 0xFFFFFFFFu, 0, 0, 0, 0},
         {61.5f, 129.5f, 0.9f, 1.0f, 0xFFFFFFFFu, 0, 4, 0, 1},
         {64.5f, 129.5f, 0.9f, 1.0f, 0xFFFFFFFFu, 1, 4, 1, 1},
         {63.5f, 1.5f, 0.2f, 1.0f, 0xFFFFFFFFu, 1, 0, 1, 0}},
    };
    for (const auto& shape : shapes) {
        CDrawCall call{};
        call.topology = c.topology;
        call.vertices = reinterpret_cast<const uint8_t*>(shape);
        call.vertexCount = 4;
        ASSERT_TRUE(CVertexLayout::From(0x244, &call.layout));
        call.viewport.width = WIDTH;
        call.viewport.height = HEIGHT;
        Draw(cfg, call, &p.stats);
    }
}

TEST(RasterThreads, BandsGiveThePictureOfOneThread) {
    const CCase cases[] = {
        {"fused fans", false, false, Topology::TRIANGLE_FAN},
        {"triangle list, chunk passes", false, true, Topology::TRIANGLE_LIST},
        {"diffuse fans", false, true, Topology::TRIANGLE_FAN},
        {"wireframe", true, false, Topology::TRIANGLE_FAN},
        {"line strips", false, false, Topology::LINE_STRIP},
    };
    CTexture surface = NoiseTexture(64, 64, 5), lightmap = NoiseTexture(16, 16, 17);
    for (const CCase& c : cases) {
        CPicture one;
        SetDrawThreads(1);
        DrawScene(c, surface, lightmap, one);
        int drawn = 0;
        for (uint16_t v : one.colour) drawn += v != 0;
        EXPECT_GT(drawn,
                  c.wireframe || c.topology == Topology::LINE_STRIP ? 200 : WIDTH * HEIGHT / 2)
            << c.name;
        for (int threads : {2, 3, 7}) {
            CPicture several;
            SetDrawThreads(threads);
            DrawScene(c, surface, lightmap, several);
            EXPECT_TRUE(several.colour == one.colour) << c.name << ", " << threads << " threads";
            EXPECT_EQ(std::memcmp(several.depth.data(), one.depth.data(),
                                  one.depth.size() * sizeof(float)),
                      0)
                << c.name << ", " << threads << " threads";
            EXPECT_EQ(several.stats.triangles, one.stats.triangles) << c.name;
            EXPECT_EQ(several.stats.fragments, one.stats.fragments) << c.name;
            EXPECT_EQ(several.stats.pixels, one.stats.pixels) << c.name;
        }
    }
    SetDrawThreads(1);
}

// The bands of a config split lines too: drawn band by band they give the
// whole line, each row once.
TEST(RasterThreads, LineBandsAddUpToTheWholeLines) {
    auto draw = [](int bandCount, int band, CPicture& p) {
        CRasterConfig cfg;
        cfg.colour = reinterpret_cast<uint8_t*>(p.colour.data());
        cfg.pitch = WIDTH * 2;
        cfg.depth = p.depth.data();
        cfg.depthPitch = WIDTH;
        cfg.clipX1 = WIDTH;
        cfg.clipY1 = HEIGHT;
        cfg.bandCount = bandCount;
        cfg.band = band;
        ResolveStages(cfg);
        CScreenVertex a{}, b{}, c{};
        a.x = 3.2f, a.y = -4.5f, a.z = 0.5f, a.invW = 1, a.r = 255;
        b.x = 140.7f, b.y = 128.1f, b.z = 0.2f, b.invW = 1, b.g = 255;
        c.x = 20.4f, c.y = 126.9f, c.z = 0.4f, c.invW = 1, c.b = 255;
        CLineBatch batch(cfg, &p.stats);
        batch.Add(a, b);
        batch.Add(b, c);
        batch.Add(c, a);
        batch.Add(a, b);  // again: less-or-equal passes it
    };
    CPicture whole, banded;
    draw(1, 0, whole);
    for (int band = 0; band < 3; ++band) draw(3, band, banded);
    int drawn = 0;
    for (uint16_t v : whole.colour) drawn += v != 0;
    EXPECT_GT(drawn, 300);
    EXPECT_TRUE(banded.colour == whole.colour);
    EXPECT_EQ(banded.stats.pixels, whole.stats.pixels);
}

}  // namespace
