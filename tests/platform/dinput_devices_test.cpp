// DirectInput over the device state: the standard keyboard and mouse
// formats, built joystick formats that place every value at its own offset,
// acquisition rules, enumeration and effects.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/dinput_fixture.h"

namespace {

using DevicesTest = CInputPlatformTest;

GUID JoystickInstance(IDirectInput7* input, int wanted) {
    struct CFound {
        std::vector<GUID> guids;
    } found;
    input->EnumDevices(
        DIDEVTYPE_JOYSTICK,
        [](const DIDEVICEINSTANCEA* info, void* context) -> BOOL {
            static_cast<CFound*>(context)->guids.push_back(info->guidInstance);
            return DIENUM_CONTINUE;
        },
        &found, DIEDFL_ATTACHEDONLY);
    return wanted < static_cast<int>(found.guids.size()) ? found.guids[wanted] : GUID{};
}

// A key tapped between two reads (down and up again) reads as down once.
TEST_F(DevicesTest, KeyboardSnapshotHasHeldKeysAndTapsSinceTheLastRead) {
    IDirectInputDevice7* keyboard = Open(GUID_SysKeyboard, &c_dfDIKeyboard);
    Platform::SetKey(DIK_W, true);
    Platform::SetKey(DIK_ESCAPE, true);
    Platform::SetKey(DIK_ESCAPE, false);
    BYTE keys[256];
    std::memset(keys, 0x55, sizeof(keys));
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(keys[code], code == DIK_W || code == DIK_ESCAPE ? 0x80 : 0) << "key " << code;
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(keys[code], code == DIK_W ? 0x80 : 0) << "key " << code;
}

TEST_F(DevicesTest, MouseReportsMotionSinceTheLastReadAndItsButtons) {
    IDirectInputDevice7* mouse = Open(GUID_SysMouse, &c_dfDIMouse);
    Platform::AddMouseMotion(3, -4, 120);
    Platform::AddMouseMotion(2, 1);
    Platform::SetMouseButton(1, true);
    DIMOUSESTATE state{};
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 5);
    EXPECT_EQ(state.lY, -3);
    EXPECT_EQ(state.lZ, 120);
    EXPECT_EQ(state.rgbButtons[0], 0);
    EXPECT_EQ(state.rgbButtons[1], 0x80);
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, 0);
    EXPECT_EQ(state.lY, 0);
    EXPECT_EQ(state.rgbButtons[1], 0x80);

    // Sums beyond the range stop at its ends, both ways.
    for (int i = 0; i < 3000; ++i) Platform::AddMouseMotion(1000000, -1000000, INT32_MIN);
    ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
    EXPECT_EQ(state.lX, INT32_MAX);
    EXPECT_EQ(state.lY, INT32_MIN);
    EXPECT_EQ(state.lZ, INT32_MIN);
}

