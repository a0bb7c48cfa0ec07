// Norvik's DirectInput 7 declarations: the system keyboard and mouse,
// joysticks with built data formats, and constant-force effects.
#pragma once

#include "platform/com.h"
#include "platform/win32.h"

#define DIRECTINPUT_VERSION 0x0700

// ---------------------------------------------------------------- results
#define DI_OK S_OK
#define DI_NOEFFECT S_FALSE
#define DI_POLLEDDEVICE static_cast<HRESULT>(2)
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY
#define DIERR_GENERIC E_FAIL
#define DIERR_NOTACQUIRED static_cast<HRESULT>(0x8007000Cu)
#define DIERR_INPUTLOST static_cast<HRESULT>(0x8007001Eu)
#define DIERR_ACQUIRED static_cast<HRESULT>(0x800700AAu)
#define DIERR_OTHERAPPHASPRIO static_cast<HRESULT>(0x80070005u)
#define DIERR_DEVICENOTREG static_cast<HRESULT>(0x80040154u)
#define DIERR_NOTINITIALIZED static_cast<HRESULT>(0x80070015u)
#define DIERR_UNSUPPORTED E_NOTIMPL

// ---------------------------------------------------------------- identifiers
inline constexpr GUID IID_IDirectInput7A{
    0x4e56fb01, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x07}};
inline constexpr GUID IID_IDirectInputDevice7A{
    0x4e56fb02, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x07}};
inline constexpr GUID IID_IDirectInputEffect{
    0x4e56fb03, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x07}};
