// Texture surfaces made together over one block of pixels: each is the
// surface CreateSurface makes from the same description, painted as SetPixel
// paints its texels, and the shared block outlives every one of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/texture_set.h"
#include "tests/platform/dd_surface_fixture.h"

namespace {

DDSURFACEDESC2 TextureDescription(DWORD width, DWORD height, const DDPIXELFORMAT& format) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_TEXTURESTAGE;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    desc.ddpfPixelFormat = format;
    desc.dwTextureStage = 1;
    return desc;
}

// width x height RGB texels that differ from texel to texel and from set
// member to set member.
std::vector<uint8_t> Texels(DWORD width, DWORD height, int member) {
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>(i * 37 + static_cast<size_t>(member) * 91);
    return texels;
}

class TextureSetTest : public CDirectDrawTest {
protected:
    // The pixels of each row (without the padding after it), as Lock shows them.
    static std::vector<uint8_t> Rows(IDirectDrawSurface7* surface) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        const size_t rowBytes =
            static_cast<size_t>(desc.dwWidth) * (desc.ddpfPixelFormat.dwRGBBitCount / 8);
        std::vector<uint8_t> rows;
        for (DWORD y = 0; y < desc.dwHeight; ++y) {
            const auto* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
            rows.insert(rows.end(), row, row + rowBytes);
        }
        surface->Unlock(nullptr);
        return rows;
    }

    // A surface made by CreateSurface from desc and painted by SetPixel.
    IDirectDrawSurface7* PaintedOneByOne(DDSURFACEDESC2 desc, const std::vector<uint8_t>& texels) {
        IDirectDrawSurface7* surface = nullptr;
        EXPECT_EQ(dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
        if (!surface) return nullptr;
        HDC dc = nullptr;
        EXPECT_EQ(surface->GetDC(&dc), DD_OK);
        for (DWORD y = 0; y < desc.dwHeight; ++y)
            for (DWORD x = 0; x < desc.dwWidth; ++x) {
                const uint8_t* t = &texels[(y * desc.dwWidth + x) * 3];
                SetPixel(dc, static_cast<int>(x), static_cast<int>(y), RGB(t[0], t[1], t[2]));
            }
        surface->ReleaseDC(dc);
        return surface;
    }
};

// Rows without padding (the whole block in one run) and with it, in the
// formats the display and the texture formats offer.
TEST_F(TextureSetTest, EachSurfaceIsCreateSurfacesPaintedByItsTexels) {
    const struct {
        const char* name;
        DDPIXELFORMAT format;
        DWORD width, height;
    } cases[] = {
        {"565 16x16", RGB565, 16, 16},
        {"555 16x16", MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F), 16, 16},
        {"8888 16x16", XRGB8888, 16, 16},
        {"565 5x3", RGB565, 5, 3},
        {"8888 3x7", XRGB8888, 3, 7},
        {"24-bit 6x2", MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF), 6, 2},
    };
    constexpr int COUNT = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DDSURFACEDESC2 desc = TextureDescription(c.width, c.height, c.format);
        std::vector<std::vector<uint8_t>> texels;
        std::vector<const uint8_t*> blocks;
        for (int i = 0; i < COUNT; ++i) texels.push_back(Texels(c.width, c.height, i));
        for (const auto& t : texels) blocks.push_back(t.data());
        IDirectDrawSurface7* set[COUNT] = {};
        ASSERT_EQ(Platform::CreateRgbTextureSet(dd, desc, COUNT, blocks.data(), set), DD_OK);
        for (int i = 0; i < COUNT; ++i) {
            SCOPED_TRACE(i);
            ASSERT_NE(set[i], nullptr);
            IDirectDrawSurface7* single = PaintedOneByOne(desc, texels[i]);
            ASSERT_NE(single, nullptr);
            DDSURFACEDESC2 made{}, expected{};
            made.dwSize = expected.dwSize = sizeof(DDSURFACEDESC2);
            ASSERT_EQ(set[i]->GetSurfaceDesc(&made), DD_OK);
            ASSERT_EQ(single->GetSurfaceDesc(&expected), DD_OK);
            EXPECT_EQ(std::memcmp(&made, &expected, sizeof(made)), 0);
            EXPECT_EQ(Rows(set[i]), Rows(single));
            single->Release();
        }
        // A write to one surface stays inside its own pixels.
        const std::vector<uint8_t> before = Rows(set[1]);
        DDBLTFX fx{};
        fx.dwSize = sizeof(fx);
        fx.dwFillColor = 0xFFFFFFFF;
        ASSERT_EQ(set[0]->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
        ASSERT_EQ(set[2]->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
        EXPECT_EQ(Rows(set[1]), before);
        for (IDirectDrawSurface7* s : set) EXPECT_EQ(s->Release(), 0u);
    }
}

