// A textured, lightmapped room drawn through the framework's calls, the way
// the viewer draws its world: one triangle fan per face, surface texture on
// stage 0 times lightmap on stage 1, the camera so close to a wall that the
// wall, the floor and the ceiling cross the near plane. The frame is
// compared with tests/data/render/; NORVIK_REGENERATE_IMAGES=1 rewrites it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/vector.h"
#include "core/vertex.h"
#include "platform/png.h"
#include "tests/framework/display_fixture.h"
#include "tests/support/mip_chain.h"
#include "tests/support/surface_pixels.h"

namespace {

constexpr int WIDTH = 320, HEIGHT = 240;

struct CFace {
    std::vector<CLVertex> vertices;
    int texture;
    IDirectDrawSurface7* lightmap;
};

class CSceneTest : public CDisplayTest {
protected:
    void SetUp() override {
        CDisplayTest::SetUp();
        config.width = WIDTH;
        config.height = HEIGHT;
        Start(true);
        BuildRoom();
        hook = Platform::AddPresentHook(
            [this](const Platform::CFrame& frame) { frameRgb = Platform::FrameToRgb(frame); });
    }
    void TearDown() override {
        Platform::RemovePresentHook(hook);
        for (IDirectDrawSurface7* s : surfaces) s->Release();
        CDisplayTest::TearDown();
    }

    // A texture surface in the display format filled by texel(level, x, y).
    template <class Texel>
    IDirectDrawSurface7* MakeTexture(int size, int levels, Texel texel) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (levels > 1 ? DDSD_MIPMAPCOUNT : 0);
        desc.dwWidth = desc.dwHeight = static_cast<DWORD>(size);
        desc.dwMipMapCount = static_cast<DWORD>(levels);
        desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_3DDEVICE |
                              (levels > 1 ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0);
        IDirectDrawSurface7* top = nullptr;
        EXPECT_EQ(app->GetDirectDraw()->CreateSurface(&desc, &top, nullptr), DD_OK);
        FillMipChain565(top, texel);
        surfaces.push_back(top);
        return top;
    }

    // A quad face from corner o along edges a and b, split into n x n faces,
    // each with its own 16 x 16 lightmap lit by a point light.
    void AddWall(CVector o, CVector a, CVector b, int n, int texture) {
        const CVector light(2.0f, 3.0f, 4.0f);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                CVector p0 = o + a * (static_cast<float>(i) / n) + b * (static_cast<float>(j) / n);
                CVector da = a * (1.0f / n), db = b * (1.0f / n);
                IDirectDrawSurface7* lightmap = MakeTexture(16, 1, [&](int, int x, int y) {
                    CVector p = p0 + da * ((x + 0.5f) / 16.0f) + db * ((y + 0.5f) / 16.0f);
                    CVector d = p - light;
                    float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                    float bright = std::clamp(1.3f - distance / 14.0f, 0.15f, 1.0f);
                    uint32_t v = static_cast<uint32_t>(bright * 255.0f);
                    return (v << 16) | (v << 8) | (v * 7 / 8);
                });
                CFace face{{}, texture, lightmap};
                CVector corners[4] = {p0, p0 + da, p0 + da + db, p0 + db};
                float lu[4] = {0, 1, 1, 0}, lv[4] = {0, 0, 1, 1};
                for (int k = 0; k < 4; ++k) {
                    // Surface texture: one repeat per 2 world units.
                    float su = (i + lu[k]) * a.Length() / n / 2.0f;
                    float sv = (j + lv[k]) * b.Length() / n / 2.0f;
                    face.vertices.emplace_back(corners[k], 0xFFFFFFFF, su, sv, lu[k], lv[k]);
                }
                faces.push_back(face);
            }
        }
    }

    void BuildRoom() {
        textures[0] = MakeTexture(64, 7, [](int l, int x, int y) {  // floor tiles
            int s = 1 << l;
            bool dark = (((x * s) / 16) + ((y * s) / 16)) & 1;
            bool grout = ((x * s) % 16) < 1 || ((y * s) % 16) < 1;
            return grout ? 0x303030u : (dark ? 0x904030u : 0xC0A080u);
        });
        textures[1] = MakeTexture(64, 7, [](int l, int x, int) {  // wall stripes
            int s = 1 << l;
            return ((x * s) / 8) & 1 ? 0x4060C0u : 0xE0E0F0u;
        });
        textures[2] = MakeTexture(64, 7, [](int l, int, int y) {  // ceiling
            int s = 1 << l;
            return ((y * s) / 32) & 1 ? 0x808080u : 0xA0A090u;
        });
        const float X = 10, Y0 = -3, Y1 = 5, Z = 10;
        AddWall(CVector(-X, Y0, -Z), CVector(2 * X, 0, 0), CVector(0, 0, 2 * Z), 4, 0);
        AddWall(CVector(-X, Y1, -Z), CVector(2 * X, 0, 0), CVector(0, 0, 2 * Z), 4, 2);
        AddWall(CVector(-X, Y0, -Z), CVector(0, 0, 2 * Z), CVector(0, Y1 - Y0, 0), 4, 1);
        AddWall(CVector(X, Y0, -Z), CVector(0, 0, 2 * Z), CVector(0, Y1 - Y0, 0), 4, 1);
        AddWall(CVector(-X, Y0, Z), CVector(2 * X, 0, 0), CVector(0, Y1 - Y0, 0), 4, 1);
        AddWall(CVector(-X, Y0, -Z), CVector(2 * X, 0, 0), CVector(0, Y1 - Y0, 0), 4, 1);
        // A pillar in the middle of the room.
        AddWall(CVector(1, Y0, 3), CVector(2, 0, 0), CVector(0, Y1 - Y0, 0), 1, 1);
        AddWall(CVector(1, Y0, 3), CVector(0, 0, 2), CVector(0, Y1 - Y0, 0), 1, 1);
    }

    // The viewer's frame in mode 0 (lightmapped) or 1 (wireframe).
    void Render(int mode) {
        CMatrix view;
        view.LookAt(CVector(-9.4f, 0.5f, -6.0f), CVector(0.0f, -0.5f, 4.0f), CVector(0, 1, 0),
                    true);
        app->SetViewMatrix(view);
        app->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        app->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        app->BeginScene();
        app->ClearZBuffer();
        app->SetTextureStageState(0, D3DTSS_MAXANISOTROPY, 6);
        app->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_ANISOTROPIC);
        app->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_FLATCUBIC);
        app->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
        if (mode == 0) {
            app->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            app->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            app->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
            app->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            app->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
            app->SetTextureStageState(1, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
            app->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
            app->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
        } else {
            app->Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT,
                      app->ColourToPixel(0.3f, 0.3f, 0.3f));
            app->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFF);
            app->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
            app->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            app->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            app->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
        }
        app->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
        IDirect3DDevice7* device = app->GetD3DDevice();
        for (CFace& face : faces) {
            device->SetTexture(0, textures[face.texture]);
            device->SetTexture(1, face.lightmap);
            app->DrawPrimitive(D3DPT_TRIANGLEFAN, FVF_LVERTEX, face.vertices.data(),
                               static_cast<DWORD>(face.vertices.size()), 0);
        }
        device->SetTexture(0, nullptr);
        device->SetTexture(1, nullptr);
        app->EndScene();
        app->Flip();
    }

    std::vector<IDirectDrawSurface7*> surfaces;
    IDirectDrawSurface7* textures[3] = {};
    std::vector<CFace> faces;
    std::vector<uint32_t> frameRgb;
    int hook = 0;
};

