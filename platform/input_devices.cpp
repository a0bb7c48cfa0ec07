// The device state behind DirectInput and its SDL2 source: key and button
// events, relative mouse motion, joysticks and haptics.
#include "platform/input_devices.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/backend.h"
#include "platform/dinput.h"
#include "platform/sdl_backend.h"
#include "platform/testing.h"

namespace Platform {
namespace {

struct CHostJoystick {
    SDL_Joystick* joystick = nullptr;
    SDL_Haptic* haptic = nullptr;
    int effect = -1;
};

struct CInputState {
    BYTE keys[256]{};
    // Presses since the last read: a key pressed and released between two
    // reads still reads as down once.
    BYTE keyPresses[256]{};
    LONG dx = 0, dy = 0, dz = 0;
    BYTE mouseButtons[4]{};
    BYTE buttonPresses[4]{};
    std::vector<CJoystickSource> joysticks;
    std::map<int, CHostJoystick> host;  // by joystick index
    bool scripted = false;
    bool hostOpened = false;
    bool mouseAcquired = false;
    bool mouseExclusive = false;
    // The user took the pointer back with a release key; a click in the
    // window or a new exclusive acquisition captures it again.
    bool captureSuspended = false;
    bool captured = false;
    // The window's focus as its events report it. A window that was just
    // shown counts as being in the foreground, as on the system the program
    // was written for, before the window system has said so.
    bool focus = true;
    int eventHook = 0;
    int virtualCount = 0;
};

CInputState& State() {
    static CInputState state;
    return state;
}

// SDL scancodes to key codes; keys without a code are ignored.
int KeyCodeOf(SDL_Scancode code) {
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
        static const int letters[26] = {DIK_A, DIK_B, DIK_C, DIK_D, DIK_E, DIK_F, DIK_G,
                                        DIK_H, DIK_I, DIK_J, DIK_K, DIK_L, DIK_M, DIK_N,
                                        DIK_O, DIK_P, DIK_Q, DIK_R, DIK_S, DIK_T, DIK_U,
                                        DIK_V, DIK_W, DIK_X, DIK_Y, DIK_Z};
        return letters[code - SDL_SCANCODE_A];
    }
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_0) return DIK_1 + (code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10)
        return DIK_F1 + (code - SDL_SCANCODE_F1);
    switch (code) {
        case SDL_SCANCODE_ESCAPE:
            return DIK_ESCAPE;
        case SDL_SCANCODE_MINUS:
            return DIK_MINUS;
        case SDL_SCANCODE_EQUALS:
            return DIK_EQUALS;
        case SDL_SCANCODE_BACKSPACE:
            return DIK_BACK;
        case SDL_SCANCODE_TAB:
            return DIK_TAB;
        case SDL_SCANCODE_LEFTBRACKET:
            return DIK_LBRACKET;
        case SDL_SCANCODE_RIGHTBRACKET:
            return DIK_RBRACKET;
        case SDL_SCANCODE_RETURN:
            return DIK_RETURN;
        case SDL_SCANCODE_LCTRL:
            return DIK_LCONTROL;
        case SDL_SCANCODE_SEMICOLON:
            return DIK_SEMICOLON;
        case SDL_SCANCODE_APOSTROPHE:
            return DIK_APOSTROPHE;
        case SDL_SCANCODE_GRAVE:
            return DIK_GRAVE;
        case SDL_SCANCODE_LSHIFT:
            return DIK_LSHIFT;
        case SDL_SCANCODE_BACKSLASH:
            return DIK_BACKSLASH;
        case SDL_SCANCODE_COMMA:
            return DIK_COMMA;
        case SDL_SCANCODE_PERIOD:
            return DIK_PERIOD;
        case SDL_SCANCODE_SLASH:
            return DIK_SLASH;
        case SDL_SCANCODE_RSHIFT:
            return DIK_RSHIFT;
        case SDL_SCANCODE_KP_MULTIPLY:
            return DIK_MULTIPLY;
        case SDL_SCANCODE_LALT:
            return DIK_LMENU;
        case SDL_SCANCODE_SPACE:
            return DIK_SPACE;
        case SDL_SCANCODE_CAPSLOCK:
            return DIK_CAPITAL;
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return DIK_NUMLOCK;
        case SDL_SCANCODE_SCROLLLOCK:
            return DIK_SCROLL;
        case SDL_SCANCODE_KP_7:
            return DIK_NUMPAD7;
        case SDL_SCANCODE_KP_8:
            return DIK_NUMPAD8;
        case SDL_SCANCODE_KP_9:
            return DIK_NUMPAD9;
        case SDL_SCANCODE_KP_MINUS:
            return DIK_SUBTRACT;
        case SDL_SCANCODE_KP_4:
            return DIK_NUMPAD4;
        case SDL_SCANCODE_KP_5:
            return DIK_NUMPAD5;
        case SDL_SCANCODE_KP_6:
            return DIK_NUMPAD6;
        case SDL_SCANCODE_KP_PLUS:
            return DIK_ADD;
        case SDL_SCANCODE_KP_1:
            return DIK_NUMPAD1;
        case SDL_SCANCODE_KP_2:
            return DIK_NUMPAD2;
        case SDL_SCANCODE_KP_3:
            return DIK_NUMPAD3;
        case SDL_SCANCODE_KP_0:
            return DIK_NUMPAD0;
        case SDL_SCANCODE_KP_PERIOD:
            return DIK_DECIMAL;
        case SDL_SCANCODE_F11:
            return DIK_F11;
        case SDL_SCANCODE_F12:
            return DIK_F12;
        case SDL_SCANCODE_KP_ENTER:
            return DIK_NUMPADENTER;
        case SDL_SCANCODE_RCTRL:
            return DIK_RCONTROL;
        case SDL_SCANCODE_KP_DIVIDE:
            return DIK_DIVIDE;
        case SDL_SCANCODE_PRINTSCREEN:
            return DIK_SYSRQ;
        case SDL_SCANCODE_RALT:
            return DIK_RMENU;
        case SDL_SCANCODE_PAUSE:
            return DIK_PAUSE;
        case SDL_SCANCODE_HOME:
            return DIK_HOME;
        case SDL_SCANCODE_UP:
            return DIK_UP;
        case SDL_SCANCODE_PAGEUP:
            return DIK_PRIOR;
        case SDL_SCANCODE_LEFT:
            return DIK_LEFT;
        case SDL_SCANCODE_RIGHT:
            return DIK_RIGHT;
        case SDL_SCANCODE_END:
            return DIK_END;
        case SDL_SCANCODE_DOWN:
            return DIK_DOWN;
        case SDL_SCANCODE_PAGEDOWN:
            return DIK_NEXT;
        case SDL_SCANCODE_INSERT:
            return DIK_INSERT;
        case SDL_SCANCODE_DELETE:
            return DIK_DELETE;
        case SDL_SCANCODE_LGUI:
            return DIK_LWIN;
        case SDL_SCANCODE_RGUI:
            return DIK_RWIN;
        case SDL_SCANCODE_APPLICATION:
            return DIK_APPS;
        default:
            return 0;
    }
}

