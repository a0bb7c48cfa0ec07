#include "core/matrix.h"

#include <cmath>

namespace {

void SetRow(CMatrix& m, int row, const CVector& v, float w) {
    m.m[row][0] = v.x;
    m.m[row][1] = v.y;
    m.m[row][2] = v.z;
    m.m[row][3] = w;
}

CMatrix Keep(CMatrix& target, const CMatrix& result, bool store) {
    if (store) target = result;
    return result;
}

}  // namespace

CMatrix::CMatrix(bool identity) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = (identity && r == c) ? 1.0f : 0.0f;
}

CMatrix::CMatrix(const CVector& right, const CVector& up, const CVector& forward,
                 const CVector& position) {
    SetRow(*this, 0, right, 0.0f);
    SetRow(*this, 1, up, 0.0f);
    SetRow(*this, 2, forward, 0.0f);
    SetRow(*this, 3, position, 1.0f);
}

CMatrix CMatrix::RotationX(float angle, bool store) {
    float c = std::cos(angle), s = std::sin(angle);
    CMatrix r(CVector(1, 0, 0), CVector(0, c, s), CVector(0, -s, c), CVector(0, 0, 0));
    return Keep(*this, r, store);
}

CMatrix CMatrix::RotationY(float angle, bool store) {
    float c = std::cos(angle), s = std::sin(angle);
    CMatrix r(CVector(c, 0, -s), CVector(0, 1, 0), CVector(s, 0, c), CVector(0, 0, 0));
    return Keep(*this, r, store);
}

CMatrix CMatrix::RotationZ(float angle, bool store) {
    float c = std::cos(angle), s = std::sin(angle);
    CMatrix r(CVector(c, s, 0), CVector(-s, c, 0), CVector(0, 0, 1), CVector(0, 0, 0));
    return Keep(*this, r, store);
}

CMatrix CMatrix::RotationAxis(float x, float y, float z, float angle, bool store) {
    float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    CMatrix r(CVector(t * x * x + c, t * x * y + s * z, t * x * z - s * y),
              CVector(t * x * y - s * z, t * y * y + c, t * y * z + s * x),
              CVector(t * x * z + s * y, t * y * z - s * x, t * z * z + c), CVector(0, 0, 0));
    return Keep(*this, r, store);
}

CMatrix CMatrix::Orientation(const CVector& forward, const CVector& up, bool store) {
    CVector f = Normalized(forward);
    CVector u = Normalized(up - f * Dot(up, f));
    CMatrix r(Cross(u, f), u, f, CVector(0, 0, 0));
    return Keep(*this, r, store);
}

CMatrix CMatrix::Placement(const CVector& eye, const CVector& target, const CVector& up,
                           bool store) {
    CVector f = Normalized(target - eye);
    CVector u = Normalized(up - f * Dot(up, f));
    CMatrix r(Cross(u, f), u, f, eye);
    return Keep(*this, r, store);
}

CMatrix CMatrix::LookAt(const CVector& eye, const CVector& target, const CVector& up, bool store) {
    CMatrix r = InverseRigid(Placement(eye, target, up));
    return Keep(*this, r, store);
}

CMatrix CMatrix::InverseRigid(const CMatrix& a) {
    CVector r0(a.m[0][0], a.m[0][1], a.m[0][2]);
    CVector r1(a.m[1][0], a.m[1][1], a.m[1][2]);
    CVector r2(a.m[2][0], a.m[2][1], a.m[2][2]);
    CVector t(a.m[3][0], a.m[3][1], a.m[3][2]);
    return CMatrix(CVector(r0.x, r1.x, r2.x), CVector(r0.y, r1.y, r2.y), CVector(r0.z, r1.z, r2.z),
                   CVector(-Dot(r0, t), -Dot(r1, t), -Dot(r2, t)));
}

CMatrix CMatrix::Multiply(const CMatrix& a, const CMatrix& b) {
    CMatrix r(false);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

CMatrix& CMatrix::operator*=(const CMatrix& b) {
    *this = Multiply(*this, b);
    return *this;
}

CMatrix CMatrix::operator*(float s) const {
    CMatrix r = *this;
    for (auto& row : r.m)
        for (float& e : row) e *= s;
    return r;
}

CMatrix CMatrix::operator/(float s) const {
    CMatrix r = *this;
    for (auto& row : r.m)
        for (float& e : row) e /= s;
    return r;
}

CVector Transform(const CVector& p, const CMatrix& m) {
    float q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = p.x * m.m[i][0] + p.y * m.m[i][1] + p.z * m.m[i][2] + m.m[i][3];
    if (q[3] == 0.0f) throw 2048;
    if (q[3] == 1.0f) return CVector(q[0], q[1], q[2]);
    return CVector(q[0] / q[3], q[1] / q[3], q[2] / q[3]);
}
