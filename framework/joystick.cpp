// Joysticks: enumeration, set-up with a data format built from the device's
// own counts, per-frame snapshots and the constant-force effect.
#include "framework/joystick.h"

#include <cstring>
#include <new>

namespace {

struct CEnumContext {
    CApplication* app;
    CJoystick* array;
    int count;  // joysticks counted by the first pass
    int next;   // next element to set up
};

bool IsJoystick(const DIDEVICEINSTANCEA* info) {
    return info && (info->dwDevType & DIDEVTYPE_JOYSTICK);
}

BOOL CountJoystick(const DIDEVICEINSTANCEA* info, void* context) {
    if (IsJoystick(info)) ++static_cast<CEnumContext*>(context)->count;
    return DIENUM_CONTINUE;
}

BOOL SetUpJoystick(const DIDEVICEINSTANCEA* info, void* context) {
    auto* enumeration = static_cast<CEnumContext*>(context);
    if (!IsJoystick(info) || enumeration->next >= enumeration->count) return DIENUM_CONTINUE;
    enumeration->array[enumeration->next++].Init(enumeration->app, info->guidInstance,
                                                 info->tszInstanceName);
    return DIENUM_CONTINUE;
}

InputState Compare(bool now, bool before) {
    if (now) return before ? INPUT_HELD : INPUT_PRESSED;
    return before ? INPUT_RELEASED : INPUT_UP;
}

}  // namespace

bool EnumJoysticks(CApplication* app, CJoystick** array, int* count) {
    *array = nullptr;
    *count = 0;
    IDirectInput7* input = app ? app->GetDirectInput() : nullptr;
    if (!input) return false;
    CEnumContext context{app, nullptr, 0, 0};
    if (FAILED(input->EnumDevices(0, CountJoystick, &context, DIEDFL_ATTACHEDONLY))) return false;
    if (context.count == 0) return true;
    context.array = new (std::nothrow) CJoystick[context.count];
    if (!context.array) return false;
    if (FAILED(input->EnumDevices(0, SetUpJoystick, &context, DIEDFL_ATTACHEDONLY))) {
        delete[] context.array;
        return false;
    }
    *array = context.array;
    *count = context.count;
    return true;
}

CJoystick::~CJoystick() {
    Release();
}

bool CJoystick::Init(CApplication* app, GUID instanceId, const char* instanceName) {
    if (device || !app || !app->GetDirectInput()) return false;
    if (FAILED(app->GetDirectInput()->CreateDeviceEx(instanceId, IID_IDirectInputDevice7A,
                                                     reinterpret_cast<void**>(&device), nullptr)))
        return false;
    bool ready = [&] {
        caps = DIDEVCAPS{};
        caps.dwSize = sizeof(DIDEVCAPS);
        if (device->GetCapabilities(&caps) != DI_OK) return false;
        if (!BuildDataFormat()) return false;
        if (FAILED(device->SetDataFormat(&format))) return false;
        device->SetCooperativeLevel(app->GetWindow(), DISCL_EXCLUSIVE | DISCL_FOREGROUND);
        current.reset(new (std::nothrow) BYTE[format.dwDataSize]);
        previous.reset(new (std::nothrow) BYTE[format.dwDataSize]);
        if (!current || !previous) return false;
        std::memset(current.get(), 0, format.dwDataSize);
        std::memset(previous.get(), 0, format.dwDataSize);
        return SUCCEEDED(device->Acquire());
    }();
    if (!ready) {
        Release();
        return false;
    }
    device->GetDeviceState(format.dwDataSize, current.get());
    instance = instanceId;
    if (instanceName) {
        size_t length = std::strlen(instanceName);
        name.reset(new char[length + 1]);
        std::memcpy(name.get(), instanceName, length + 1);
    }
    return true;
}

bool CJoystick::BuildDataFormat() {
    DWORD axes = caps.dwAxes, buttons = caps.dwButtons, povs = caps.dwPOVs;
    DWORD total = axes + buttons + povs;
    objects.reset(new (std::nothrow) DIOBJECTDATAFORMAT[total ? total : 1]);
    if (!objects) return false;
    DWORD offset = 0;
    DWORD index = 0;
    for (DWORD i = 0; i < axes; ++i, offset += 4)
        objects[index++] = {nullptr, offset, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0};
    for (DWORD i = 0; i < buttons; ++i, offset += 1)
        objects[index++] = {nullptr, offset, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0};
    // Hats are 32-bit values on a 4-byte boundary after the buttons.
    offset = (offset + 3) & ~3u;
    for (DWORD i = 0; i < povs; ++i, offset += 4)
        objects[index++] = {nullptr, offset, DIDFT_POV | DIDFT_ANYINSTANCE, 0};
    format.dwSize = sizeof(DIDATAFORMAT);
    format.dwObjSize = sizeof(DIOBJECTDATAFORMAT);
    format.dwFlags = DIDF_ABSAXIS;
    format.dwDataSize = (offset + 3) & ~3u;
    format.dwNumObjs = total;
    format.rgodf = objects.get();
    return true;
}

bool CJoystick::Update() {
    if (!device) return false;
    std::memcpy(previous.get(), current.get(), format.dwDataSize);
    if (NeedsPolling()) device->Poll();
    return SUCCEEDED(device->GetDeviceState(format.dwDataSize, current.get()));
}

bool CJoystick::Release() {
    if (!device) return false;
    device->Unacquire();
    device->Release();
    device = nullptr;
    current.reset();
    previous.reset();
    name.reset();
    objects.reset();
    format.rgodf = nullptr;
    if (effect) {
        effect->Release();
        effect = nullptr;
    }
    return true;
}

