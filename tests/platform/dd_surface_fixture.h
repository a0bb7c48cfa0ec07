// A DirectDraw object in the normal cooperative level, for tests of surfaces
// and of GDI on them, with the surface and pixel helpers those tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/ddraw.h"
#include "platform/pixelformat.h"
#include "platform/testing.h"

using Platform::MakeRgbFormat;

class CDirectDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        void* created = nullptr;
        ASSERT_EQ(DirectDrawCreateEx(nullptr, &created, IID_IDirectDraw7, nullptr), DD_OK);
        dd = static_cast<IDirectDraw7*>(created);
        dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    }
    void TearDown() override {
        if (dd) dd->Release();
    }

    // A surface in system memory; null (and a test failure) when it cannot
    // be made.
    IDirectDrawSurface7* Surface(DWORD width, DWORD height, const DDPIXELFORMAT& format,
                                 DWORD caps = DDSCAPS_TEXTURE) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = width;
        desc.dwHeight = height;
        desc.ddsCaps.dwCaps = caps | DDSCAPS_SYSTEMMEMORY;
        desc.ddpfPixelFormat = format;
        IDirectDrawSurface7* surface = nullptr;
        EXPECT_EQ(dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
        return surface;
    }

    // The raw bytes of the pixel at (x, y), little-endian, as Lock shows them.
    static uint32_t Raw(IDirectDrawSurface7* surface, int x, int y, int bytes) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        const auto* p = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch + x * bytes;
        uint32_t value = 0;
        std::memcpy(&value, p, static_cast<size_t>(bytes));
        surface->Unlock(nullptr);
        return value;
    }

    IDirectDraw7* dd = nullptr;
};

inline const DDPIXELFORMAT RGB565 = MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F);
inline const DDPIXELFORMAT XRGB8888 = MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF);
