// An application with the input (and sound) layers and a main window, for
// the input, joystick and sound tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "framework/application.h"
#include "framework/joystick.h"
#include "framework/layers.h"
#include "platform/automation.h"
#include "platform/input_devices.h"
#include "platform/testing.h"
#include "tests/support/headless_app.h"

class CInputApp : public CApplication {
public:
    ~CInputApp() override {
        ReleaseInputLayer(*this);
        ReleaseSoundLayer(*this);
    }
    void SetScreen(RECT rect) { screenRect = rect; }
    void SetFrameTime(double seconds) { frameTime = seconds; }
    void SetCursor(POINT point) { cursor = point; }
    IDirectInputDevice7* Mouse() const { return mouseDevice; }
    IDirectInputDevice7* Keyboard() const { return keyboardDevice; }
};

inline AppConfig InputConfig() {
    AppConfig config = WindowConfig(LAYER_DIRECTINPUT | LAYER_DIRECTSOUND);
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

class CInputAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        Platform::StopAutomation();
        Platform::ResetInputDevices();
        config = InputConfig();
        NewApp();
    }
    void TearDown() override {
        app.reset();
        Platform::ResetInputDevices();
        Platform::ResetForTest();
    }
    // A fresh application with its main window (the previous one goes).
    void NewApp() {
        app.reset();
        Platform::ResetForTest();
        app = std::make_unique<CInputApp>();
        ASSERT_EQ(app->CreateMainWindow(&config), 0);
    }
    // The message of the CError that `action` raises, or "" when none.
    template <class Action>
    static std::string Raised(Action action) {
        try {
            action();
        } catch (const CError& error) {
            return error.GetMessage() ? error.GetMessage() : "";
        }
        return "";
    }

    AppConfig config{};
    std::unique_ptr<CInputApp> app;
};
