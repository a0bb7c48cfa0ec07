// CCamera: the viewer's first-person camera (and an orbit mode the viewer
// does not use). The world's up axis is +y.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "core/vector.h"

constexpr int32_t CAMERA_FIRST_PERSON = 0;
constexpr int32_t CAMERA_ORBIT = 1;

class CCamera {
public:
    CCamera();
    virtual ~CCamera();

    // position += Forward * distance, with the current yaw and pitch.
    void MoveForward(float distance);
    // position += (sin yaw, 0, -cos yaw) * distance: positive is to the right.
    void Strafe(float distance);
    // Keeps pitch within [minPitch, maxPitch]; a pitch that is not a number
    // becomes minPitch.
    void ClampPitch();
    CMatrix UpdateView();
    // The view last set by LookAtPoint or OrbitView, else a rebuilt one.
    CMatrix GetViewMatrix();
    CMatrix LookAtPoint(float x, float y, float z);
    void OrbitView();
    // Forward = (cos yaw cos pitch, sin pitch, sin yaw cos pitch).
    CVector Forward() const;

    CMatrix view;
    bool viewSet = false;  // view was set since the last GetViewMatrix
    CVector position{0, 0, 0};
    CVector eye{0, 0, 0};  // orbit mode's eye point
    float yaw = 0;         // radians; 0 looks along +x, growing towards +z
    float pitch = 0;       // radians; positive looks up
    float orbitDistance = 1.0f;
    float pitchMargin;
    float maxPitch;
    float minPitch;
    int32_t mode = CAMERA_FIRST_PERSON;
};
