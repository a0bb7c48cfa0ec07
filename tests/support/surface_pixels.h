// Reading and writing test pictures: a 16-bit surface's pixels, and a
// 32-bit picture as a PNG file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ddraw.h"
#include "platform/png.h"
#include "platform/testing.h"

// The 16-bit pixels of a surface, row by row; empty when it cannot be locked.
inline std::vector<uint16_t> SurfacePixels16(IDirectDrawSurface7* surface) {
    std::vector<uint16_t> pixels;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    if (!desc.lpSurface) return pixels;
    for (DWORD y = 0; y < desc.dwHeight; ++y) {
        const auto* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
        for (DWORD x = 0; x < desc.dwWidth; ++x) {
            uint16_t value;
            std::memcpy(&value, row + 2 * x, 2);
            pixels.push_back(value);
        }
    }
    surface->Unlock(nullptr);
    return pixels;
}

// Writes width x height pixels of 0x00RRGGBB, row by row, as a PNG file.
inline bool WriteRgbPng(const std::string& path, int width, int height, const uint32_t* pixels) {
    Platform::CFrame frame;
    frame.pixels = pixels;
    frame.width = width;
    frame.height = height;
    frame.pitch = width * 4;
    frame.bitsPerPixel = 32;
    frame.redMask = 0xFF0000;
    frame.greenMask = 0xFF00;
    frame.blueMask = 0xFF;
    return Platform::WritePng(path, frame);
}
