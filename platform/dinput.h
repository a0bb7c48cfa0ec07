// Norvik's DirectInput 7 declarations (keyboard, mouse, joysticks).
// Owned by the input layer; extended as the devices land.
#pragma once

#include "platform/win32.h"

struct DIMOUSESTATE {
    LONG lX;
    LONG lY;
    LONG lZ;
    BYTE rgbButtons[4];
};
static_assert(sizeof(DIMOUSESTATE) == 16);

struct IDirectInput7;
struct IDirectInputDevice7;
struct IDirectInputEffect;
using LPDIRECTINPUT7 = IDirectInput7*;
using LPDIRECTINPUTDEVICE7 = IDirectInputDevice7*;

#define DIK_ESCAPE 0x01
#define DIK_E 0x12
