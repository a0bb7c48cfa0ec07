// The lightmap textures of a sample map, pixel for pixel, against ones made
// the slow way: a staging surface copied into a texture surface, then 256
// SetPixel calls per face. Either display depth.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "map/mapreader.h"
#include "platform/gdi.h"
#include "tests/support/headless_app.h"
#include "tests/support/temp_drive.h"
#include "tests/world/test_viewer.h"

namespace {

// Every pixel of a surface's top level as 32-bit values, row by row.
std::vector<uint32_t> Pixels(IDirectDrawSurface7* surface) {
    std::vector<uint32_t> pixels;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return pixels;
    const DWORD bytes = desc.ddpfPixelFormat.dwRGBBitCount / 8;
    for (DWORD y = 0; y < desc.dwHeight; ++y)
        for (DWORD x = 0; x < desc.dwWidth; ++x) {
            uint32_t value = 0;
            std::memcpy(&value,
                        static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch + x * bytes,
                        bytes);
            pixels.push_back(value);
        }
    surface->Unlock(nullptr);
    return pixels;
}

// A lightmap texture through the staging road, painted texel by texel; a
// missing block paints white.
std::vector<uint32_t> SlowLightmap(CApplication& app, const uint8_t* block) {
    CTexture texture;
    texture.SetStage(1);
    IDirectDrawSurface7* staging =
        texture.CreateStagingSurface(app.GetDirectDraw(), app.GetD3DDevice(), 16, 16, 0);
    if (!staging) return {};
    texture.ChooseTextureFormat(app.GetD3DDevice(), staging);
    uint32_t made = texture.CreateTextureSurface(app.GetDirectDraw(), app.GetD3DDevice(), staging);
    staging->Release();
    if (made != 0) return {};
    HDC dc = texture.GetDC();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* t = block ? block + (y * 16 + x) * 3 : nullptr;
            SetPixel(dc, x, y, t ? RGB(t[0], t[1], t[2]) : RGB(255, 255, 255));
        }
    texture.ReleaseDC(dc);
    return Pixels(texture.GetSurface());
}

class LightmapPixelsTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { Platform::ResetForTest(); }
    void TearDown() override {
        app.rootNode.Clear();
        app.Shutdown(31);
        Platform::ResetForTest();
    }

    // Walks the node records and the tree together, checking the lightmaps
    // of every leaf it reaches.
    void CheckSubtree(const CMapContents& map, int32_t reference, CBspElement* element) {
        if (reference == 0 || !element) return;
        if (reference > 0) {
            ASSERT_FALSE(element->IsLeaf());
            auto* node = static_cast<CBspNode*>(element);
            const MapNodeRecord& record = map.nodes[reference - 1];
            CheckSubtree(map, record.front, node->front.get());
            CheckSubtree(map, record.back, node->back.get());
            return;
        }
        ASSERT_TRUE(element->IsLeaf());
        auto* leaf = static_cast<CBspLeaf*>(element);
        const MapLeafRecord& record = map.leaves[-reference - 1];
        ASSERT_EQ(leaf->faceCount, record.faceCount);
        for (int32_t i = 0; i < leaf->faceCount; ++i) {
            IDirectDrawSurface7* surface = leaf->lightmaps[i].GetSurface();
            if (!surface) continue;  // a face that is not drawn
            const uint8_t* block = map.LightmapBlock(record.firstFace + i);
            ++checked;
            if (!block) ++white;
            EXPECT_EQ(Pixels(surface), SlowLightmap(app, block)) << "face " << record.firstFace + i;
        }
    }

    AppConfig config = DeviceConfig();
    CTestViewer app;
    int checked = 0, white = 0;
};

TEST_P(LightmapPixelsTest, SampleMapLightmapsMatchTexelByTexelPainting) {
    config.bitsPerPixel = GetParam();
    ASSERT_TRUE(StartHeadlessDevice(app, config));
    CTempDrive drive("norvik_lightmap_pixels");
    std::filesystem::copy_file(std::filesystem::path(NORVIK_SAMPLES_DIR) / "maps" / "court.nvm",
                               drive.folder / "court.nvm");
    CMapContents map;
    ASSERT_EQ(ReadMapFile("C:\\court.nvm", map), MAP_READ_OK);
    // The last face loses its block, so that a white lightmap is compared too.
    ASSERT_GE(map.lightmaps.size(), MAP_LIGHTMAP_BYTES);
    map.lightmaps.resize(map.lightmaps.size() - MAP_LIGHTMAP_BYTES);
    BuildWorld(app.rootNode, map, nullptr, &app);
    ASSERT_FALSE(map.nodes.empty());
    CheckSubtree(map, 1, &app.rootNode);
    EXPECT_GT(checked, 50);
    EXPECT_EQ(white, 1);
}

INSTANTIATE_TEST_SUITE_P(DisplayDepths, LightmapPixelsTest, ::testing::Values(16u, 32u));

}  // namespace
