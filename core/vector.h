// Three- and two-component float vectors and the six-float vector pair.
#pragma once

#include <cmath>

// Tolerance of vector equality and of the plane side tests.
constexpr float CORE_TOLERANCE = 0.001f;

class CVector {
public:
    float x, y, z;

    // Leaves the components unset, like a plain record.
    CVector() = default;
    constexpr CVector(float x, float y, float z) : x(x), y(y), z(z) {}

    CVector operator+(const CVector& b) const { return CVector(x + b.x, y + b.y, z + b.z); }
    CVector operator-(const CVector& b) const { return CVector(x - b.x, y - b.y, z - b.z); }
    CVector operator*(float s) const { return CVector(x * s, y * s, z * s); }
    CVector operator/(float s) const { return CVector(x / s, y / s, z / s); }
    CVector operator-() const { return *this * -1.0f; }

    CVector& operator+=(const CVector& b) {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    CVector& operator-=(const CVector& b) {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    CVector& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    CVector& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }

    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSquared()); }
    // Divides by the length in place (a zero vector becomes non-finite).
    CVector Normalize() {
        *this /= Length();
        return *this;
    }
    // The component of this vector along b (non-finite when b is zero).
    CVector Project(const CVector& b) const;

    // Component-wise within CORE_TOLERANCE.
    bool operator==(const CVector& b) const {
        return std::fabs(x - b.x) <= CORE_TOLERANCE && std::fabs(y - b.y) <= CORE_TOLERANCE &&
               std::fabs(z - b.z) <= CORE_TOLERANCE;
    }
    bool operator!=(const CVector& b) const { return !(*this == b); }
};

inline CVector operator*(float s, const CVector& a) {
    return a * s;
}
inline float Dot(const CVector& a, const CVector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline CVector Cross(const CVector& a, const CVector& b) {
    return CVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline CVector Normalized(const CVector& a) {
    CVector r = a;
    return r.Normalize();
}
inline CVector CVector::Project(const CVector& b) const {
    return b * (Dot(*this, b) / Dot(b, b));
}

static_assert(sizeof(CVector) == 12);

// Texture coordinates (u, v) in the map compiler.
class CVector2 {
public:
    float u, v;

    CVector2() = default;
    constexpr CVector2(float u, float v) : u(u), v(v) {}

    CVector2 operator+(const CVector2& b) const { return CVector2(u + b.u, v + b.v); }
    CVector2 operator-(const CVector2& b) const { return CVector2(u - b.u, v - b.v); }
    CVector2 operator*(float s) const { return CVector2(u * s, v * s); }
    CVector2 operator/(float s) const { return CVector2(u / s, v / s); }
    CVector2 operator-() const { return *this * -1.0f; }
    CVector2 operator+=(const CVector2& b) {
        u += b.u;
        v += b.v;
        return *this;
    }
    CVector2 operator-=(const CVector2& b) {
        u -= b.u;
        v -= b.v;
        return *this;
    }

    float LengthSquared() const { return u * u + v * v; }
    float Length() const { return std::sqrt(LengthSquared()); }
};

inline CVector2 operator*(float s, const CVector2& a) {
    return a * s;
}
inline float Dot(const CVector2& a, const CVector2& b) {
    return a.u * b.u + a.v * b.v;
}
inline CVector2 Normalized(const CVector2& a) {
    return a / a.Length();
}

static_assert(sizeof(CVector2) == 8);

// Two vectors scaled together (six floats).
class CVectorPair {
public:
    CVector first;
    CVector second;

    CVectorPair() = default;
    constexpr CVectorPair(const CVector& first, const CVector& second)
        : first(first), second(second) {}

    CVectorPair operator*(float s) const { return CVectorPair(first * s, second * s); }
    // Reads six floats (first x, y, z, then second x, y, z); a null pointer
    // changes nothing.
    void Set(const float* values) {
        if (!values) return;
        first = CVector(values[0], values[1], values[2]);
        second = CVector(values[3], values[4], values[5]);
    }
};

inline CVectorPair operator*(float s, const CVectorPair& p) {
    return p * s;
}

static_assert(sizeof(CVectorPair) == 24);
