// An application with a headless display and the software 3D device, for
// tests that make real textures and draw with them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/application.h"
#include "platform/testing.h"

class CDeviceApp : public CApplication {
public:
    IDirectDraw7*& DirectDrawField() { return directDraw; }
    IDirect3DDevice7*& DeviceField() { return d3dDevice; }
};

inline AppConfig DeviceConfig(uint32_t width = 320, uint32_t height = 240) {
    AppConfig config{};
    config.layers = LAYER_DIRECTDRAW | LAYER_DIRECT3D;
    config.title = "Norvik";
    config.windowClass = "Tessel v2.0";
    config.width = width;
    config.height = height;
    config.bitsPerPixel = 16;
    config.allowSoftwareDevice = 1;
    config.nearPlane = 1;
    config.farPlane = 1000;
    config.fieldOfView = 1.0f;
    return config;
}

// A temporary folder mapped as drive C:.
class CDriveFolder {
public:
    CDriveFolder() {
        folder = std::filesystem::temp_directory_path() /
                 ("norvik_world_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        setenv("NORVIK_DRIVE_C", folder.c_str(), 1);
    }
    ~CDriveFolder() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

// Writes a 24-bit bottom-up Windows bitmap; pixel(x, y) gives 0x00RRGGBB.
template <class PixelFunction>
void WriteBitmap(const std::filesystem::path& file, int width, int height, PixelFunction pixel) {
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowBytes * height);
    std::vector<uint8_t> bytes(54 + dataSize, 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, dataSize);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &bytes[54 + static_cast<size_t>(height - 1 - y) * rowBytes];
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = pixel(x, y);
            row[x * 3 + 0] = rgb & 0xFF;
            row[x * 3 + 1] = (rgb >> 8) & 0xFF;
            row[x * 3 + 2] = (rgb >> 16) & 0xFF;
        }
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Starts the window, DirectDraw and Direct3D of `app` headless.
template <class App>
void StartDevice(App& app, const AppConfig& config) {
    Platform::UseHeadlessBackend();
    ASSERT_EQ(app.CreateMainWindow(&config), 0);
    app.CreateDD(&config);
    app.CreateD3D(&config);
}
