// The start-up record and the headless start of an application for tests,
// benchmarks and fuzzers that draw on the software device.
#pragma once

#include <cstdint>

#include "framework/appconfig.h"
#include "platform/testing.h"

// A window with the viewer's names at width x height x 16 and the given
// layers; everything else is zero.
inline AppConfig WindowConfig(uint32_t layers, uint32_t width = 1024, uint32_t height = 768) {
    AppConfig config{};
    config.layers = layers;
    config.title = "Norvik";
    config.windowClass = "Tessel v2.0";
    config.width = width;
    config.height = height;
    config.bitsPerPixel = 16;
    return config;
}

// The window with DirectDraw and Direct3D on the software device at
// width x height x 16, with the viewer's window names.
inline AppConfig DeviceConfig(uint32_t width = 320, uint32_t height = 240) {
    AppConfig config = WindowConfig(LAYER_DIRECTDRAW | LAYER_DIRECT3D, width, height);
    config.allowSoftwareDevice = 1;
    config.nearPlane = 1;
    config.farPlane = 1000;
    config.fieldOfView = 1.0f;
    return config;
}

// Starts the window, DirectDraw and Direct3D of app on the headless backend,
// as Run would; false when any of them fails.
template <class App>
bool StartHeadlessDevice(App& app, const AppConfig& config) {
    Platform::UseHeadlessBackend();
    if (app.CreateMainWindow(&config) != 0) return false;
    if (app.CreateDD(&config) != 0) return false;
    return app.CreateD3D(&config) == 0;
}
