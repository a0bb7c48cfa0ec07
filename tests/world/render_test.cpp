// The viewer's render step on the software device: the device states of
// each render mode, and headless frames of the two-room fixture compared
// with committed images (NORVIK_REGENERATE_IMAGES=1 rewrites them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/png.h"
#include "tests/world/test_viewer.h"
#include "tests/world/two_rooms.h"

namespace {

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        ASSERT_TRUE(StartHeadlessDevice(app, config));
        ASSERT_NE(app.DeviceField(), nullptr);
        // The device states the viewer sets once at start (its fonts are not
        // needed here).
        app.SetWorldMatrix(CMatrix(true));
        app.SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        app.SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        std::string path = TwoRooms::Write(drive.folder);
        delete[] app.path;
        app.path = new char[path.size() + 1];
        std::memcpy(app.path, path.c_str(), path.size() + 1);
        app.state = VIEWER_LOADING;
        app.OnUpdate();
        ASSERT_EQ(app.state, VIEWER_VIEWING);
        ASSERT_EQ(app.GetLoadError(), "");
        // In room A, looking along +x at the doorway into room B.
        app.camera.position = CVector(0.5f, 1.5f, 2.2f);
        app.camera.yaw = 0.15f;
        app.camera.pitch = -0.1f;
        app.SetViewMatrix(app.camera.UpdateView());
        hook = Platform::AddPresentHook([this](const Platform::CFrame& frame) {
            lastFrame = frame;
            pixels = Platform::FrameToRgb(frame);
            if (regenerate) Platform::WritePng(ExpectedPath(), frame);
        });
    }
    void TearDown() override {
        Platform::RemovePresentHook(hook);
        app.rootNode.Clear();
        app.Shutdown(31);
        Platform::ResetForTest();
    }
    std::string ExpectedPath() const {
        return std::string(NORVIK_TEST_DATA) + "/world_two_rooms_mode" + std::to_string(mode) +
               ".png";
    }
    // Renders one frame in the given mode and shows it.
    void Render(int32_t renderMode) {
        mode = renderMode;
        app.renderMode = renderMode;
        app.Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, 0);
        app.OnRender();
        app.Flip();
    }
    DWORD RenderState(DWORD state) {
        DWORD value = 0;
        app.DeviceField()->GetRenderState(state, &value);
        return value;
    }
    DWORD StageState(DWORD stage, DWORD type) {
        DWORD value = 0;
        app.DeviceField()->GetTextureStageState(stage, type, &value);
        return value;
    }
    void ExpectMatchesImage() {
        if (regenerate) return;
        int width = 0, height = 0;
        std::vector<uint32_t> expected;
        ASSERT_TRUE(Platform::ReadPng(ExpectedPath(), &width, &height, &expected))
            << ExpectedPath();
        ASSERT_EQ(width, lastFrame.width);
        ASSERT_EQ(height, lastFrame.height);
        ASSERT_EQ(pixels.size(), expected.size());
        // Within a tolerance: small rounding anywhere, large differences at
        // a few edge pixels only.
        size_t far = 0;
        uint64_t total = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            int worst = 0;
            for (int shift : {0, 8, 16}) {
                int a = static_cast<int>((pixels[i] >> shift) & 0xFF);
                int b = static_cast<int>((expected[i] >> shift) & 0xFF);
                worst = std::max(worst, std::abs(a - b));
                total += static_cast<uint64_t>(std::abs(a - b));
            }
            if (worst > 40) ++far;
        }
        EXPECT_LE(far, pixels.size() / 100) << "pixels far from " << ExpectedPath();
        EXPECT_LE(static_cast<double>(total) / (3.0 * pixels.size()), 3.0);
    }

    const bool regenerate = std::getenv("NORVIK_REGENERATE_IMAGES") != nullptr;
    CTempDrive drive{"norvik_world"};
    AppConfig config = DeviceConfig(320, 240);
    CTestViewer app;
    int hook = 0;
    int32_t mode = 0;
    Platform::CFrame lastFrame;
    std::vector<uint32_t> pixels;
};

