// CJoystick: one attached joystick with a data format built from its own
// counts of axes, buttons and POV hats, two state snapshots for button
// transitions, and an optional constant-force effect.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/application.h"
#include "platform/dinput.h"
#include "platform/win32.h"

// PovDirection bits.
constexpr uint32_t POV_RIGHT = 1;
constexpr uint32_t POV_LEFT = 2;
constexpr uint32_t POV_DOWN = 4;
constexpr uint32_t POV_UP = 8;
constexpr uint32_t POV_VALID = 16;

// Size of the buffer GetName copies into, terminator included.
constexpr int JOYSTICK_NAME_SIZE = 260;

class CJoystick {
public:
    CJoystick() = default;
    virtual ~CJoystick();
    CJoystick(const CJoystick&) = delete;
    CJoystick& operator=(const CJoystick&) = delete;

    bool Init(CApplication* app, GUID instance, const char* name);
    bool BuildDataFormat();
    bool Update();
    bool Release();
    // True when the joystick has a device and the device's call fails.
    bool Acquire();
    bool Unacquire();

    InputState ButtonState(int button) const;
    int32_t Axis(int axis) const;
    uint32_t Pov(int pov) const;
    int32_t PovSector(int pov) const;
    uint32_t PovDirection(int pov) const;
    int32_t GetButtonCount() const { return static_cast<int32_t>(caps.dwButtons); }
    int32_t GetAxisCount() const { return static_cast<int32_t>(caps.dwAxes); }
    int32_t GetPovCount() const { return static_cast<int32_t>(caps.dwPOVs); }
    bool GetCaps(DIDEVCAPS* out) const;
    // Copies the name into buffer (JOYSTICK_NAME_SIZE characters, a longer
    // name is cut) and returns the joystick's own copy; null without one.
    const char* GetName(char* buffer) const;
    bool NeedsPolling() const;
    void CreateConstantForce(const DIEFFECT* effect);

    const DIDATAFORMAT& GetDataFormat() const { return format; }
    const GUID& GetInstance() const { return instance; }

private:
    // Offset of object `index` of the built format, or -1 when the joystick
    // has no device or the index is outside the object array.
    long ObjectOffset(DWORD index) const;
    uint32_t ReadDword(long offset) const;

    std::unique_ptr<BYTE[]> current;   // data-size bytes, the latest reading
    std::unique_ptr<BYTE[]> previous;  // the reading before it
    std::unique_ptr<char[]> name;
    GUID instance{};
    IDirectInputDevice7* device = nullptr;
    DIDEVCAPS caps{};
    DIDATAFORMAT format{};
    std::unique_ptr<DIOBJECTDATAFORMAT[]> objects;  // format.rgodf
    IDirectInputEffect* effect = nullptr;
};

// Counts the attached joysticks, creates the array and sets each one up.
bool EnumJoysticks(CApplication* app, CJoystick** array, int* count);

// Effect-enumeration callback: on a constant-force effect, notes it in
// "f.txt" and starts one on the joystick that `context` points to.
BOOL EnumEffectsCallback(const DIEFFECTINFOA* info, void* context);