// SDL's buttons in the order of the four mouse-state bytes.
int MouseButtonOf(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        case SDL_BUTTON_X1:
            return 3;
        default:
            return -1;
    }
}

void ClearHeld() {
    auto& state = State();
    std::memset(state.keys, 0, sizeof(state.keys));
    std::memset(state.keyPresses, 0, sizeof(state.keyPresses));
    std::memset(state.mouseButtons, 0, sizeof(state.mouseButtons));
    std::memset(state.buttonPresses, 0, sizeof(state.buttonPresses));
}

void UpdateMouseCapture() {
    auto& state = State();
    bool capture = !state.scripted && state.hostOpened && state.mouseAcquired &&
                   state.mouseExclusive && state.focus && !state.captureSuspended;
    if (capture == state.captured) return;
    state.captured = capture;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetRelativeMouseMode(capture ? SDL_TRUE : SDL_FALSE);
    TraceEvent(capture ? "mouse captured" : "mouse released");
}

// The keys with which a desktop user takes the pointer back from a program:
// Alt+Tab, the system (Windows) keys, and Ctrl+Alt.
bool IsReleaseKey(const SDL_KeyboardEvent& key) {
    SDL_Scancode code = key.keysym.scancode;
    Uint16 mod = key.keysym.mod;
    if (code == SDL_SCANCODE_LGUI || code == SDL_SCANCODE_RGUI) return true;
    if (code == SDL_SCANCODE_TAB && (mod & KMOD_ALT)) return true;
    bool ctrl = code == SDL_SCANCODE_LCTRL || code == SDL_SCANCODE_RCTRL || (mod & KMOD_CTRL);
    bool alt = code == SDL_SCANCODE_LALT || code == SDL_SCANCODE_RALT || (mod & KMOD_ALT);
    return ctrl && alt;
}

