// Placeholder for the keyboard and mouse layer until it lands.
#include "framework/application.h"

uint32_t CApplication::CreateDI(const AppConfig* cfg) {
    if (!cfg) return 0;
    throw CError("CreateDI: Failed to create DirectInput.");
}

uint32_t CApplication::InitKeyboard() {
    throw CError("InitKeyboard: Can not initalize the keyboard before initalizing DirectInput.");
}

uint32_t CApplication::InitMouse() {
    throw CError("InitMouse: Can not initalize a mouse before initalizing DirectInput.");
}

bool CApplication::ReadInput() {
    previousMouseState = mouseState;
    for (int i = 0; i < 256; ++i) previousKeyStates[i] = keyStates[i];
    return true;
}

static InputState Compare(bool now, bool before) {
    if (now) return before ? INPUT_HELD : INPUT_PRESSED;
    return before ? INPUT_RELEASED : INPUT_UP;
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

bool CApplication::AcquireDevice(IDirectInputDevice7*) {
    return false;
}
bool CApplication::UnacquireDevice(IDirectInputDevice7*) {
    return false;
}
