// A small off-screen render target with a z-buffer and a software device on
// it, for tests of the rasterizer through Direct3D calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/d3d.h"
#include "platform/ddraw.h"
#include "platform/testing.h"
#include "tests/support/mip_chain.h"

// Screen-space vertex of format 0x244.
struct CTestTLVertex {
    float x, y, z, rhw;
    DWORD diffuse;
    float tu1, tv1, tu2, tv2;
};
static_assert(sizeof(CTestTLVertex) == 36);

// World-space vertex of format 0x2E2.
struct CTestLVertex {
    float x, y, z;
    DWORD reserved;
    DWORD diffuse;
    DWORD specular;
    float tu1, tv1, tu2, tv2;
};
static_assert(sizeof(CTestLVertex) == 40);

inline CTestTLVertex TL(float x, float y, float z = 0.5f, DWORD colour = 0xFFFFFFFF, float u = 0,
                        float v = 0, float u2 = 0, float v2 = 0) {
    return CTestTLVertex{x, y, z, 1.0f, colour, u, v, u2, v2};
}

class CRasterTest : public ::testing::Test {
public:
    static constexpr int SIZE = 64;

protected:
    void SetUp() override { Open(16, 0xF800, 0x07E0, 0x001F); }
    void TearDown() override { Close(); }

    void Open(DWORD bits, DWORD red, DWORD green, DWORD blue) {
        Platform::ResetForTest();
        Platform::UseHeadlessBackend();
        void* created = nullptr;
        ASSERT_EQ(DirectDrawCreateEx(nullptr, &created, IID_IDirectDraw7, nullptr), DD_OK);
        dd = static_cast<IDirectDraw7*>(created);
        ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = desc.dwHeight = SIZE;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
        desc.ddpfPixelFormat.dwRGBBitCount = bits;
        desc.ddpfPixelFormat.dwRBitMask = red;
        desc.ddpfPixelFormat.dwGBitMask = green;
        desc.ddpfPixelFormat.dwBBitMask = blue;
        ASSERT_EQ(dd->CreateSurface(&desc, &target, nullptr), DD_OK);
        DDSURFACEDESC2 zdesc{};
        zdesc.dwSize = sizeof(zdesc);
        zdesc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        zdesc.dwWidth = zdesc.dwHeight = SIZE;
        zdesc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY;
        zdesc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        zdesc.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
        zdesc.ddpfPixelFormat.dwZBufferBitDepth = 16;
        ASSERT_EQ(dd->CreateSurface(&zdesc, &zbuffer, nullptr), DD_OK);
        ASSERT_EQ(target->AddAttachedSurface(zbuffer), DD_OK);
        void* d3d = nullptr;
        ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, &d3d), DD_OK);
        direct3D = static_cast<IDirect3D7*>(d3d);
        ASSERT_EQ(direct3D->CreateDevice(IID_IDirect3DRGBDevice, target, &device), D3D_OK);
        device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        Clear();
    }

    void Close() {
        for (IDirectDrawSurface7* t : textures) t->Release();
        textures.clear();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        if (zbuffer) zbuffer->Release();
        if (target) target->Release();
        if (dd) dd->Release();
        device = nullptr;
        direct3D = nullptr;
        zbuffer = target = nullptr;
        dd = nullptr;
    }

    void Clear(DWORD colour = 0) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
    }

    HRESULT DrawTL(DWORD type, std::vector<CTestTLVertex> vertices) {
        return device->DrawPrimitive(type, 0x244, vertices.data(),
                                     static_cast<DWORD>(vertices.size()), 0);
    }

    // 0x00RRGGBB of a pixel, channels widened to full range.
    uint32_t Pixel(int x, int y) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        EXPECT_EQ(target->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        const auto* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
        uint32_t value;
        if (desc.ddpfPixelFormat.dwRGBBitCount == 32) {
            value = reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
        } else {
            uint32_t p = reinterpret_cast<const uint16_t*>(row)[x];
            bool five = desc.ddpfPixelFormat.dwGBitMask == 0x03E0;
            uint32_t r = five ? (p >> 10) & 31 : p >> 11;
            uint32_t g = five ? (p >> 5) & 31 : (p >> 5) & 63;
            uint32_t b = p & 31;
            r = (r << 3) | (r >> 2);
            g = five ? (g << 3) | (g >> 2) : (g << 2) | (g >> 4);
            b = (b << 3) | (b >> 2);
            value = (r << 16) | (g << 8) | b;
        }
        target->Unlock(nullptr);
        return value;
    }

    // Which pixels are not black.
    std::vector<bool> Coverage() {
        std::vector<bool> covered(SIZE * SIZE);
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) covered[y * SIZE + x] = Pixel(x, y) != 0;
        return covered;
    }

    // A system-memory texture of the given 0x00RRGGBB texels (5-6-5), with
    // `levels` mip levels whose texels come from `level(l, x, y)`.
    template <class Texel>
    IDirectDrawSurface7* Texture(int width, int height, int levels, Texel texel) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (levels > 1 ? DDSD_MIPMAPCOUNT : 0);
        desc.dwWidth = static_cast<DWORD>(width);
        desc.dwHeight = static_cast<DWORD>(height);
        desc.dwMipMapCount = static_cast<DWORD>(levels);
        desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY |
                              (levels > 1 ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0);
        IDirectDrawSurface7* top = nullptr;
        EXPECT_EQ(dd->CreateSurface(&desc, &top, nullptr), DD_OK);
        EXPECT_TRUE(FillMipChain565(top, texel));
        textures.push_back(top);
        return top;
    }

    IDirectDraw7* dd = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirectDrawSurface7* zbuffer = nullptr;
    IDirect3D7* direct3D = nullptr;
    IDirect3DDevice7* device = nullptr;
    std::vector<IDirectDrawSurface7*> textures;
};