void OnSdlEvent(const void* data) {
    auto& state = State();
    if (state.scripted) return;
    const SDL_Event& event = *static_cast<const SDL_Event*>(data);
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (event.type == SDL_KEYDOWN && IsReleaseKey(event.key)) {
                state.captureSuspended = true;
                UpdateMouseCapture();
            }
            if (event.key.repeat) break;
            if (int code = KeyCodeOf(event.key.keysym.scancode))
                SetKey(code, event.type == SDL_KEYDOWN);
            break;
        case SDL_MOUSEMOTION:
            // An exclusive mouse turns the program's view only while it holds
            // the pointer; a free pointer's moves are the desktop's.
            if (state.mouseExclusive && !state.captured) break;
            state.dx = SaturatedSum(state.dx, event.motion.xrel);
            state.dy = SaturatedSum(state.dy, event.motion.yrel);
            break;
        case SDL_MOUSEWHEEL:
            // One notch of the wheel is 120 units.
            state.dz = SaturatedSum(state.dz, int64_t{event.wheel.y} * 120);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.type == SDL_MOUSEBUTTONDOWN && state.captureSuspended) {
                state.captureSuspended = false;
                UpdateMouseCapture();
            }
            if (int button = MouseButtonOf(event.button.button); button >= 0)
                SetMouseButton(button, event.type == SDL_MOUSEBUTTONDOWN);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) SetHostFocus(false);
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) SetHostFocus(true);
            break;
        default:
            break;
    }
}

