// An application with a headless display and the software 3D device, for
// tests that make real textures and draw with them.
#pragma once

#include "map/bitmapfile.h"
#include "tests/support/temp_drive.h"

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
#include "textures/texturemanager.h"

class CDeviceApp : public CApplication {
public:
    CDeviceApp() { SetTextureRegistry(std::make_unique<CManagedTextures>()); }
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
class CDriveFolder : public CTempDrive {
public:
    CDriveFolder() : CTempDrive("norvik_world") {}
};

// Writes a 24-bit Windows bitmap; pixel(x, y) gives 0x00RRGGBB.
template <class PixelFunction>
void WriteBitmap(const std::filesystem::path& file, int width, int height, PixelFunction pixel) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = pixel(x, y);
    WriteBitmapFile(file.string(), width, height, pixels);
}

// Starts the window, DirectDraw and Direct3D of `app` headless.
template <class App>
void StartDevice(App& app, const AppConfig& config) {
    Platform::UseHeadlessBackend();
    ASSERT_EQ(app.CreateMainWindow(&config), 0);
    app.CreateDD(&config);
    app.CreateD3D(&config);
}
