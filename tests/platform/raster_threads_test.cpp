// Frames drawn by several threads, strip by strip once the frame's pixels
// are needed, give the buffers and counts of one thread: filled and
// wireframe, fused and chunk passes, triangles crossing many strips, fills
// between draw calls and lines; and the device finishes pending drawing
// before anyone reads or changes what it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/raster/pipeline.h"
#include "platform/raster/raster.h"
#include "tests/platform/d3d_fixture.h"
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

// A config that draws into the picture, both faces of every triangle.
CRasterConfig PictureConfig(CPicture& p) {
    CRasterConfig cfg;
    cfg.colour = reinterpret_cast<uint8_t*>(p.colour.data());
    cfg.pitch = WIDTH * 2;
    cfg.depth = p.depth.data();
    cfg.depthPitch = WIDTH;
    cfg.clipX1 = WIDTH;
    cfg.clipY1 = HEIGHT;
    cfg.cull = Cull::NONE;
    return cfg;
}

struct CCase {
    const char* name;
    bool wireframe;
    bool diffuse;  // stage 0 modulates by the vertex colour: the chunk passes
    Topology topology;
};

void DrawScene(const CCase& c, const CTexture& surface, const CTexture& lightmap, CPicture& p) {
    CRasterConfig cfg = PictureConfig(p);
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
        if (&shape == &shapes[1]) {
            // Between the calls: a fill of colour and of depth over part of
            // what the first drew, which the later ones draw over again.
            CFill fill;
            fill.base = cfg.colour;
            fill.pitch = cfg.pitch;
            fill.value = 0x1234;
            fill.x0 = 40, fill.y0 = 10, fill.x1 = 150, fill.y1 = 70;
            Fill(fill);
            fill.base = reinterpret_cast<uint8_t*>(cfg.depth);
            fill.pitch = WIDTH * 4;
            fill.isDepth = true;
            fill.depth = 0.45f;
            fill.x0 = 5, fill.y0 = 50, fill.x1 = 90, fill.y1 = 131;
            Fill(fill);
        }
        CDrawCall call{};
        call.topology = c.topology;
        call.vertices = reinterpret_cast<const uint8_t*>(shape);
        call.vertexCount = 4;
        ASSERT_TRUE(CVertexLayout::From(0x244, &call.layout));
        call.viewport.width = WIDTH;
        call.viewport.height = HEIGHT;
        Draw(cfg, call, &p.stats);
    }
    FinishDrawing();
}

