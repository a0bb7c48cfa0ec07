// AppConfig: the startup record, filled once by the entry point and read
// (never written) by the framework and its layers.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Layer bits of AppConfig::layers.
constexpr uint32_t LAYER_DIRECTDRAW = 1;
constexpr uint32_t LAYER_DIRECTINPUT = 2;
constexpr uint32_t LAYER_DIRECTSOUND = 4;
constexpr uint32_t LAYER_DIRECT3D = 16;

struct AppConfig {
    uint32_t layers;
    const char* title;
    const char* windowClass;
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    // Five settings that nothing reads.
    uint32_t unusedColour;
    uint8_t unusedFlag1;
    uint32_t unusedValue1;
    uint32_t unusedValue2;
    uint8_t unusedFlag2;
    uint8_t allowHardwareDevice;
    uint8_t allowSoftwareDevice;
    const GUID* deviceId;  // not read
    int32_t nearPlane;
    int32_t farPlane;
    float fieldOfView;  // vertical, radians
    uint8_t useKeyboard;
    uint8_t useMouse;
    uint8_t trackCursor;
    int32_t cursorX;
    int32_t cursorY;
    float cursorSpeed;
    uint32_t soundChannels;  // low 16 bits used
    uint32_t soundRate;
    uint32_t soundBits;  // low 16 bits used
};
