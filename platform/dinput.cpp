// DirectInput over the device state of input_devices: the system keyboard
// and mouse, joysticks, data formats that place each object's value at its
// own offset, exclusive foreground acquisition and constant-force effects.
#include "platform/dinput.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/input_devices.h"
#include "platform/testing.h"

namespace {

// ---------------------------------------------------------------- standard formats
constexpr std::array<DIOBJECTDATAFORMAT, 256> MakeKeyboardObjects() {
    std::array<DIOBJECTDATAFORMAT, 256> objects{};
    for (DWORD i = 0; i < 256; ++i)
        objects[i] = {&GUID_Key, i, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i) | DIDFT_OPTIONAL, 0};
    return objects;
}
constexpr std::array<DIOBJECTDATAFORMAT, 256> keyboardObjects = MakeKeyboardObjects();

constexpr DIOBJECTDATAFORMAT mouseObjects[7] = {
    {&GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, 8, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 12, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, 13, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, 14, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 15, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};

}  // namespace

const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT),
                                     sizeof(DIOBJECTDATAFORMAT),
                                     DIDF_RELAXIS,
                                     256,
                                     256,
                                     const_cast<DIOBJECTDATAFORMAT*>(keyboardObjects.data())};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT),
                                  sizeof(DIOBJECTDATAFORMAT),
                                  DIDF_RELAXIS,
                                  sizeof(DIMOUSESTATE),
                                  7,
                                  const_cast<DIOBJECTDATAFORMAT*>(mouseObjects)};

namespace Platform {
namespace {

enum class DeviceKind { KEYBOARD, MOUSE, JOYSTICK };

// One object of a device: an axis, a button or a hat.
struct CDeviceObject {
    DWORD type;  // DIDFT_ABSAXIS/RELAXIS, DIDFT_PSHBUTTON or DIDFT_POV
    DWORD instance;
    const GUID* kind;
};

// Where the data format puts an object's value.
struct CPlacement {
    size_t object;
    DWORD offset;
};

constexpr DWORD MAX_DATA_SIZE = 0x10000;

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

class CEffect : public CComObject<IDirectInputEffect> {
public:
    CEffect(int joystick, LONG magnitude, DWORD durationUs)
        : joystick_(joystick), magnitude_(magnitude), durationUs_(durationUs) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirectInputEffect, object);
    }
    HRESULT GetEffectGuid(GUID* guid) override {
        if (!guid) return DIERR_INVALIDPARAM;
        *guid = GUID_ConstantForce;
        return DI_OK;
    }
    HRESULT Start(DWORD iterations, DWORD) override {
        HRESULT hr;
        if (CheckFault("IDirectInputEffect::Start", &hr)) return hr;
        // A joystick without haptics accepts the effect and ignores it.
        bool played = PlayConstantForce(joystick_, magnitude_, durationUs_ / 1000,
                                        iterations ? iterations : 1);
        TraceEvent("effect started constant force iterations=" + std::to_string(iterations) +
                   (played ? "" : " (no force feedback)"));
        return DI_OK;
    }
    HRESULT Stop() override {
        StopForces(joystick_);
        return DI_OK;
    }

private:
    ~CEffect() override { StopForces(joystick_); }
    int joystick_;
    LONG magnitude_;
    DWORD durationUs_;
};