GUID JoystickGuid(int index, bool isVirtual) {
    return GUID{0x4e56fb40,
                static_cast<uint16_t>(index),
                static_cast<uint16_t>(isVirtual ? 1 : 0),
                {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
}

DWORD HatToPov(Uint8 hat) {
    switch (hat) {
        case SDL_HAT_UP:
            return 0;
        case SDL_HAT_RIGHTUP:
            return 4500;
        case SDL_HAT_RIGHT:
            return 9000;
        case SDL_HAT_RIGHTDOWN:
            return 13500;
        case SDL_HAT_DOWN:
            return 18000;
        case SDL_HAT_LEFTDOWN:
            return 22500;
        case SDL_HAT_LEFT:
            return 27000;
        case SDL_HAT_LEFTUP:
            return 31500;
        default:
            return INPUT_POV_CENTRED;
    }
}

}  // namespace

void SetKey(int code, bool down) {
    if (code < 0 || code > 255) return;
    auto& state = State();
    state.keys[code] = down ? 0x80 : 0;
    if (down) state.keyPresses[code] = 0x80;
}

bool KeyDown(int code) {
    return code >= 0 && code <= 255 && (State().keys[code] & 0x80);
}

void TakeKeys(BYTE* keys) {
    auto& state = State();
    for (int i = 0; i < 256; ++i) keys[i] = state.keys[i] | state.keyPresses[i];
    std::memset(state.keyPresses, 0, sizeof(state.keyPresses));
}

int KeyCodeByName(const std::string& name) {
#define NORVIK_KEY_NAME(key, code) {#key, code},
    static const std::map<std::string, int> names = {NORVIK_DIK_LIST(NORVIK_KEY_NAME)};
#undef NORVIK_KEY_NAME
    auto it = names.find(name);
    return it == names.end() ? 0 : it->second;
}

LONG SaturatedSum(LONG sum, int64_t add) {
    return static_cast<LONG>(std::clamp<int64_t>(int64_t{sum} + add, INT32_MIN, INT32_MAX));
}

void AddMouseMotion(LONG dx, LONG dy, LONG dz) {
    auto& state = State();
    state.dx = SaturatedSum(state.dx, dx);
    state.dy = SaturatedSum(state.dy, dy);
    state.dz = SaturatedSum(state.dz, dz);
}

void SetMouseButton(int button, bool down) {
    if (button < 0 || button > 3) return;
    auto& state = State();
    state.mouseButtons[button] = down ? 0x80 : 0;
    if (down) state.buttonPresses[button] = 0x80;
}

void TakeMouseState(LONG* dx, LONG* dy, LONG* dz, BYTE buttons[4]) {
    auto& state = State();
    *dx = state.dx;
    *dy = state.dy;
    *dz = state.dz;
    state.dx = state.dy = state.dz = 0;
    for (int i = 0; i < 4; ++i) buttons[i] = state.mouseButtons[i] | state.buttonPresses[i];
    std::memset(state.buttonPresses, 0, sizeof(state.buttonPresses));
}

int AttachVirtualJoystick(int axes, int buttons, int povs, const std::string& name) {
    auto& state = State();
    CJoystickSource source;
    int index = static_cast<int>(state.joysticks.size());
    ++state.virtualCount;
    source.name = name.empty() ? "Virtual joystick " + std::to_string(state.virtualCount) : name;
    source.instance = JoystickGuid(index, true);
    source.axisCount = std::max(axes, 0);
    source.buttonCount = std::max(buttons, 0);
    source.povCount = std::max(povs, 0);
    source.axes.assign(source.axisCount, INPUT_AXIS_CENTRE);
    source.buttons.assign(source.buttonCount, 0);
    source.povs.assign(source.povCount, INPUT_POV_CENTRED);
    state.joysticks.push_back(std::move(source));
    return index;
}

std::vector<CJoystickSource>& Joysticks() {
    return State().joysticks;
}

int FindJoystick(const GUID& instance) {
    const auto& list = State().joysticks;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].instance == instance) return static_cast<int>(i);
    return -1;
}

void RefreshJoystick(int index) {
    auto& state = State();
    auto host = state.host.find(index);
    if (state.scripted || host == state.host.end() || !host->second.joystick) return;
    SDL_JoystickUpdate();
    SDL_Joystick* joystick = host->second.joystick;
    CJoystickSource& source = state.joysticks[index];
    for (int i = 0; i < source.axisCount; ++i)
        source.axes[i] = static_cast<LONG>(SDL_JoystickGetAxis(joystick, i)) + 32768;
    for (int i = 0; i < source.buttonCount; ++i)
        source.buttons[i] = SDL_JoystickGetButton(joystick, i) ? 0x80 : 0;
    for (int i = 0; i < source.povCount; ++i)
        source.povs[i] = HatToPov(SDL_JoystickGetHat(joystick, i));
}

bool PlayConstantForce(int index, LONG magnitude, DWORD durationMs, DWORD iterations) {
    auto& state = State();
    auto host = state.host.find(index);
    if (host == state.host.end() || !host->second.haptic) return false;
    SDL_Haptic* haptic = host->second.haptic;
    if (!(SDL_HapticQuery(haptic) & SDL_HAPTIC_CONSTANT)) return false;
    if (host->second.effect >= 0) SDL_HapticDestroyEffect(haptic, host->second.effect);
    SDL_HapticEffect effect{};
    effect.type = SDL_HAPTIC_CONSTANT;
    effect.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    effect.constant.direction.dir[0] = 1;
    effect.constant.length = durationMs;
    long level = static_cast<long>(magnitude) * 32767 / 10000;
    effect.constant.level = static_cast<Sint16>(std::clamp(level, -32767L, 32767L));
    host->second.effect = SDL_HapticNewEffect(haptic, &effect);
    if (host->second.effect < 0) return false;
    return SDL_HapticRunEffect(haptic, host->second.effect, iterations) == 0;
}

