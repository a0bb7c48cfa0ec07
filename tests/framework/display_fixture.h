// An application with its main window on the headless backend, and the
// viewer's startup record, for tests of the display and Direct3D layers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/application.h"
#include "platform/d3d.h"
#include "platform/ddraw.h"
#include "platform/testing.h"
#include "tests/support/headless_app.h"

// Opens the protected fields the tests look at.
class CDisplayTestApp : public CApplication {
public:
    using CApplication::backBuffer;
    using CApplication::config;
    using CApplication::d3dDevice;
    using CApplication::direct3D;
    using CApplication::directDraw;
    using CApplication::displayFormat;
    using CApplication::hardwareDevice;
    using CApplication::primarySurface;
    using CApplication::window;
    using CApplication::zBuffer;
};

// The viewer's record: every layer, either device.
inline AppConfig ViewerConfig() {
    AppConfig config = WindowConfig(31);
    config.allowHardwareDevice = 1;
    config.allowSoftwareDevice = 1;
    config.nearPlane = 1;
    config.farPlane = 4028;
    config.fieldOfView = 1.570795f;
    return config;
}

// The message of the CError that `action` raises, or "(none)".
template <class Action>
std::string RaisedMessage(Action action) {
    try {
        action();
    } catch (CError& error) {
        return error.GetMessage() ? error.GetMessage() : "";
    }
    return "(none)";
}

class CDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        Platform::UseHeadlessBackend();
        Platform::OfferHardwareDevices(false, false);
        Platform::SetZBufferFormats(nullptr, 0);
        Platform::UseRgb555ForSixteenBit(false);
        config = ViewerConfig();
        app = std::make_unique<CDisplayTestApp>();
        ASSERT_EQ(app->CreateMainWindow(&config), 0);
    }
    void TearDown() override {
        Platform::ClearFaults();
        app.reset();
        Platform::OfferHardwareDevices(false, false);
        Platform::SetZBufferFormats(nullptr, 0);
        Platform::UseRgb555ForSixteenBit(false);
        Platform::ResetForTest();
    }
    // Display and, with d3d, the device as Run would start them.
    void Start(bool d3d) {
        app->CreateDD(&config);
        if (d3d) app->CreateD3D(&config);
    }

    AppConfig config;
    std::unique_ptr<CDisplayTestApp> app;
};
