// The keyboard and mouse layer: DirectInput set-up, the per-frame snapshots
// with their four states, the tracked cursor and the layer's release.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "framework/application.h"
#include "framework/joystick.h"
#include "framework/layers.h"

namespace {

InputState Compare(bool now, bool before) {
    if (now) return before ? INPUT_HELD : INPUT_PRESSED;
    return before ? INPUT_RELEASED : INPUT_UP;
}

// Reads a device's state, re-acquiring it once when the first read fails.
bool ReadDevice(IDirectInputDevice7* device, DWORD size, void* data) {
    if (SUCCEEDED(device->GetDeviceState(size, data))) return true;
    device->Acquire();
    return SUCCEEDED(device->GetDeviceState(size, data));
}

// The cursor moved by `step` pixels, truncated toward zero; a step beyond
// the coordinate's range stops at its end (the screen clamps it after).
LONG CursorStep(LONG at, double step) {
    double moved = std::trunc(static_cast<double>(at) + step);
    if (!(moved > INT32_MIN)) return moved < 0 ? INT32_MIN : at;  // NaN keeps the cursor
    return moved < INT32_MAX ? static_cast<LONG>(moved) : INT32_MAX;
}

}  // namespace

uint32_t CApplication::CreateDI(const AppConfig* cfg) {
    if (!cfg) return 0;
    if (FAILED(DirectInputCreateEx(instance, DIRECTINPUT_VERSION, IID_IDirectInput7A,
                                   reinterpret_cast<void**>(&directInput), nullptr))) {
        directInputReady = false;
        throw CError("CreateDI: Failed to create DirectInput.");
    }
    directInputReady = true;
    if (!cfg->useKeyboard && !cfg->useMouse) return 2;
    if (cfg->useKeyboard) {
        InitKeyboard();
        keyboardReady = true;
    }
    if (cfg->useMouse) {
        InitMouse();
        mouseReady = true;
    }
    EnumJoysticks(this, &joysticks, &joystickCount);
    if (cfg->useMouse && FAILED(mouseDevice->GetDeviceState(sizeof(DIMOUSESTATE), &mouseState)))
        throw CError("CreateDI: Failed to get mouse status.");
    if (cfg->useKeyboard && FAILED(keyboardDevice->GetDeviceState(sizeof(keyStates), keyStates)))
        throw CError("CreateDI: Failed to get keyboard status.");
    trackCursor = cfg->trackCursor;
    cursor = POINT{cfg->cursorX, cfg->cursorY};
    cursorSpeed = cfg->cursorSpeed;
    return 0;
}

uint32_t CApplication::InitKeyboard() {
    if (!directInputReady)
        throw CError(
            "InitKeyboard: Can not initalize the keyboard before initalizing DirectInput.");
    if (FAILED(directInput->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInputDevice7A,
                                           reinterpret_cast<void**>(&keyboardDevice), nullptr)))
        throw CError("InitKeyboard: Keyboard failed to initalize.");
    if (FAILED(keyboardDevice->SetDataFormat(&c_dfDIKeyboard)))
        throw CError("InitKeyboard: Failed to set data format.");
    if (FAILED(keyboardDevice->SetCooperativeLevel(
            window, DISCL_EXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY)))
        throw CError("InitKeyboard: Failed to set cooperative level.");
    if (FAILED(keyboardDevice->Acquire())) throw CError("InitKeyboard: Failed to aquire keyboard.");
    return 1;
}

uint32_t CApplication::InitMouse() {
    if (!directInputReady)
        throw CError("InitMouse: Can not initalize a mouse before initalizing DirectInput.");
    if (FAILED(directInput->CreateDeviceEx(GUID_SysMouse, IID_IDirectInputDevice7A,
                                           reinterpret_cast<void**>(&mouseDevice), nullptr)))
        throw CError("InitMouse: Mouse failed to initalize.");
    if (FAILED(mouseDevice->SetDataFormat(&c_dfDIMouse)))
        throw CError("InitMouse: Failed to set data format.");
    if (FAILED(mouseDevice->SetCooperativeLevel(
            window, DISCL_EXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY)))
        throw CError("InitMouse: Failed to set cooperative level.");
    if (FAILED(mouseDevice->Acquire())) throw CError("InitMouse: Failed to aquire mouse.");
    return 1;
}

bool CApplication::ReadInput() {
    bool ok = true;
    previousMouseState = mouseState;
    std::memcpy(previousKeyStates, keyStates, sizeof(keyStates));
    // A device that cannot be read (the window lost the focus) reads as at
    // rest: no key or button stays held while another window has the input.
    if (mouseReady && mouseDevice && !ReadDevice(mouseDevice, sizeof(DIMOUSESTATE), &mouseState)) {
        mouseState = DIMOUSESTATE{};
        ok = false;
    }
    if (trackCursor && ok) {
        // Truncated toward zero each frame: movement below one pixel is lost.
        cursor.x = CursorStep(cursor.x, frameTime * (mouseState.lX * cursorSpeed));
        cursor.y = CursorStep(cursor.y, frameTime * (mouseState.lY * cursorSpeed));
        ClampToScreen(&cursor);
    }
    if (keyboardReady && keyboardDevice &&
        !ReadDevice(keyboardDevice, sizeof(keyStates), keyStates)) {
        std::memset(keyStates, 0, sizeof(keyStates));
        ok = false;
    }
    if (joysticks)
        for (int32_t i = 0; i < joystickCount; ++i) joysticks[i].Update();
    return ok;
}

InputState CApplication::KeyState(int key) const {
    if (key < 0 || key > 255) return INPUT_UP;
    return Compare(keyStates[key] & 0x80, previousKeyStates[key] & 0x80);
}

InputState CApplication::MouseButtonState(int button) const {
    if (button < 0 || button > 3) return INPUT_UP;
    return Compare(mouseState.rgbButtons[button] >= 128,
                   previousMouseState.rgbButtons[button] >= 128);
}

void CApplication::ClampToScreen(POINT* point) const {
    if (!point) return;
    if (point->x < screenRect.left) point->x = screenRect.left;
    if (point->x > screenRect.right) point->x = screenRect.right;
    if (point->y < screenRect.top) point->y = screenRect.top;
    if (point->y > screenRect.bottom) point->y = screenRect.bottom;
}

bool CApplication::SetMouseCapture(bool capture) {
    if (!mouseDevice) return false;
    DWORD level = capture ? DISCL_EXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY
                          : DISCL_NONEXCLUSIVE | DISCL_FOREGROUND;
    mouseDevice->Unacquire();
    if (FAILED(mouseDevice->SetCooperativeLevel(window, level))) return false;
    // Without the focus the device is acquired again at the next read.
    mouseDevice->Acquire();
    return true;
}

bool CApplication::AcquireDevice(IDirectInputDevice7* device) {
    return device && SUCCEEDED(device->Acquire());
}

bool CApplication::UnacquireDevice(IDirectInputDevice7* device) {
    return device && SUCCEEDED(device->Unacquire());
}

void ReleaseInputLayer(CApplication& app) {
    app.DestroyJoysticks();
    // A device left behind by a set-up that failed half-way has a clear ready
    // flag; it is released too rather than leaked.
    for (IDirectInputDevice7** device : {&app.mouseDevice, &app.keyboardDevice}) {
        if (!*device) continue;
        (*device)->Unacquire();
        (*device)->Release();
        *device = nullptr;
    }
    if (app.directInput) app.directInput->Release();
    app.directInput = nullptr;
}
