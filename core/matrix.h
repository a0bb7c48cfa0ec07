// 4x4 row-major matrix in the row-vector convention: rows 0-2 are the images
// of the x, y and z axes, row 3 the translation.
#pragma once

#include "core/vector.h"

class CMatrix {
public:
    float m[4][4];  // m[row][column]

    // Identity when true, all zero otherwise.
    explicit CMatrix(bool identity = true);
    // Rows 0-2 the three axes, row 3 the position; column 3 is (0, 0, 0, 1).
    CMatrix(const CVector& right, const CVector& up, const CVector& forward,
            const CVector& position);

    // Each builder returns the new matrix; with store it also becomes this one.
    CMatrix RotationX(float angle, bool store = false);
    CMatrix RotationY(float angle, bool store = false);
    CMatrix RotationZ(float angle, bool store = false);
    // Rotation about (x, y, z); the axis is used as given, not normalized.
    CMatrix RotationAxis(float x, float y, float z, float angle, bool store = false);
    // Basis from a direction and an up vector, no translation.
    CMatrix Orientation(const CVector& forward, const CVector& up, bool store = false);
    // Object-to-world matrix of a camera at eye looking at target.
    CMatrix Placement(const CVector& eye, const CVector& target, const CVector& up,
                      bool store = false);
    // View matrix: the inverse of Placement.
    CMatrix LookAt(const CVector& eye, const CVector& target, const CVector& up,
                   bool store = false);

    // Inverse of a rotation-plus-translation matrix; column 3 of m is ignored.
    static CMatrix InverseRigid(const CMatrix& m);
    // a . b: row i of the result is row i of a times b.
    static CMatrix Multiply(const CMatrix& a, const CMatrix& b);

    CMatrix& operator*=(const CMatrix& b);
    CMatrix operator*(float s) const;
    CMatrix operator/(float s) const;
};

inline CMatrix operator*(float s, const CMatrix& m) {
    return m * s;
}

static_assert(sizeof(CMatrix) == 64);

// Dots (p, 1) with each row and divides the first three results by the
// fourth unless it is exactly 1. Throws the int 2048 when it is exactly 0.
CVector Transform(const CVector& p, const CMatrix& m);