TEST_F(CSceneTest, LightmappedRoomMatchesTheExpectedImage) {
    Render(0);
    ASSERT_EQ(frameRgb.size(), static_cast<size_t>(WIDTH * HEIGHT));
    const std::string path = std::string(NORVIK_TEST_DATA) + "/render/lightmapped_room.png";
    const char* regenerate = std::getenv("NORVIK_REGENERATE_IMAGES");
    if (regenerate && *regenerate && *regenerate != '0') {
        ASSERT_TRUE(WriteRgbPng(path, WIDTH, HEIGHT, frameRgb.data()));
    }
    int width = 0, height = 0;
    std::vector<uint32_t> expected;
    ASSERT_TRUE(Platform::ReadPng(path, &width, &height, &expected)) << path;
    ASSERT_EQ(width, WIDTH);
    ASSERT_EQ(height, HEIGHT);
    // Every pixel is drawn (the camera is inside a closed room), and the
    // image matches within a small tolerance per channel.
    int black = 0, different = 0;
    for (size_t i = 0; i < frameRgb.size(); ++i) {
        if (frameRgb[i] == 0) ++black;
        for (int shift = 0; shift < 24; shift += 8) {
            int a = static_cast<int>((frameRgb[i] >> shift) & 255);
            int b = static_cast<int>((expected[i] >> shift) & 255);
            if (std::abs(a - b) > 24) {
                ++different;
                break;
            }
        }
    }
    EXPECT_EQ(black, 0) << "holes in the room";
    EXPECT_LE(different, WIDTH * HEIGHT / 500) << "pixels beyond the tolerance";
}

TEST_F(CSceneTest, WireframeShowsWhiteEdgesOnTheGreyFill) {
    Render(1);
    ASSERT_EQ(frameRgb.size(), static_cast<size_t>(WIDTH * HEIGHT));
    const uint32_t grey = Platform::FrameToRgb([] {
        static const uint16_t pixel = 0x4A49;
        Platform::CFrame f;
        f.pixels = &pixel;
        f.width = f.height = 1;
        f.pitch = 2;
        f.bitsPerPixel = 16;
        f.redMask = 0xF800;
        f.greenMask = 0x07E0;
        f.blueMask = 0x001F;
        return f;
    }())[0];
    int white = 0, greyCount = 0, other = 0;
    for (uint32_t p : frameRgb) {
        if (p == 0xFFFFFF)
            ++white;
        else if (p == grey)
            ++greyCount;
        else
            ++other;
    }
    EXPECT_EQ(other, 0);
    EXPECT_GT(white, WIDTH * 4);
    EXPECT_GT(greyCount, WIDTH * HEIGHT / 2);
}

}  // namespace