TEST(RasterThreads, SeveralThreadsGiveThePictureOfOneThread) {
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
        for (int threads : {2, 3, 7, 16}) {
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

// Frames of a few lines each, one after another: the workers woken for one
// often get a core only when it is over, or during the next. Each frame
// still gives the pixels and counts of one thread, with no work done twice.
TEST(RasterThreads, ShortFramesInARowCountEveryPixelOnce) {
    const CVertex strip[] = {
        {3.5f, 2.5f, 0.5f, 1, 0xFFFF0000u, 0, 0, 0, 0},
        {150.5f, 120.5f, 0.4f, 1, 0xFF00FF00u, 0, 0, 0, 0},
        {10.5f, 127.5f, 0.3f, 1, 0xFF0000FFu, 0, 0, 0, 0},
        {140.5f, 5.5f, 0.6f, 1, 0xFFFFFFFFu, 0, 0, 0, 0},
    };
    auto frame = [&](CPicture& p, int shift) {
        CRasterConfig cfg = PictureConfig(p);
        cfg.stages[0].op = CombineOp::SELECT_ARG1;
        cfg.stages[0].arg1 = Arg::DIFFUSE;
        ResolveStages(cfg);
        std::vector<CVertex> moved(std::begin(strip), std::end(strip));
        for (CVertex& v : moved) v.x -= static_cast<float>(shift % 7);
        CDrawCall call{};
        call.topology = Topology::LINE_STRIP;
        call.vertices = reinterpret_cast<const uint8_t*>(moved.data());
        call.vertexCount = static_cast<int>(moved.size());
        EXPECT_TRUE(CVertexLayout::From(0x244, &call.layout));
        call.viewport.width = WIDTH;
        call.viewport.height = HEIGHT;
        Draw(cfg, call, &p.stats);
        FinishDrawing();
    };
    std::vector<CPicture> one(7);
    SetDrawThreads(1);
    for (int i = 0; i < 7; ++i) frame(one[static_cast<size_t>(i)], i);
    ASSERT_GT(one[0].stats.pixels, 300u);
    SetDrawThreads(16);
    for (int i = 0; i < 400; ++i) {
        CPicture several;
        frame(several, i);
        const CPicture& expected = one[static_cast<size_t>(i % 7)];
        ASSERT_TRUE(several.colour == expected.colour) << "frame " << i;
        ASSERT_EQ(several.stats.fragments, expected.stats.fragments) << "frame " << i;
        ASSERT_EQ(several.stats.pixels, expected.stats.pixels) << "frame " << i;
    }
    SetDrawThreads(1);
}

// A frame that is never finished does not pile up without end: it is drawn
// in parts as it grows, and the parts give the picture of one thread.
TEST(RasterThreads, AnUnfinishedFrameIsDrawnInParts) {
    // Small overlapping triangles, as many a call as a call may have.
    std::vector<CVertex> vertices;
    for (int i = 0; vertices.size() + 3 <= 0xFFFF; ++i) {
        float x = static_cast<float>(i * 7 % (WIDTH - 3)),
              y = static_cast<float>(i * 3 % (HEIGHT - 3));
        float z = static_cast<float>(i % 97) / 97.0f;
        uint32_t colour = 0xFF000000u | (static_cast<uint32_t>(i) * 2654435761u >> 8);
        vertices.push_back({x, y, z, 1, colour, 0, 0, 0, 0});
        vertices.push_back({x + 2.5f, y + 0.5f, z, 1, colour, 0, 0, 0, 0});
        vertices.push_back({x + 0.5f, y + 2.5f, z, 1, colour, 0, 0, 0, 0});
    }
    constexpr int CALLS = 7;
    auto draw = [&](int threads, CPicture& p) {
        SetDrawThreads(threads);
        CRasterConfig cfg = PictureConfig(p);
        cfg.stages[0].op = CombineOp::SELECT_ARG1;
        cfg.stages[0].arg1 = Arg::DIFFUSE;
        ResolveStages(cfg);
        CDrawCall call{};
        call.topology = Topology::TRIANGLE_LIST;
        call.vertices = reinterpret_cast<const uint8_t*>(vertices.data());
        call.vertexCount = static_cast<int>(vertices.size());
        EXPECT_TRUE(CVertexLayout::From(0x244, &call.layout));
        call.viewport.width = WIDTH;
        call.viewport.height = HEIGHT;
        size_t mostPending = 0;
        for (int c = 0; c < CALLS; ++c) {
            Draw(cfg, call, &p.stats);
            mostPending = std::max(mostPending, PendingDrawing());
        }
        FinishDrawing();
        return mostPending;
    };
    CPicture one, several;
    draw(1, one);
    size_t mostPending = draw(3, several);
    const uint64_t triangles = uint64_t{CALLS} * (vertices.size() / 3);
    EXPECT_EQ(one.stats.triangles, triangles);
    EXPECT_LT(mostPending, triangles);  // some was drawn before the end
    EXPECT_EQ(PendingDrawing(), 0u);
    EXPECT_TRUE(several.colour == one.colour);
    EXPECT_EQ(std::memcmp(several.depth.data(), one.depth.data(), one.depth.size() * sizeof(float)),
              0);
    EXPECT_EQ(several.stats.triangles, one.stats.triangles);
    EXPECT_EQ(several.stats.fragments, one.stats.fragments);
    EXPECT_EQ(several.stats.pixels, one.stats.pixels);
    SetDrawThreads(1);
}

// The device's pending triangles are drawn before their pixels are read, a
// texture they sample is changed, or the texture goes: each frame equals the
// frame of one thread.
class CDeferredDeviceTest : public CRasterTest {
protected:
    void TearDown() override {
        CRasterTest::TearDown();
        SetDrawThreads(1);
    }

    void Quad(float x0, float y0, float x1, float y1, float z) {
        DrawTL(D3DPT_TRIANGLEFAN,
               {TL(x0, y0, z, 0xFFFFFFFF, 0, 0), TL(x1, y0, z, 0xFFFFFFFF, 1, 0),
                TL(x1, y1, z, 0xFFFFFFFF, 1, 1), TL(x0, y1, z, 0xFFFFFFFF, 0, 1)});
    }

    // Every pixel of the target, read through a lock.
    std::vector<uint32_t> Picture() {
        std::vector<uint32_t> p;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) p.push_back(Pixel(x, y));
        return p;
    }

    // Fills a 5-6-5 texture with one value through a lock.
    static void Paint(IDirectDrawSurface7* texture, uint16_t value) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        ASSERT_EQ(texture->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        for (DWORD y = 0; y < desc.dwHeight; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(desc.lpSurface) +
                                                    y * desc.lPitch);
            std::fill(row, row + desc.dwWidth, value);
        }
        texture->Unlock(nullptr);
    }

    // Draws a frame that reads the target mid-scene, repaints its texture
    // between draw calls and releases it before the scene ends.
    std::vector<uint32_t> Frame(int threads, std::vector<uint32_t>* midScene) {
        SetDrawThreads(threads);
        IDirectDrawSurface7* texture =
            Texture(8, 8, 1, [](int, int x, int y) { return (x * 37 + y * 91) * 0x010203u; });
        device->SetTexture(0, texture);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        EXPECT_EQ(device->BeginScene(), D3D_OK);
        Clear(0x203040);
        Quad(2, 3, 50, 61, 0.5f);
        *midScene = Picture();
        Paint(texture, 0xF81F);
        Quad(20, 1, 63, 40, 0.4f);
        Paint(texture, 0x07E0);
        Quad(10, 30, 60, 50, 0.3f);
        device->SetTexture(0, nullptr);
        textures.clear();
        texture->Release();
        Quad(30, 10, 40, 63, 0.2f);
        EXPECT_EQ(device->EndScene(), D3D_OK);
        return Picture();
    }
};

TEST_F(CDeferredDeviceTest, PendingDrawingIsFinishedBeforeItsInputsChange) {
    std::vector<uint32_t> oneMid, severalMid;
    std::vector<uint32_t> one = Frame(1, &oneMid);
    for (int threads : {2, 5}) {
        Clear();
        std::vector<uint32_t> several = Frame(threads, &severalMid);
        EXPECT_TRUE(severalMid == oneMid) << threads << " threads";
        EXPECT_TRUE(several == one) << threads << " threads";
    }
    // The picture shows all three paintings of the texture.
    for (uint32_t colour : {0xFF00FFu, 0x00FF00u, 0xFFFFFFu})
        EXPECT_NE(std::count(one.begin(), one.end(), colour), 0) << std::hex << colour;
}

}  // namespace