void StopForces(int index) {
    auto& state = State();
    auto host = state.host.find(index);
    if (host == state.host.end() || !host->second.haptic || host->second.effect < 0) return;
    SDL_HapticDestroyEffect(host->second.haptic, host->second.effect);
    host->second.effect = -1;
}

void OpenHostInput() {
    auto& state = State();
    if (state.hostOpened || state.scripted || Backend().Mode() == VideoMode::HEADLESS) return;
    state.hostOpened = true;
    state.focus = true;
    state.eventHook = AddSdlEventHook(OnSdlEvent);
    if (SDL_Window* window = static_cast<SDL_Window*>(SdlWindow())) SDL_RaiseWindow(window);
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    SDL_InitSubSystem(SDL_INIT_HAPTIC);
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        SDL_Joystick* joystick = SDL_JoystickOpen(i);
        if (!joystick) continue;
        CJoystickSource source;
        int index = static_cast<int>(state.joysticks.size());
        const char* name = SDL_JoystickName(joystick);
        source.name = name ? name : "Joystick";
        source.instance = JoystickGuid(index, false);
        source.axisCount = SDL_JoystickNumAxes(joystick);
        source.buttonCount = SDL_JoystickNumButtons(joystick);
        source.povCount = SDL_JoystickNumHats(joystick);
        source.axes.assign(std::max(source.axisCount, 0), INPUT_AXIS_CENTRE);
        source.buttons.assign(std::max(source.buttonCount, 0), 0);
        source.povs.assign(std::max(source.povCount, 0), INPUT_POV_CENTRED);
        source.sdlIndex = i;
        CHostJoystick host;
        host.joystick = joystick;
        if (SDL_JoystickIsHaptic(joystick) == 1) host.haptic = SDL_HapticOpenFromJoystick(joystick);
        source.forceFeedback = host.haptic != nullptr;
        state.joysticks.push_back(std::move(source));
        state.host[index] = host;
        RefreshJoystick(index);
    }
}

void SetScriptedInput(bool on) {
    State().scripted = on;
}

bool ScriptedInput() {
    return State().scripted;
}

bool InputForeground() {
    const auto& state = State();
    if (state.scripted) return true;
    return state.focus && (state.hostOpened || Backend().HasFocus());
}

void SetHostFocus(bool focused) {
    auto& state = State();
    state.focus = focused;
    // Keys released while another window has the focus never arrive.
    if (!focused) ClearHeld();
    UpdateMouseCapture();
}

void SetMouseAcquired(bool acquired, bool exclusive) {
    auto& state = State();
    // Acquiring the mouse for exclusive use anew is the program asking for
    // the pointer: a release key's suspension ends.
    if (acquired && exclusive && !(state.mouseAcquired && state.mouseExclusive))
        state.captureSuspended = false;
    state.mouseAcquired = acquired;
    state.mouseExclusive = acquired && exclusive;
    UpdateMouseCapture();
}

bool MouseCaptured() {
    return State().captured;
}

void ResetInputDevices() {
    auto& state = State();
    ClearHeld();
    state.dx = state.dy = state.dz = 0;
    for (auto& [index, host] : state.host) {
        if (host.haptic) SDL_HapticClose(host.haptic);
        if (host.joystick) SDL_JoystickClose(host.joystick);
    }
    state.host.clear();
    state.joysticks.clear();
    state.virtualCount = 0;
    state.scripted = false;
    state.mouseAcquired = false;
    state.mouseExclusive = false;
    state.captureSuspended = false;
    state.captured = false;
    if (state.eventHook) RemoveSdlEventHook(state.eventHook);
    state.eventHook = 0;
    state.hostOpened = false;
    state.focus = true;
}

}  // namespace Platform
