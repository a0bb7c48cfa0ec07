// The reference device draws with the rasterizer's baseline passes alone;
// its pictures are the RGB device's, whose fast passes draw the same.
#include <cstdlib>
#include <vector>

#include "tests/platform/d3d_fixture.h"

namespace {

constexpr int N = CRasterTest::SIZE;

class CReferenceDeviceTest : public CRasterTest {
protected:
    // The viewer's lit faces: a wrapped texture times a clamped lightmap,
    // bilinear, into 5-6-5, the case the fast passes take.
    std::vector<uint32_t> LitPicture(const GUID& id) {
        device->Release();
        device = nullptr;
        EXPECT_EQ(direct3D->CreateDevice(id, target, &device), D3D_OK);
        device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        device->SetTexture(0, Texture(16, 16, 1, [](int, int x, int y) {
                               return ((x * 37 + y * 91) & 255) << 16 | ((x * 13) & 255) << 8 |
                                      ((y * 29) & 255);
                           }));
        device->SetTexture(1, Texture(4, 4, 1, [](int, int x, int y) {
                               return (x * 60u + 40u) << 16 | (y * 60u + 40u) << 8 | 0x80u;
                           }));
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
        device->SetTextureStageState(1, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
        Clear();
        DrawTL(D3DPT_TRIANGLEFAN,
               {TL(1, 3, 0.5f, ~0u, -0.3f, 0, 0, 0), TL(63, 0, 0.4f, ~0u, 2.7f, 0, 1, 0),
                TL(60, 62, 0.6f, ~0u, 2.7f, 1.9f, 1, 1), TL(0, 58, 0.5f, ~0u, -0.3f, 1.9f, 0, 1)});
        std::vector<uint32_t> picture;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) picture.push_back(Pixel(x, y));
        return picture;
    }
};

TEST_F(CReferenceDeviceTest, DrawsTheRgbDevicesPicture) {
    std::vector<uint32_t> rgb = LitPicture(IID_IDirect3DRGBDevice);
    std::vector<uint32_t> reference = LitPicture(IID_IDirect3DRefDevice);
    ASSERT_EQ(rgb.size(), reference.size());
    // At most one step of a 5-bit channel apart, at a few pixels.
    int covered = 0, different = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        covered += rgb[i] != 0;
        different += rgb[i] != reference[i];
        for (int shift = 0; shift < 24; shift += 8)
            ASSERT_NEAR(static_cast<int>((rgb[i] >> shift) & 255),
                        static_cast<int>((reference[i] >> shift) & 255), 9)
                << "pixel " << i;
    }
    EXPECT_GT(covered, N * N / 2);
    EXPECT_LT(different, covered / 10);
}

}  // namespace