// Instances of the system devices.
inline constexpr GUID GUID_SysKeyboard{0x4e56fb10, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_SysMouse{0x4e56fb11, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
// Object kinds, for object records that name one.
inline constexpr GUID GUID_XAxis{0x4e56fb20, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_YAxis{0x4e56fb21, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_ZAxis{0x4e56fb22, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_RxAxis{0x4e56fb23, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_RyAxis{0x4e56fb24, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_RzAxis{0x4e56fb25, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_Slider{0x4e56fb26, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_Button{0x4e56fb27, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_Key{0x4e56fb28, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_POV{0x4e56fb29, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
// Effect types.
inline constexpr GUID GUID_ConstantForce{
    0x4e56fb30, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

// ---------------------------------------------------------------- constants
#define DIDEVTYPE_DEVICE 1
#define DIDEVTYPE_MOUSE 2
#define DIDEVTYPE_KEYBOARD 3
#define DIDEVTYPE_JOYSTICK 4
#define DIDEVTYPEJOYSTICK_GAMEPAD 4
#define GET_DIDEVICE_TYPE(devType) ((devType)&0xFF)

#define DIEDFL_ALLDEVICES 0x00000000
#define DIEDFL_ATTACHEDONLY 0x00000001
#define DIEDFL_FORCEFEEDBACK 0x00000100

#define DIENUM_STOP 0
#define DIENUM_CONTINUE 1

#define DISCL_EXCLUSIVE 0x00000001
#define DISCL_NONEXCLUSIVE 0x00000002
#define DISCL_FOREGROUND 0x00000004
#define DISCL_BACKGROUND 0x00000008
#define DISCL_NOWINKEY 0x00000010

#define DIDF_ABSAXIS 0x00000001
#define DIDF_RELAXIS 0x00000002

#define DIDFT_ALL 0x00000000
#define DIDFT_RELAXIS 0x00000001
#define DIDFT_ABSAXIS 0x00000002
#define DIDFT_AXIS 0x00000003
#define DIDFT_PSHBUTTON 0x00000004
#define DIDFT_TGLBUTTON 0x00000008
#define DIDFT_BUTTON 0x0000000C
#define DIDFT_POV 0x00000010
#define DIDFT_ANYINSTANCE 0x00FFFF00
#define DIDFT_INSTANCEMASK DIDFT_ANYINSTANCE
#define DIDFT_MAKEINSTANCE(n) (static_cast<DWORD>(n) << 8)
#define DIDFT_GETINSTANCE(type) (((type) >> 8) & 0xFFFF)
#define DIDFT_OPTIONAL 0x80000000

#define DIDC_ATTACHED 0x00000001
#define DIDC_POLLEDDEVICE 0x00000002
#define DIDC_EMULATED 0x00000004
#define DIDC_POLLEDDATAFORMAT 0x00000008
#define DIDC_FORCEFEEDBACK 0x00000100

#define DIEFT_ALL 0x00000000
#define DIEFT_CONSTANTFORCE 0x00000001

#define DIEFF_OBJECTIDS 0x00000001
#define DIEFF_OBJECTOFFSETS 0x00000002
#define DIEFF_CARTESIAN 0x00000010
#define DIEFF_POLAR 0x00000020
#define DIEFF_SPHERICAL 0x00000040

#define DIEB_NOTRIGGER 0xFFFFFFFF
#define DI_FFNOMINALMAX 10000
#define DI_SECONDS 1000000

#define DIES_SOLO 0x00000001
#define DIES_NODOWNLOAD 0x80000000

// ---------------------------------------------------------------- key codes
// One code per key of the 256-byte keyboard snapshot: the scan codes of the
// PC keyboard, with the extended keys in the upper half.
// clang-format off
#define NORVIK_DIK_LIST(KEY) \
    KEY(ESCAPE, 0x01) \
    KEY(1, 0x02) \
    KEY(2, 0x03) \
    KEY(3, 0x04) \
    KEY(4, 0x05) \
    KEY(5, 0x06) \
    KEY(6, 0x07) \
    KEY(7, 0x08) \
    KEY(8, 0x09) \
    KEY(9, 0x0A) \
    KEY(0, 0x0B) \
    KEY(MINUS, 0x0C) \
    KEY(EQUALS, 0x0D) \
    KEY(BACK, 0x0E) \
    KEY(TAB, 0x0F) \
    KEY(Q, 0x10) \
    KEY(W, 0x11) \
    KEY(E, 0x12) \
    KEY(R, 0x13) \
    KEY(T, 0x14) \
    KEY(Y, 0x15) \
    KEY(U, 0x16) \
    KEY(I, 0x17) \
    KEY(O, 0x18) \
    KEY(P, 0x19) \
    KEY(LBRACKET, 0x1A) \
    KEY(RBRACKET, 0x1B) \
    KEY(RETURN, 0x1C) \
    KEY(LCONTROL, 0x1D) \
    KEY(A, 0x1E) \
    KEY(S, 0x1F) \
    KEY(D, 0x20) \
    KEY(F, 0x21) \
    KEY(G, 0x22) \
    KEY(H, 0x23) \
    KEY(J, 0x24) \
    KEY(K, 0x25) \
    KEY(L, 0x26) \
    KEY(SEMICOLON, 0x27) \
    KEY(APOSTROPHE, 0x28) \
    KEY(GRAVE, 0x29) \
    KEY(LSHIFT, 0x2A) \
    KEY(BACKSLASH, 0x2B) \
    KEY(Z, 0x2C) \
    KEY(X, 0x2D) \
    KEY(C, 0x2E) \
    KEY(V, 0x2F) \
    KEY(B, 0x30) \
    KEY(N, 0x31) \
    KEY(M, 0x32) \
    KEY(COMMA, 0x33) \
    KEY(PERIOD, 0x34) \
    KEY(SLASH, 0x35) \
    KEY(RSHIFT, 0x36) \
    KEY(MULTIPLY, 0x37) \
    KEY(LMENU, 0x38) \
    KEY(SPACE, 0x39) \
    KEY(CAPITAL, 0x3A) \
    KEY(F1, 0x3B) \
    KEY(F2, 0x3C) \
    KEY(F3, 0x3D) \
    KEY(F4, 0x3E) \
    KEY(F5, 0x3F) \
    KEY(F6, 0x40) \
    KEY(F7, 0x41) \
    KEY(F8, 0x42) \
    KEY(F9, 0x43) \
    KEY(F10, 0x44) \
    KEY(NUMLOCK, 0x45) \
    KEY(SCROLL, 0x46) \
    KEY(NUMPAD7, 0x47) \
    KEY(NUMPAD8, 0x48) \
    KEY(NUMPAD9, 0x49) \
    KEY(SUBTRACT, 0x4A) \
    KEY(NUMPAD4, 0x4B) \
    KEY(NUMPAD5, 0x4C) \
    KEY(NUMPAD6, 0x4D) \
    KEY(ADD, 0x4E) \
    KEY(NUMPAD1, 0x4F) \
    KEY(NUMPAD2, 0x50) \
    KEY(NUMPAD3, 0x51) \
    KEY(NUMPAD0, 0x52) \
    KEY(DECIMAL, 0x53) \
    KEY(F11, 0x57) \
    KEY(F12, 0x58) \
    KEY(NUMPADENTER, 0x9C) \
    KEY(RCONTROL, 0x9D) \
    KEY(DIVIDE, 0xB5) \
    KEY(SYSRQ, 0xB7) \
    KEY(RMENU, 0xB8) \
    KEY(PAUSE, 0xC5) \
    KEY(HOME, 0xC7) \
    KEY(UP, 0xC8) \
    KEY(PRIOR, 0xC9) \
    KEY(LEFT, 0xCB) \
    KEY(RIGHT, 0xCD) \
    KEY(END, 0xCF) \
    KEY(DOWN, 0xD0) \
    KEY(NEXT, 0xD1) \
    KEY(INSERT, 0xD2) \
    KEY(DELETE, 0xD3) \
    KEY(LWIN, 0xDB) \
    KEY(RWIN, 0xDC) \
    KEY(APPS, 0xDD)
// clang-format on

#define NORVIK_DIK_CONSTANT(name, code) inline constexpr int DIK_##name = code;
NORVIK_DIK_LIST(NORVIK_DIK_CONSTANT)
#undef NORVIK_DIK_CONSTANT

// ---------------------------------------------------------------- records
struct DIMOUSESTATE {
    LONG lX;
    LONG lY;
    LONG lZ;
    BYTE rgbButtons[4];
};
static_assert(sizeof(DIMOUSESTATE) == 16);

struct DIDEVCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDevType;
    DWORD dwAxes;
    DWORD dwButtons;
    DWORD dwPOVs;
    DWORD dwFFSamplePeriod;
    DWORD dwFFMinTimeResolution;
    DWORD dwFirmwareRevision;
    DWORD dwHardwareRevision;
    DWORD dwFFDriverVersion;
};
static_assert(sizeof(DIDEVCAPS) == 44);
using LPDIDEVCAPS = DIDEVCAPS*;

// One object of a data format: which device object (by kind, type and
// instance) goes to which offset of the state buffer. The records carry a
// pointer, so on a 64-bit host they are wider than the 32-bit layout (16 and
// 24 bytes); the size fields hold sizeof.
struct DIOBJECTDATAFORMAT {
    const GUID* pguid;  // null: any object of the type
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
};
static_assert(sizeof(DIOBJECTDATAFORMAT) == (sizeof(void*) == 4 ? 16 : 24));
using LPDIOBJECTDATAFORMAT = DIOBJECTDATAFORMAT*;

struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;  // bytes of the state buffer, a multiple of 4
    DWORD dwNumObjs;
    DIOBJECTDATAFORMAT* rgodf;
};
static_assert(sizeof(DIDATAFORMAT) == (sizeof(void*) == 4 ? 24 : 32));
using LPDIDATAFORMAT = DIDATAFORMAT*;
using LPCDIDATAFORMAT = const DIDATAFORMAT*;

// The standard formats: 256 key bytes; three relative axes and four buttons
// laid out as DIMOUSESTATE.
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse;

struct DIDEVICEINSTANCEA {
    DWORD dwSize;
    GUID guidInstance;
    GUID guidProduct;
    DWORD dwDevType;
    CHAR tszInstanceName[MAX_PATH];
    CHAR tszProductName[MAX_PATH];
    GUID guidFFDriver;
    WORD wUsagePage;
    WORD wUsage;
};
using LPDIDEVICEINSTANCEA = DIDEVICEINSTANCEA*;
using LPCDIDEVICEINSTANCEA = const DIDEVICEINSTANCEA*;

struct DIENVELOPE {
    DWORD dwSize;
    DWORD dwAttackLevel;
    DWORD dwAttackTime;
    DWORD dwFadeLevel;
    DWORD dwFadeTime;
};

struct DICONSTANTFORCE {
    LONG lMagnitude;
};

struct DIEFFECT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDuration;  // microseconds
    DWORD dwSamplePeriod;
    DWORD dwGain;
    DWORD dwTriggerButton;
    DWORD dwTriggerRepeatInterval;
    DWORD cAxes;
    DWORD* rgdwAxes;
    LONG* rglDirection;
    DIENVELOPE* lpEnvelope;
    DWORD cbTypeSpecificParams;
    void* lpvTypeSpecificParams;
    DWORD dwStartDelay;
};
static_assert(sizeof(void*) != 4 || sizeof(DIEFFECT) == 56);
using LPDIEFFECT = DIEFFECT*;
using LPCDIEFFECT = const DIEFFECT*;

struct DIEFFECTINFOA {
    DWORD dwSize;
    GUID guid;
    DWORD dwEffType;
    DWORD dwStaticParams;
    DWORD dwDynamicParams;
    CHAR tszName[MAX_PATH];
};
using LPCDIEFFECTINFOA = const DIEFFECTINFOA*;

using LPDIENUMDEVICESCALLBACKA = BOOL (*)(LPCDIDEVICEINSTANCEA instance, void* context);
using LPDIENUMEFFECTSCALLBACKA = BOOL (*)(LPCDIEFFECTINFOA info, void* context);

// ---------------------------------------------------------------- interfaces
struct IDirectInputEffect : IUnknown {
    virtual HRESULT GetEffectGuid(GUID* guid) = 0;
    virtual HRESULT Start(DWORD iterations, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;

protected:
    ~IDirectInputEffect() = default;
};

struct IDirectInputDevice7 : IUnknown {
    virtual HRESULT GetCapabilities(LPDIDEVCAPS caps) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT GetDeviceState(DWORD size, void* data) = 0;
    virtual HRESULT SetDataFormat(LPCDIDATAFORMAT format) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEA instance) = 0;
    virtual HRESULT CreateEffect(REFGUID effectType, LPCDIEFFECT effect,
                                 IDirectInputEffect** created, IUnknown* outer) = 0;
    virtual HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context,
                                DWORD effectType) = 0;
    virtual HRESULT Poll() = 0;

protected:
    ~IDirectInputDevice7() = default;
};

struct IDirectInput7 : IUnknown {
    virtual HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, void* context,
                                DWORD flags) = 0;
    virtual HRESULT GetDeviceStatus(REFGUID instance) = 0;
    virtual HRESULT CreateDeviceEx(REFGUID instance, REFIID iid, void** device,
                                   IUnknown* outer) = 0;

protected:
    ~IDirectInput7() = default;
};

using LPDIRECTINPUT7 = IDirectInput7*;
using LPDIRECTINPUTDEVICE7 = IDirectInputDevice7*;
using LPDIRECTINPUTEFFECT = IDirectInputEffect*;

HRESULT DirectInputCreateEx(HINSTANCE instance, DWORD version, REFIID iid, void** object,
                            IUnknown* outer);