// The block goes with the last surface, whichever that is; until then the
// ones left keep their pixels (under AddressSanitizer a block freed early
// is a failure).
TEST_F(TextureSetTest, TheSharedBlockStaysUntilTheLastSurfaceGoes) {
    const DDSURFACEDESC2 desc = TextureDescription(16, 16, RGB565);
    const std::vector<uint8_t> texels = Texels(16, 16, 0);
    const uint8_t* blocks[3] = {texels.data(), texels.data(), texels.data()};
    for (int last = 0; last < 3; ++last) {
        SCOPED_TRACE(last);
        IDirectDrawSurface7* set[3] = {};
        ASSERT_EQ(Platform::CreateRgbTextureSet(dd, desc, 3, blocks, set), DD_OK);
        const std::vector<uint8_t> painted = Rows(set[last]);
        for (int i = 0; i < 3; ++i) {
            if (i == last) continue;
            EXPECT_EQ(set[i]->Release(), 0u);
        }
        EXPECT_EQ(Rows(set[last]), painted);
        EXPECT_EQ(set[last]->Release(), 0u);
    }
}

TEST_F(TextureSetTest, RefusedRequestsMakeNoSurface) {
    const std::vector<uint8_t> texels = Texels(16, 16, 0);
    const uint8_t* blocks[2] = {texels.data(), texels.data()};
    const uint8_t* withNull[2] = {texels.data(), nullptr};
    auto mipmapped = TextureDescription(16, 16, RGB565);
    mipmapped.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    auto keyed = TextureDescription(16, 16, RGB565);
    keyed.dwFlags |= DDSD_CKSRCBLT;
    auto plain = TextureDescription(16, 16, RGB565);
    plain.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    auto empty = TextureDescription(0, 16, RGB565);
    auto tooWide = TextureDescription(4096, 1, RGB565);
    auto eightBit = TextureDescription(16, 16, MakeRgbFormat(8, 0xE0, 0x1C, 0x03));
    const struct {
        const char* name;
        DDSURFACEDESC2 desc;
        const uint8_t* const* texels;
        HRESULT result;
    } cases[] = {
        {"mip levels", mipmapped, blocks, DDERR_INVALIDPARAMS},
        {"colour key", keyed, blocks, DDERR_INVALIDPARAMS},
        {"not a texture", plain, blocks, DDERR_INVALIDPARAMS},
        {"no width", empty, blocks, DDERR_INVALIDPARAMS},
        {"wider than a texture", tooWide, blocks, DDERR_INVALIDPARAMS},
        {"8-bit pixels", eightBit, blocks, DDERR_INVALIDPIXELFORMAT},
        {"a missing block", TextureDescription(16, 16, RGB565), withNull, DDERR_INVALIDPARAMS},
        {"no blocks", TextureDescription(16, 16, RGB565), nullptr, DDERR_INVALIDPARAMS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int stale = 0;  // entries are cleared, not left as they were
        IDirectDrawSurface7* set[2] = {reinterpret_cast<IDirectDrawSurface7*>(&stale),
                                       reinterpret_cast<IDirectDrawSurface7*>(&stale)};
        EXPECT_EQ(Platform::CreateRgbTextureSet(dd, c.desc, 2, c.texels, set), c.result);
        EXPECT_EQ(set[0], nullptr);
        EXPECT_EQ(set[1], nullptr);
    }

    IDirectDrawSurface7* set[2] = {};
    Platform::InjectFault("IDirectDraw7::CreateSurface", DDERR_OUTOFMEMORY);
    EXPECT_EQ(Platform::CreateRgbTextureSet(dd, TextureDescription(16, 16, RGB565), 2, blocks, set),
              DDERR_OUTOFMEMORY);
    EXPECT_EQ(set[0], nullptr);
    EXPECT_EQ(
        Platform::CreateRgbTextureSet(nullptr, TextureDescription(16, 16, RGB565), 2, blocks, set),
        DDERR_INVALIDPARAMS);
    EXPECT_EQ(set[1], nullptr);
}

}  // namespace
