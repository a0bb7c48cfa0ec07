// Walking through a loaded map: keyboard, mouse and joystick move and turn
// the camera; a move that leaves open space is undone.
#include <cstring>

#include "framework/joystick.h"
#include "viewer/viewerapp.h"

namespace {

constexpr double WALK_SPEED = 256.0;       // map units per second
constexpr double MOUSE_PER_RADIAN = 80.0;  // mouse units per radian of turn
constexpr double AXIS_MOVE = 0.01562;      // units per second per axis step
constexpr double AXIS_TURN = 0.0003125;    // radians per second per axis step
constexpr DWORD AXIS_LOW = 16381;
constexpr DWORD AXIS_HIGH = 49149;

// Deflection of an axis beyond the dead band: negative below it, positive
// above, 0 inside it or when the joystick lacks the axis.
double Deflection(CJoystick* joystick, int axis) {
    if (axis >= joystick->GetAxisCount()) return 0.0;
    DWORD value = static_cast<DWORD>(joystick->Axis(axis));
    if (value < AXIS_LOW) return -static_cast<double>(AXIS_LOW - value);
    if (value > AXIS_HIGH) return static_cast<double>(value - AXIS_HIGH);
    return 0.0;
}

}  // namespace

uint32_t CViewerApp::ViewerInput() {
    CJoystick* joystick = GetJoystickCount() > 0 ? GetJoystick(0) : nullptr;
    double t = GetFrameTime();

    if (KeyState(DIK_ESCAPE) == INPUT_RELEASED ||
        (joystick && joystick->ButtonState(2) == INPUT_PRESSED)) {
        rootNode.Clear();
        SetPath("C:\\*");
        EnterState(VIEWER_BROWSING);
        loadError.clear();
    }

    CVector remembered = camera.position;

    if (KeyState(DIK_W) == INPUT_HELD) camera.MoveForward(static_cast<float>(t * WALK_SPEED));
    if (KeyState(DIK_S) == INPUT_HELD) camera.MoveForward(static_cast<float>(-t * WALK_SPEED));
    if (KeyState(DIK_A) == INPUT_HELD) camera.Strafe(static_cast<float>(-t * WALK_SPEED));
    if (KeyState(DIK_D) == INPUT_HELD) camera.Strafe(static_cast<float>(t * WALK_SPEED));

    DIMOUSESTATE mouse = GetMouseState();
    camera.yaw = static_cast<float>(camera.yaw + -mouse.lX / MOUSE_PER_RADIAN);
    camera.pitch = static_cast<float>(camera.pitch + -mouse.lY / MOUSE_PER_RADIAN);

    if (joystick) {
        // Pushing a stick forward (low values) walks forward and turns left
        // or up; only the axes the joystick has take part.
        double forward = Deflection(joystick, 1);
        if (forward < 0) camera.MoveForward(static_cast<float>(-forward * AXIS_MOVE * t));
        if (forward > 0) camera.MoveForward(static_cast<float>(forward * -AXIS_MOVE * t));
        double side = Deflection(joystick, 2);
        if (side < 0) camera.Strafe(static_cast<float>(-side * -AXIS_MOVE * t));
        if (side > 0) camera.Strafe(static_cast<float>(side * AXIS_MOVE * t));
        double look = Deflection(joystick, 4);
        if (look < 0) camera.pitch = static_cast<float>(camera.pitch + -look * AXIS_TURN * t);
        if (look > 0) camera.pitch = static_cast<float>(camera.pitch + look * -AXIS_TURN * t);
        double turn = Deflection(joystick, 3);
        if (turn < 0) camera.yaw = static_cast<float>(camera.yaw + -turn * AXIS_TURN * t);
        if (turn > 0) camera.yaw = static_cast<float>(camera.yaw + turn * -AXIS_TURN * t);
    }

    if (KeyState(DIK_TAB) == INPUT_PRESSED ||
        (joystick && joystick->ButtonState(1) == INPUT_PRESSED))
        renderMode = (renderMode + 1) % 3;

    if (!rootNode.ContainsPoint(&camera.position)) camera.position = remembered;
    return 0;
}

uint32_t CViewerApp::ViewUpdate() {
    SetViewMatrix(camera.GetViewMatrix());
    return 0;
}
