// The input devices behind DirectInput: the state of the keyboard, the mouse
// and the joysticks, fed either by the SDL2 window's events or by the
// automation script (and by tests, through the same calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace Platform {

// Hat value of a centred POV: the low 16 bits all ones.
constexpr DWORD INPUT_POV_CENTRED = 0xFFFFFFFFu;
// Axis value at rest: the middle of 0 ... 65535.
constexpr LONG INPUT_AXIS_CENTRE = 32768;

struct CJoystickSource {
    std::string name;
    GUID instance{};
    int axisCount = 0;
    int buttonCount = 0;
    int povCount = 0;
    bool forceFeedback = false;
    std::vector<LONG> axes;     // 0 ... 65535
    std::vector<BYTE> buttons;  // 0x80 down, 0 up
    std::vector<DWORD> povs;    // hundredths of a degree clockwise from north
    int sdlIndex = -1;          // SDL device index, -1 for a virtual joystick
};

// ------------------------------------------------------------ keyboard
void SetKey(int code, bool down);
bool KeyDown(int code);
// Copies the 256-byte key snapshot (high bit = down) and forgets the presses
// it reported: a key pressed since the last call reads as down once, even
// when it was released again before this call.
void TakeKeys(BYTE* keys);
// Key code for a key name without its DIK_ prefix ("ESCAPE", "W"); 0 when
// there is no such key.
int KeyCodeByName(const std::string& name);

// ------------------------------------------------------------ mouse
// Relative motion accumulates until the mouse is read.
void AddMouseMotion(LONG dx, LONG dy, LONG dz = 0);
// Motion added to a sum, stopping at the ends of LONG's range.
LONG SaturatedSum(LONG sum, int64_t add);
void SetMouseButton(int button, bool down);
// Takes the motion gathered since the last call and the button bytes; a
// button pressed since the last call reads as down once, as keys do.
void TakeMouseState(LONG* dx, LONG* dy, LONG* dz, BYTE buttons[4]);

// ------------------------------------------------------------ joysticks
// Attaches a virtual joystick (axes centred, buttons up, hats centred) and
// returns its index in the attached list.
int AttachVirtualJoystick(int axes, int buttons, int povs, const std::string& name = "");
// The attached joysticks, in the order they were found.
std::vector<CJoystickSource>& Joysticks();
// Index of the joystick with this instance, or -1.
int FindJoystick(const GUID& instance);
// Refreshes an SDL joystick's values from SDL (no-op for virtual ones).
void RefreshJoystick(int index);
// Starts a constant force on an SDL joystick with haptics; false when the
// joystick has none (the effect is then accepted and ignored).
bool PlayConstantForce(int index, LONG magnitude, DWORD durationMs, DWORD iterations);
void StopForces(int index);

// ------------------------------------------------------------ set-up
// Opens the host's devices once per run: in the SDL2 backend without a
// script, the SDL joysticks and the window's keyboard and mouse events.
void OpenHostInput();
// Input is fed by the script: host devices are ignored and the program
// counts as being in the foreground.
void SetScriptedInput(bool on);
bool ScriptedInput();
// The window of the program has the foreground (exclusive foreground input).
bool InputForeground();
// The window gained or lost the focus: the SDL window's events, and tests.
// Losing it forgets every key and button held.
void SetHostFocus(bool focused);
// The pointer is captured (hidden, relative motion) only while the mouse
// device is acquired for exclusive use, the window has the focus and no
// release key (Alt+Tab, the system keys, Ctrl+Alt) has been pressed since;
// a click in the window captures it again. A shared (non-exclusive) mouse
// leaves the pointer free.
void SetMouseAcquired(bool acquired, bool exclusive);
bool MouseCaptured();
// Clears every key, button, motion and joystick (tests).
void ResetInputDevices();

}  // namespace Platform
