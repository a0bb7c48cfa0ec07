#include "viewer/camera.h"

#include <cmath>

namespace {
// A quarter turn as the camera's limits use it: 1.5707 in single precision.
constexpr float QUARTER_TURN = 1.5707f;
const CVector WORLD_UP(0, 1, 0);
}  // namespace

CCamera::CCamera()
    : view(true),
      pitchMargin(0.5236f),
      maxPitch(QUARTER_TURN - pitchMargin),
      minPitch(-QUARTER_TURN + pitchMargin) {}

CCamera::~CCamera() = default;

CVector CCamera::Forward() const {
    return CVector(std::cos(yaw) * std::cos(pitch), std::sin(pitch),
                   std::sin(yaw) * std::cos(pitch));
}

void CCamera::MoveForward(float distance) {
    position += Forward() * distance;
}

void CCamera::Strafe(float distance) {
    position += CVector(std::sin(yaw), 0, -std::cos(yaw)) * distance;
}

void CCamera::ClampPitch() {
    if (!(pitch >= minPitch)) pitch = minPitch;
    if (pitch > maxPitch) pitch = maxPitch;
}

CMatrix CCamera::UpdateView() {
    ClampPitch();
    CVector forward = Forward();
    if (mode == CAMERA_ORBIT) {
        eye = position + forward * orbitDistance;
        OrbitView();
    } else {
        view.LookAt(position, position + forward, WORLD_UP, true);
    }
    viewSet = true;
    return view;
}

CMatrix CCamera::GetViewMatrix() {
    if (!viewSet) UpdateView();
    viewSet = false;
    return view;
}

CMatrix CCamera::LookAtPoint(float x, float y, float z) {
    if (mode == CAMERA_ORBIT) {
        position = CVector(x, y, z);
        UpdateView();
    } else {
        viewSet = true;
        view.LookAt(position, CVector(x, y, z), WORLD_UP, true);
    }
    return view;
}

void CCamera::OrbitView() {
    viewSet = true;
    view.LookAt(eye, position, WORLD_UP, true);
}