class CDevice : public CComObject<IDirectInputDevice7> {
public:
    CDevice(DeviceKind kind, int joystick) : kind_(kind), joystick_(joystick) {
        const GUID* axisKinds[] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis, &GUID_RxAxis,
                                   &GUID_RyAxis, &GUID_RzAxis, &GUID_Slider};
        switch (kind) {
            case DeviceKind::KEYBOARD:
                name_ = "Keyboard";
                instance_ = GUID_SysKeyboard;
                for (DWORD i = 0; i < 256; ++i) objects_.push_back({DIDFT_PSHBUTTON, i, &GUID_Key});
                buttons_ = 256;
                break;
            case DeviceKind::MOUSE:
                name_ = "Mouse";
                instance_ = GUID_SysMouse;
                for (DWORD i = 0; i < 3; ++i) objects_.push_back({DIDFT_RELAXIS, i, axisKinds[i]});
                for (DWORD i = 0; i < 4; ++i)
                    objects_.push_back({DIDFT_PSHBUTTON, i, &GUID_Button});
                axes_ = 3;
                buttons_ = 4;
                break;
            case DeviceKind::JOYSTICK: {
                const CJoystickSource& source = Joysticks()[joystick];
                name_ = source.name;
                instance_ = source.instance;
                axes_ = source.axisCount;
                buttons_ = source.buttonCount;
                povs_ = source.povCount;
                forceFeedback_ = source.forceFeedback;
                for (DWORD i = 0; i < axes_; ++i)
                    objects_.push_back({DIDFT_ABSAXIS, i, axisKinds[i < 6 ? i : 6]});
                for (DWORD i = 0; i < buttons_; ++i)
                    objects_.push_back({DIDFT_PSHBUTTON, i, &GUID_Button});
                for (DWORD i = 0; i < povs_; ++i) objects_.push_back({DIDFT_POV, i, &GUID_POV});
                values_.assign(objects_.size(), 0);
                break;
            }
        }
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirectInputDevice7A, object);
    }

    HRESULT GetCapabilities(LPDIDEVCAPS caps) override {
        HRESULT hr;
        if (Fault("GetCapabilities", &hr)) return hr;
        if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
        std::memset(caps, 0, sizeof(*caps));
        caps->dwSize = sizeof(DIDEVCAPS);
        caps->dwFlags = DIDC_ATTACHED;
        if (kind_ == DeviceKind::JOYSTICK) caps->dwFlags |= DIDC_POLLEDDEVICE;
        if (forceFeedback_) caps->dwFlags |= DIDC_FORCEFEEDBACK;
        caps->dwDevType = DevType();
        caps->dwAxes = axes_;
        caps->dwButtons = buttons_;
        caps->dwPOVs = povs_;
        return DI_OK;
    }

    HRESULT Acquire() override {
        HRESULT hr;
        if (Fault("Acquire", &hr)) return hr;
        if (!formatSet_) return DIERR_INVALIDPARAM;
        if (acquired_) return S_FALSE;
        if ((cooperation_ & DISCL_FOREGROUND) && !InputForeground()) return DIERR_OTHERAPPHASPRIO;
        acquired_ = true;
        if (kind_ == DeviceKind::MOUSE) SetMouseAcquired(true, cooperation_ & DISCL_EXCLUSIVE);
        if (kind_ == DeviceKind::JOYSTICK) Sample();
        return DI_OK;
    }

    HRESULT Unacquire() override {
        HRESULT hr;
        if (Fault("Unacquire", &hr)) return hr;
        if (!acquired_) return DI_NOEFFECT;
        Drop();
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, void* data) override {
        HRESULT hr;
        if (Fault("GetDeviceState", &hr)) return hr;
        if (!data) return DIERR_INVALIDPARAM;
        if (!acquired_) return DIERR_NOTACQUIRED;
        if ((cooperation_ & DISCL_FOREGROUND) && !InputForeground()) {
            // The window lost the foreground: the device has to be acquired
            // again before it can be read.
            Drop();
            return DIERR_INPUTLOST;
        }
        if (size != dataSize_) return DIERR_INVALIDPARAM;
        if (kind_ != DeviceKind::JOYSTICK) Sample();
        BYTE* out = static_cast<BYTE*>(data);
        for (const CPlacement& place : placements_) {
            const CDeviceObject& object = objects_[place.object];
            if (object.type & DIDFT_BUTTON) {
                out[place.offset] = static_cast<BYTE>(values_[place.object]);
            } else {
                DWORD value = values_[place.object];
                std::memcpy(out + place.offset, &value, 4);
            }
        }
        return DI_OK;
    }

    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
        HRESULT hr;
        if (Fault("SetDataFormat", &hr)) return hr;
        if (!format) return DIERR_INVALIDPARAM;
        if (acquired_) return DIERR_ACQUIRED;
        if (format->dwSize != sizeof(DIDATAFORMAT) ||
            format->dwObjSize != sizeof(DIOBJECTDATAFORMAT) || format->dwDataSize == 0 ||
            format->dwDataSize % 4 != 0 || format->dwDataSize > MAX_DATA_SIZE ||
            (format->dwNumObjs && !format->rgodf) || format->dwNumObjs > MAX_DATA_SIZE)
            return DIERR_INVALIDPARAM;
        std::vector<CPlacement> placements;
        std::vector<bool> used(objects_.size(), false);
        for (DWORD i = 0; i < format->dwNumObjs; ++i) {
            const DIOBJECTDATAFORMAT& record = format->rgodf[i];
            long found = FindObject(record, used);
            if (found < 0) {
                if (record.dwType & DIDFT_OPTIONAL) continue;
                return DIERR_INVALIDPARAM;
            }
            const CDeviceObject& object = objects_[found];
            DWORD width = (object.type & DIDFT_BUTTON) ? 1 : 4;
            if (width == 4 && record.dwOfs % 4 != 0) return DIERR_INVALIDPARAM;
            if (record.dwOfs > format->dwDataSize - width) return DIERR_INVALIDPARAM;
            used[found] = true;
            placements.push_back({static_cast<size_t>(found), record.dwOfs});
        }
        placements_ = std::move(placements);
        dataSize_ = format->dwDataSize;
        absoluteAxes_ = (format->dwFlags & DIDF_ABSAXIS) != 0;
        formatSet_ = true;
        if (values_.size() != objects_.size()) values_.assign(objects_.size(), 0);
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        HRESULT hr;
        if (Fault("SetCooperativeLevel", &hr)) return hr;
        if (acquired_) return DIERR_ACQUIRED;
        bool exclusive = flags & DISCL_EXCLUSIVE, shared = flags & DISCL_NONEXCLUSIVE;
        bool foreground = flags & DISCL_FOREGROUND, background = flags & DISCL_BACKGROUND;
        if (!IsWindow(window) || exclusive == shared || foreground == background)
            return DIERR_INVALIDPARAM;
        cooperation_ = flags;
        TraceEvent("cooperative level IDirectInputDevice7 " + name_ + " " + Hex(flags));
        return DI_OK;
    }

    HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEA info) override {
        if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
        FillInstance(info);
        return DI_OK;
    }

    HRESULT CreateEffect(REFGUID effectType, LPCDIEFFECT effect, IDirectInputEffect** created,
                         IUnknown*) override {
        HRESULT hr;
        if (Fault("CreateEffect", &hr)) return hr;
        if (!created) return DIERR_INVALIDPARAM;
        *created = nullptr;
        if (kind_ != DeviceKind::JOYSTICK) return DIERR_UNSUPPORTED;
        if (effectType != GUID_ConstantForce) return DIERR_DEVICENOTREG;
        if (effect && effect->dwSize != sizeof(DIEFFECT)) return DIERR_INVALIDPARAM;
        LONG magnitude = DI_FFNOMINALMAX;
        DWORD duration = DI_SECONDS;
        if (effect) {
            duration = effect->dwDuration;
            if (effect->lpvTypeSpecificParams &&
                effect->cbTypeSpecificParams == sizeof(DICONSTANTFORCE))
                magnitude =
                    static_cast<const DICONSTANTFORCE*>(effect->lpvTypeSpecificParams)->lMagnitude;
        }
        *created = new CEffect(joystick_, magnitude, duration);
        TraceEvent("effect created constant force on " + name_);
        return DI_OK;
    }

    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context,
                        DWORD effectType) override {
        if (!callback) return DIERR_INVALIDPARAM;
        if (!forceFeedback_) return DI_OK;
        DWORD wanted = effectType & 0xFF;
        if (wanted != DIEFT_ALL && wanted != DIEFT_CONSTANTFORCE) return DI_OK;
        DIEFFECTINFOA info{};
        info.dwSize = sizeof(info);
        info.guid = GUID_ConstantForce;
        info.dwEffType = DIEFT_CONSTANTFORCE;
        std::strncpy(info.tszName, "Constant Force", sizeof(info.tszName) - 1);
        callback(&info, context);
        return DI_OK;
    }

    HRESULT Poll() override {
        HRESULT hr;
        if (Fault("Poll", &hr)) return hr;
        if (!acquired_) return DIERR_NOTACQUIRED;
        if (kind_ != DeviceKind::JOYSTICK) return DI_NOEFFECT;
        Sample();
        return DI_OK;
    }

    DWORD DevType() const {
        switch (kind_) {
            case DeviceKind::KEYBOARD:
                return DIDEVTYPE_KEYBOARD;
            case DeviceKind::MOUSE:
                return DIDEVTYPE_MOUSE;
            default:
                return DIDEVTYPE_JOYSTICK;
        }
    }

    void FillInstance(DIDEVICEINSTANCEA* info) const {
        std::memset(info, 0, sizeof(*info));
        info->dwSize = sizeof(DIDEVICEINSTANCEA);
        info->guidInstance = instance_;
        info->guidProduct = instance_;
        info->dwDevType = DevType();
        std::strncpy(info->tszInstanceName, name_.c_str(), MAX_PATH - 1);
        std::strncpy(info->tszProductName, name_.c_str(), MAX_PATH - 1);
    }

