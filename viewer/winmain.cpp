// The viewer's startup record, and WinMain, which runs the viewer with it.
#include <cstdlib>
#include <cstring>

#include "framework/appconfig.h"
#include "platform/d3d.h"
#include "viewer/viewerapp.h"

AppConfig ViewerStartupRecord() {
    AppConfig config{};
    config.layers = 31;
    config.title = "Norvik";
    config.windowClass = "Tessel v2.0";
    config.width = 1024;
    config.height = 768;
    config.bitsPerPixel = 16;
    config.unusedColour = 0xFF00FF;
    config.unusedFlag1 = 0;
    config.unusedValue1 = 16;
    config.unusedValue2 = 0;
    config.unusedFlag2 = 1;
    config.allowHardwareDevice = 1;
    config.allowSoftwareDevice = 1;
    config.deviceId = &IID_IDirect3DTnLHalDevice;
    config.nearPlane = 1;
    config.farPlane = 4028;
    config.fieldOfView = 1.570795f;
    config.useKeyboard = 1;
    config.useMouse = 1;
    config.trackCursor = 1;
    config.cursorX = 512;
    config.cursorY = 384;
    config.cursorSpeed = 25.0f;
    config.soundChannels = 2;
    config.soundRate = 22050;
    config.soundBits = 16;
    return config;
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    AppConfig config = ViewerStartupRecord();
    CViewerApp app;
    // The command line names a map to open instead of starting in the browser.
    if (commandLine && *commandLine) app.startMap = commandLine;
    const char* smooth = std::getenv("NORVIK_SMOOTH_LIGHTMAPS");
    app.smoothLightmaps = smooth && std::strcmp(smooth, "1") == 0;
    app.Run(&config, instance);
    return 0;
}
