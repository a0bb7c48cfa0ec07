// Placeholder for the joystick layer until it lands: no joysticks.
#include "framework/application.h"

CJoystick* CApplication::GetJoystick(int32_t) const {
    return nullptr;
}
void CApplication::DestroyJoysticks() {
    joystickCount = 0;
}