// Objects listed out of order and at scattered offsets: each value lands at
// its record's offset and no other byte of the buffer is written.
TEST_F(DevicesTest, BuiltFormatPlacesEachValueAtItsOffsetOnly) {
    int index = Platform::AttachVirtualJoystick(2, 3, 1);
    auto& source = Platform::Joysticks()[index];
    source.axes = {100, 65535};
    source.buttons = {0x80, 0, 0x80};
    source.povs = {9000};
    DIOBJECTDATAFORMAT objects[] = {
        {nullptr, 16, DIDFT_POV | DIDFT_ANYINSTANCE, 0},
        {nullptr, 8, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
        {nullptr, 3, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
        {nullptr, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
        {nullptr, 13, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(2), 0},
        {nullptr, 1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    };
    DIDATAFORMAT format{
        sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, 24, 6, objects};
    IDirectInputDevice7* joystick = Open(JoystickInstance(input, 0), &format);
    ASSERT_NE(joystick, nullptr);
    BYTE data[24];
    std::memset(data, 0xCD, sizeof(data));
    ASSERT_EQ(joystick->GetDeviceState(sizeof(data), data), DI_OK);
    auto dword = [&](int offset) {
        DWORD value;
        std::memcpy(&value, data + offset, 4);
        return value;
    };
    EXPECT_EQ(dword(8), 100u);    // first axis
    EXPECT_EQ(dword(4), 65535u);  // second axis
    EXPECT_EQ(dword(16), 9000u);  // hat
    EXPECT_EQ(data[3], 0x80);     // first button
    EXPECT_EQ(data[13], 0x80);    // button instance 2
    EXPECT_EQ(data[1], 0x00);     // second button
    for (int offset : {0, 2, 12, 14, 15, 20, 21, 22, 23})
        EXPECT_EQ(data[offset], 0xCD) << "byte " << offset << " was written";
}

TEST_F(DevicesTest, SetDataFormatRefusesFormatsItCannotHonour) {
    Platform::AttachVirtualJoystick(1, 2, 0);
    GUID instance = JoystickInstance(input, 0);
    struct CCase {
        const char* what;
        DWORD dataSize;
        DIOBJECTDATAFORMAT object;
        DWORD objSize;
    };
    const CCase cases[] = {
        {"record size", 8, {nullptr, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0}, 4},
        {"data size not a multiple of 4",
         6,
         {nullptr, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
         sizeof(DIOBJECTDATAFORMAT)},
        {"axis off a 4-byte boundary",
         8,
         {nullptr, 2, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
         sizeof(DIOBJECTDATAFORMAT)},
        {"axis past the end",
         8,
         {nullptr, 5 * 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
         sizeof(DIOBJECTDATAFORMAT)},
        {"button past the end",
         4,
         {nullptr, 4, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
         sizeof(DIOBJECTDATAFORMAT)},
        {"a hat the joystick lacks",
         8,
         {nullptr, 0, DIDFT_POV | DIDFT_ANYINSTANCE, 0},
         sizeof(DIOBJECTDATAFORMAT)},
        {"a button instance it lacks",
         8,
         {nullptr, 0, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(7), 0},
         sizeof(DIOBJECTDATAFORMAT)},
    };
    IDirectInputDevice7* device = nullptr;
    ASSERT_EQ(input->CreateDeviceEx(instance, IID_IDirectInputDevice7A,
                                    reinterpret_cast<void**>(&device), nullptr),
              DI_OK);
    devices.push_back(device);
    for (const CCase& c : cases) {
        DIOBJECTDATAFORMAT object = c.object;
        DIDATAFORMAT format{sizeof(DIDATAFORMAT), c.objSize, DIDF_ABSAXIS, c.dataSize, 1, &object};
        EXPECT_EQ(device->SetDataFormat(&format), DIERR_INVALIDPARAM) << c.what;
    }
    // An optional object the device lacks is left out instead.
    DIOBJECTDATAFORMAT optional{nullptr, 0, DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
    DIDATAFORMAT format{sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 0, 4, 1, &optional};
    EXPECT_EQ(device->SetDataFormat(&format), DI_OK);
    EXPECT_EQ(device->Acquire(), DI_OK);
    EXPECT_EQ(device->SetDataFormat(&format), DIERR_ACQUIRED);
}

TEST_F(DevicesTest, ReadsNeedAnAcquiredDevice) {
    IDirectInputDevice7* keyboard = nullptr;
    ASSERT_EQ(input->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInputDevice7A,
                                    reinterpret_cast<void**>(&keyboard), nullptr),
              DI_OK);
    devices.push_back(keyboard);
    BYTE keys[256];
    EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
    EXPECT_EQ(keyboard->SetCooperativeLevel(
                  window, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
              DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND),
              DIERR_INVALIDPARAM);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->Acquire(), S_FALSE);
    EXPECT_EQ(keyboard->GetDeviceState(100, keys), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keyboard->Unacquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
    EXPECT_EQ(keyboard->Unacquire(), DI_NOEFFECT);
}

// Exclusive foreground: losing the focus loses the device until it is
// acquired again, which only works with the focus back.
TEST_F(DevicesTest, LosingTheFocusLosesExclusiveForegroundDevices) {
    IDirectInputDevice7* keyboard = Open(GUID_SysKeyboard, &c_dfDIKeyboard);
    IDirectInputDevice7* background = nullptr;
    ASSERT_EQ(input->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInputDevice7A,
                                    reinterpret_cast<void**>(&background), nullptr),
              DI_OK);
    devices.push_back(background);
    ASSERT_EQ(background->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(background->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND),
              DI_OK);
    ASSERT_EQ(background->Acquire(), DI_OK);
    Platform::SetKey(DIK_A, true);
    BYTE keys[256];

    Platform::SetHostFocus(false);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_INPUTLOST);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
    ASSERT_EQ(background->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_A], 0);  // what was held when the focus went is forgotten

    Platform::SetHostFocus(true);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    Platform::SetKey(DIK_A, true);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[DIK_A], 0x80);
}

TEST_F(DevicesTest, EnumerationListsAttachedDevicesInOrder) {
    Platform::AttachVirtualJoystick(3, 10, 1);
    Platform::AttachVirtualJoystick(2, 4, 0, "Pedals");
    struct CSeen {
        std::vector<std::string> names;
        std::vector<DWORD> types;
        std::vector<GUID> guids;
        int stopAfter = 100;
    } seen;
    auto record = [](const DIDEVICEINSTANCEA* info, void* context) -> BOOL {
        auto* s = static_cast<CSeen*>(context);
        s->names.push_back(info->tszInstanceName);
        s->types.push_back(GET_DIDEVICE_TYPE(info->dwDevType));
        s->guids.push_back(info->guidInstance);
        return static_cast<int>(s->names.size()) >= s->stopAfter ? DIENUM_STOP : DIENUM_CONTINUE;
    };
    ASSERT_EQ(input->EnumDevices(0, record, &seen, DIEDFL_ATTACHEDONLY), DI_OK);
    EXPECT_EQ(seen.names,
              (std::vector<std::string>{"Keyboard", "Mouse", "Virtual joystick 1", "Pedals"}));
    EXPECT_EQ(seen.types, (std::vector<DWORD>{DIDEVTYPE_KEYBOARD, DIDEVTYPE_MOUSE,
                                              DIDEVTYPE_JOYSTICK, DIDEVTYPE_JOYSTICK}));
    EXPECT_EQ(seen.guids[0], GUID_SysKeyboard);
    EXPECT_NE(seen.guids[2], seen.guids[3]);
    EXPECT_EQ(input->GetDeviceStatus(seen.guids[3]), DI_OK);

    CSeen stopped;
    stopped.stopAfter = 1;
    ASSERT_EQ(input->EnumDevices(DIDEVTYPE_JOYSTICK, record, &stopped, DIEDFL_ATTACHEDONLY), DI_OK);
    EXPECT_EQ(stopped.names, (std::vector<std::string>{"Virtual joystick 1"}));

    IDirectInputDevice7* device = nullptr;
    EXPECT_EQ(input->CreateDeviceEx(GUID{1, 2, 3, {}}, IID_IDirectInputDevice7A,
                                    reinterpret_cast<void**>(&device), nullptr),
              DIERR_DEVICENOTREG);
    EXPECT_EQ(device, nullptr);
}

TEST_F(DevicesTest, JoystickCapabilitiesAndPolling) {
    int index = Platform::AttachVirtualJoystick(3, 10, 1);
    DIOBJECTDATAFORMAT axis{nullptr, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0};
    DIDATAFORMAT format{
        sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, 4, 1, &axis};
    IDirectInputDevice7* joystick = Open(JoystickInstance(input, 0), &format);
    ASSERT_NE(joystick, nullptr);
    DIDEVCAPS caps{};
    EXPECT_EQ(joystick->GetCapabilities(&caps), DIERR_INVALIDPARAM);  // size not set
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(joystick->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ(caps.dwAxes, 3u);
    EXPECT_EQ(caps.dwButtons, 10u);
    EXPECT_EQ(caps.dwPOVs, 1u);
    EXPECT_TRUE(caps.dwFlags & DIDC_ATTACHED);
    ASSERT_TRUE(caps.dwFlags & DIDC_POLLEDDEVICE);
    EXPECT_EQ(GET_DIDEVICE_TYPE(caps.dwDevType), DIDEVTYPE_JOYSTICK);

    // A polled device reports what the last poll saw.
    Platform::Joysticks()[index].axes[0] = 1234;
    LONG value = 0;
    ASSERT_EQ(joystick->GetDeviceState(4, &value), DI_OK);
    EXPECT_EQ(value, Platform::INPUT_AXIS_CENTRE);
    ASSERT_EQ(joystick->Poll(), DI_OK);
    ASSERT_EQ(joystick->GetDeviceState(4, &value), DI_OK);
    EXPECT_EQ(value, 1234);
}

TEST_F(DevicesTest, ConstantForceIsAcceptedWithoutForceFeedback) {
    Platform::AttachVirtualJoystick(2, 2, 0);
    DIOBJECTDATAFORMAT axis{nullptr, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0};
    DIDATAFORMAT format{
        sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, 4, 1, &axis};
    IDirectInputDevice7* joystick = Open(JoystickInstance(input, 0), &format);
    IDirectInputDevice7* keyboard = Open(GUID_SysKeyboard, &c_dfDIKeyboard);
    ASSERT_TRUE(joystick && keyboard);
    DIEFFECT parameters{};
    parameters.dwSize = sizeof(parameters);
    parameters.dwDuration = DI_SECONDS;
    IDirectInputEffect* effect = nullptr;
    ASSERT_EQ(joystick->CreateEffect(GUID_ConstantForce, &parameters, &effect, nullptr), DI_OK);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->Start(10, 0), DI_OK);
    EXPECT_GE(Platform::FindTrace("effect started constant force iterations=10"), 0);
    effect->Release();

    parameters.dwSize = 12;
    EXPECT_EQ(joystick->CreateEffect(GUID_ConstantForce, &parameters, &effect, nullptr),
              DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->CreateEffect(GUID_ConstantForce, nullptr, &effect, nullptr),
              DIERR_UNSUPPORTED);
    EXPECT_EQ(effect, nullptr);
}

// Faults can name one device: the joystick's acquisition fails, the
// keyboard's does not.
TEST_F(DevicesTest, FaultsCanNameOneDevice) {
    Platform::AttachVirtualJoystick(1, 1, 0);
    Platform::InjectFault("IDirectInputDevice7::Acquire(Virtual joystick 1)",
                          DIERR_OTHERAPPHASPRIO);
    IDirectInputDevice7* keyboard = Open(GUID_SysKeyboard, &c_dfDIKeyboard);
    EXPECT_NE(keyboard, nullptr);
    IDirectInputDevice7* joystick = nullptr;
    ASSERT_EQ(input->CreateDeviceEx(JoystickInstance(input, 0), IID_IDirectInputDevice7A,
                                    reinterpret_cast<void**>(&joystick), nullptr),
              DI_OK);
    devices.push_back(joystick);
    DIOBJECTDATAFORMAT axis{nullptr, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0};
    DIDATAFORMAT format{
        sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, 4, 1, &axis};
    ASSERT_EQ(joystick->SetDataFormat(&format), DI_OK);
    EXPECT_EQ(joystick->Acquire(), DIERR_OTHERAPPHASPRIO);
    EXPECT_EQ(joystick->Acquire(), DI_OK);
}

TEST(DirectInputCreate, RefusesOtherInterfacesAndLaterVersions) {
    Platform::ResetForTest();
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DirectInputCreateEx(nullptr, DIRECTINPUT_VERSION, IID_IDirectInputDevice7A, &object,
                                  nullptr),
              DIERR_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DirectInputCreateEx(nullptr, 0x0800, IID_IDirectInput7A, &object, nullptr),
              DIERR_INVALIDPARAM);
    EXPECT_EQ(Platform::KeyCodeByName("ESCAPE"), DIK_ESCAPE);
    EXPECT_EQ(Platform::KeyCodeByName("E"), 0x12);
    EXPECT_EQ(Platform::KeyCodeByName("escape"), 0);
}

}  // namespace