private:
    ~CDevice() override {
        if (acquired_) Drop();
    }

    // Checks the call's fault by its plain name and by the name qualified
    // with this device's instance name, e.g. "...::Acquire(Keyboard)".
    bool Fault(const char* method, HRESULT* hr) {
        std::string call = std::string("IDirectInputDevice7::") + method;
        return CheckFault(call.c_str(), hr) || CheckFault((call + "(" + name_ + ")").c_str(), hr);
    }

    long FindObject(const DIOBJECTDATAFORMAT& record, const std::vector<bool>& used) const {
        DWORD types = record.dwType & 0xFF;
        bool anyInstance = (record.dwType & DIDFT_ANYINSTANCE) == DIDFT_ANYINSTANCE;
        DWORD instance = DIDFT_GETINSTANCE(record.dwType);
        for (size_t i = 0; i < objects_.size(); ++i) {
            const CDeviceObject& object = objects_[i];
            if (used[i]) continue;
            if (types != DIDFT_ALL && !(object.type & types)) continue;
            if (!anyInstance && object.instance != instance) continue;
            if (record.pguid && *record.pguid != *object.kind) continue;
            return static_cast<long>(i);
        }
        return -1;
    }

    // Takes the current values of every object from the device's source.
    void Sample() {
        if (values_.size() != objects_.size()) values_.assign(objects_.size(), 0);
        switch (kind_) {
            case DeviceKind::KEYBOARD: {
                BYTE keys[256];
                TakeKeys(keys);
                for (size_t i = 0; i < 256; ++i) values_[i] = keys[i];
                break;
            }
            case DeviceKind::MOUSE: {
                LONG motion[3];
                BYTE buttons[4];
                TakeMouseState(&motion[0], &motion[1], &motion[2], buttons);
                for (int i = 0; i < 3; ++i) {
                    // Absolute axes report the motion summed since acquisition.
                    totals_[i] = SaturatedSum(totals_[i], motion[i]);
                    values_[i] = static_cast<DWORD>(absoluteAxes_ ? totals_[i] : motion[i]);
                }
                for (int i = 0; i < 4; ++i) values_[3 + i] = buttons[i];
                break;
            }
            case DeviceKind::JOYSTICK: {
                if (joystick_ < 0 || joystick_ >= static_cast<int>(Joysticks().size())) break;
                RefreshJoystick(joystick_);
                const CJoystickSource& source = Joysticks()[joystick_];
                // The source may have been replaced since the device was made:
                // objects it no longer has read as zero.
                size_t i = 0;
                for (DWORD a = 0; a < axes_; ++a)
                    values_[i++] = a < source.axes.size() ? static_cast<DWORD>(source.axes[a]) : 0;
                for (DWORD b = 0; b < buttons_; ++b)
                    values_[i++] = b < source.buttons.size() ? source.buttons[b] : 0;
                for (DWORD p = 0; p < povs_; ++p)
                    values_[i++] = p < source.povs.size() ? source.povs[p] : 0;
                break;
            }
        }
    }

    void Drop() {
        acquired_ = false;
        if (kind_ == DeviceKind::MOUSE) SetMouseAcquired(false, false);
    }

    DeviceKind kind_;
    int joystick_;
    std::string name_;
    GUID instance_{};
    DWORD axes_ = 0, buttons_ = 0, povs_ = 0;
    bool forceFeedback_ = false;
    std::vector<CDeviceObject> objects_;
    std::vector<DWORD> values_;  // per object, as last sampled
    std::vector<CPlacement> placements_;
    DWORD dataSize_ = 0;
    bool formatSet_ = false;
    bool absoluteAxes_ = false;
    LONG totals_[3]{};
    DWORD cooperation_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    bool acquired_ = false;
};

