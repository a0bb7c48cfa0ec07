// A main window and clean device state for the DirectInput tests.
#pragma once

#include <gtest/gtest.h>

#include "platform/automation.h"
#include "platform/dinput.h"
#include "platform/input_devices.h"
#include "platform/testing.h"
#include "platform/win32.h"

class CInputPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        Platform::StopAutomation();
        Platform::ResetInputDevices();
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "input test";
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
        window = CreateWindowExA(0, "input test", "Input", 0, 0, 0, 640, 480, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(DirectInputCreateEx(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput7A,
                                      reinterpret_cast<void**>(&input), nullptr),
                  DI_OK);
    }
    void TearDown() override {
        for (IDirectInputDevice7* device : devices) device->Release();
        if (input) input->Release();
        Platform::StopAutomation();
        Platform::ResetInputDevices();
        Platform::ResetForTest();
    }

    // A device with a data format, exclusive foreground and acquired.
    IDirectInputDevice7* Open(const GUID& instance, const DIDATAFORMAT* format) {
        IDirectInputDevice7* device = nullptr;
        EXPECT_EQ(input->CreateDeviceEx(instance, IID_IDirectInputDevice7A,
                                        reinterpret_cast<void**>(&device), nullptr),
                  DI_OK);
        if (!device) return nullptr;
        devices.push_back(device);
        EXPECT_EQ(device->SetDataFormat(format), DI_OK);
        EXPECT_EQ(device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
        EXPECT_EQ(device->Acquire(), DI_OK);
        return device;
    }

    HWND window = nullptr;
    IDirectInput7* input = nullptr;
    std::vector<IDirectInputDevice7*> devices;
};