TEST_F(RenderTest, EachModeSetsItsDeviceStates) {
    struct Expected {
        DWORD stage, type, value;
    };
    const Expected filtering[] = {{0, D3DTSS_MAXANISOTROPY, 6},
                                  {0, D3DTSS_MINFILTER, D3DTFN_ANISOTROPIC},
                                  {0, D3DTSS_MAGFILTER, D3DTFG_FLATCUBIC},
                                  {0, D3DTSS_MIPFILTER, D3DTFP_POINT}};
    struct Mode {
        int32_t mode;
        std::vector<Expected> stages;
        DWORD fill;
    };
    const Mode modes[] = {
        {RENDER_LIGHTMAPPED,
         {{0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
          {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1},
          {1, D3DTSS_COLORARG2, D3DTA_CURRENT},
          {1, D3DTSS_COLORARG1, D3DTA_TEXTURE},
          {1, D3DTSS_COLOROP, D3DTOP_MODULATE},
          {1, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP},
          {1, D3DTSS_TEXCOORDINDEX, 1}},
         D3DFILL_SOLID},
        {RENDER_WIREFRAME,
         {{0, D3DTSS_COLORARG1, D3DTA_TFACTOR},
          {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1},
          {1, D3DTSS_COLOROP, D3DTOP_DISABLE}},
         D3DFILL_WIREFRAME},
        // Entered from the wireframe mode: stage 1 stays disabled.
        {RENDER_ALL_LEAVES,
         {{0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
          {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1},
          {1, D3DTSS_COLOROP, D3DTOP_DISABLE}},
         D3DFILL_SOLID},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.mode);
        Render(m.mode);
        for (const Expected& e : filtering) EXPECT_EQ(StageState(e.stage, e.type), e.value);
        for (const Expected& e : m.stages)
            EXPECT_EQ(StageState(e.stage, e.type), e.value) << e.stage << " " << e.type;
        EXPECT_EQ(RenderState(D3DRENDERSTATE_FILLMODE), m.fill);
        EXPECT_EQ(RenderState(D3DRENDERSTATE_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
        if (m.mode == RENDER_WIREFRAME) {
            EXPECT_EQ(RenderState(D3DRENDERSTATE_TEXTUREFACTOR), 0xFFFFFFFFu);
        }
        // Modes 0 and 1 unbind both stages after drawing; mode 2 keeps the
        // last face's textures.
        IDirectDrawSurface7* bound = nullptr;
        app.DeviceField()->GetTexture(0, &bound);
        EXPECT_EQ(bound != nullptr, m.mode == RENDER_ALL_LEAVES);
        if (bound) bound->Release();
    }
}

TEST_F(RenderTest, FramesMatchTheExpectedImages) {
    for (int32_t m : {RENDER_LIGHTMAPPED, RENDER_WIREFRAME, RENDER_ALL_LEAVES}) {
        SCOPED_TRACE(m);
        Render(m);
        ASSERT_FALSE(pixels.empty());
        ExpectMatchesImage();
    }
}

TEST_F(RenderTest, ModesLookDifferent) {
    // The wireframe is mostly the grey fill; the lightmaps darken the
    // textured frame.
    std::vector<std::vector<uint32_t>> frames;
    for (int32_t m : {RENDER_LIGHTMAPPED, RENDER_WIREFRAME, RENDER_ALL_LEAVES}) {
        Render(m);
        frames.push_back(pixels);
    }
    auto brightness = [](const std::vector<uint32_t>& frame) {
        uint64_t sum = 0;
        for (uint32_t p : frame) sum += (p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF);
        return sum;
    };
    size_t grey = 0;
    for (uint32_t p : frames[1]) {
        int r = (p >> 16) & 0xFF;
        if (r > 60 && r < 90 && r == static_cast<int>(p & 0xFF)) ++grey;
    }
    EXPECT_GT(grey, frames[1].size() / 2);
    EXPECT_LT(brightness(frames[0]), brightness(frames[2]));
}

}  // namespace