class CDirectInput : public CComObject<IDirectInput7> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirectInput7A, object);
    }

    HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, void* context,
                        DWORD) override {
        HRESULT hr;
        if (CheckFault("IDirectInput7::EnumDevices", &hr)) return hr;
        if (!callback) return DIERR_INVALIDPARAM;
        // Every listed device is attached, so DIEDFL_ATTACHEDONLY lists all.
        std::vector<DIDEVICEINSTANCEA> list;
        auto add = [&](DeviceKind kind, int joystick) {
            CDevice* device = new CDevice(kind, joystick);
            DIDEVICEINSTANCEA info;
            device->FillInstance(&info);
            device->Release();
            if (devType == 0 || GET_DIDEVICE_TYPE(info.dwDevType) == devType) list.push_back(info);
        };
        add(DeviceKind::KEYBOARD, -1);
        add(DeviceKind::MOUSE, -1);
        for (size_t i = 0; i < Joysticks().size(); ++i)
            add(DeviceKind::JOYSTICK, static_cast<int>(i));
        for (const DIDEVICEINSTANCEA& info : list)
            if (callback(&info, context) == DIENUM_STOP) break;
        return DI_OK;
    }

    HRESULT GetDeviceStatus(REFGUID instance) override {
        if (instance == GUID_SysKeyboard || instance == GUID_SysMouse ||
            FindJoystick(instance) >= 0)
            return DI_OK;
        return DIERR_DEVICENOTREG;
    }

    HRESULT CreateDeviceEx(REFGUID instance, REFIID iid, void** device, IUnknown*) override {
        HRESULT hr;
        if (CheckFault("IDirectInput7::CreateDeviceEx", &hr)) return hr;
        if (!device) return DIERR_INVALIDPARAM;
        *device = nullptr;
        if (iid != IID_IDirectInputDevice7A) return DIERR_NOINTERFACE;
        CDevice* created = nullptr;
        if (instance == GUID_SysKeyboard)
            created = new CDevice(DeviceKind::KEYBOARD, -1);
        else if (instance == GUID_SysMouse)
            created = new CDevice(DeviceKind::MOUSE, -1);
        else if (int index = FindJoystick(instance); index >= 0)
            created = new CDevice(DeviceKind::JOYSTICK, index);
        if (!created) return DIERR_DEVICENOTREG;
        *device = static_cast<IDirectInputDevice7*>(created);
        return DI_OK;
    }

private:
    ~CDirectInput() override = default;
};

}  // namespace
}  // namespace Platform

HRESULT DirectInputCreateEx(HINSTANCE, DWORD version, REFIID iid, void** object, IUnknown*) {
    HRESULT hr;
    if (Platform::CheckFault("DirectInputCreateEx", &hr)) return hr;
    if (!object) return DIERR_INVALIDPARAM;
    *object = nullptr;
    if (iid != IID_IDirectInput7A) return DIERR_NOINTERFACE;
    if (version > DIRECTINPUT_VERSION) return DIERR_INVALIDPARAM;
    Platform::OpenHostInput();
    *object = static_cast<IDirectInput7*>(new Platform::CDirectInput());
    Platform::TraceEvent("DirectInput created");
    return DI_OK;
}