bool CJoystick::Acquire() {
    return device && FAILED(device->Acquire());
}

bool CJoystick::Unacquire() {
    return device && FAILED(device->Unacquire());
}

long CJoystick::ObjectOffset(DWORD index) const {
    if (!device || !current || !format.rgodf || index >= format.dwNumObjs) return -1;
    return static_cast<long>(format.rgodf[index].dwOfs);
}

uint32_t CJoystick::ReadDword(long offset) const {
    uint32_t value;
    std::memcpy(&value, current.get() + offset, 4);
    return value;
}

InputState CJoystick::ButtonState(int button) const {
    if (button < 0 || static_cast<DWORD>(button) >= caps.dwButtons) return INPUT_UP;
    long offset = ObjectOffset(caps.dwAxes + button);
    if (offset < 0) return INPUT_UP;
    return Compare(current[offset] & 0x80, previous[offset] & 0x80);
}

int32_t CJoystick::Axis(int axis) const {
    if (axis < 0 || static_cast<DWORD>(axis) >= caps.dwAxes) return 0;
    long offset = ObjectOffset(axis);
    return offset < 0 ? 0 : static_cast<int32_t>(ReadDword(offset));
}

uint32_t CJoystick::Pov(int pov) const {
    if (pov < 0 || static_cast<DWORD>(pov) >= caps.dwPOVs) return 0;
    long offset = ObjectOffset(caps.dwAxes + caps.dwButtons + pov);
    return offset < 0 ? 0 : ReadDword(offset);
}

int32_t CJoystick::PovSector(int pov) const {
    uint32_t value = Pov(pov);
    if ((value & 0xFFFF) == 0xFFFF) return -1;
    return static_cast<int32_t>(value / 4500);
}

uint32_t CJoystick::PovDirection(int pov) const {
    uint32_t value = Pov(pov);
    if ((value & 0xFFFF) == 0xFFFF) return 0;
    switch (value) {
        case 0:
            return POV_UP | POV_VALID;
        case 4500:
            return POV_UP | POV_RIGHT | POV_VALID;
        case 9000:
            return POV_RIGHT | POV_VALID;
        case 13500:
            return POV_DOWN | POV_RIGHT | POV_VALID;
        case 18000:
            return POV_DOWN | POV_VALID;
        case 22500:
            return POV_DOWN | POV_LEFT | POV_VALID;
        case 27000:
            return POV_LEFT | POV_VALID;
        case 31500:
            return POV_UP | POV_LEFT | POV_VALID;
        default:
            return POV_VALID;
    }
}

bool CJoystick::GetCaps(DIDEVCAPS* out) const {
    if (!out || !device) return false;
    *out = caps;
    return true;
}

const char* CJoystick::GetName(char* buffer) const {
    if (!name || !device) return nullptr;
    if (buffer) {
        // The caller's buffer holds JOYSTICK_NAME_SIZE characters: a longer
        // name is cut rather than written past it.
        std::strncpy(buffer, name.get(), JOYSTICK_NAME_SIZE - 1);
        buffer[JOYSTICK_NAME_SIZE - 1] = 0;
    }
    return name.get();
}

bool CJoystick::NeedsPolling() const {
    return caps.dwFlags & (DIDC_POLLEDDEVICE | DIDC_POLLEDDATAFORMAT);
}

void CJoystick::CreateConstantForce(const DIEFFECT* parameters) {
    if (!device) return;
    if (effect) {
        effect->Release();
        effect = nullptr;
    }
    device->CreateEffect(GUID_ConstantForce, parameters, &effect, nullptr);
    if (effect) effect->Start(10, 0);
}

BOOL EnumEffectsCallback(const DIEFFECTINFOA* info, void* context) {
    if (!info || info->dwEffType != DIEFT_CONSTANTFORCE) return DIENUM_CONTINUE;
    HANDLE file = CreateFileA("f.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        static const char line[] = "Constant force found\r\n";
        DWORD written = 0;
        WriteFile(file, line, sizeof(line) - 1, &written, nullptr);
        CloseHandle(file);
    }
    auto* joystick = static_cast<CJoystick*>(context);
    if (!joystick) return DIENUM_CONTINUE;
    DWORD axes[1] = {0};  // the first axis
    LONG direction[1] = {40000};
    DICONSTANTFORCE force{10000};
    DIEFFECT parameters{};
    parameters.dwSize = sizeof(DIEFFECT);
    parameters.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    parameters.dwDuration = 1000000;
    parameters.dwSamplePeriod = 0;
    parameters.dwGain = 10000;
    parameters.dwTriggerButton = DIEB_NOTRIGGER;
    parameters.dwTriggerRepeatInterval = 0;
    parameters.cAxes = 1;
    parameters.rgdwAxes = axes;
    parameters.rglDirection = direction;
    parameters.lpEnvelope = nullptr;
    parameters.cbTypeSpecificParams = sizeof(force);
    parameters.lpvTypeSpecificParams = &force;
    parameters.dwStartDelay = 0;
    joystick->CreateConstantForce(&parameters);
    return DIENUM_CONTINUE;
}

CJoystick* CApplication::GetJoystick(int32_t index) const {
    if (!joysticks || index < 0 || index >= joystickCount) return nullptr;
    return &joysticks[index];
}

void CApplication::DestroyJoysticks() {
    delete[] joysticks;
    joysticks = nullptr;
    joystickCount = 0;
}
