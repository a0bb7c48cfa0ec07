// Fixed-size triangles: three vertex records, or three 16-bit indices.
#pragma once

#include <cstdint>

#include "core/vertex.h"

// Thrown (as a plain int) for a corner index above 2.
constexpr int TRIANGLE_INDEX_ERROR = 1024;

class CTriangle {
public:
    CVertex vertices[3];

    CTriangle() = default;
    CTriangle(const CVertex& v0, const CVertex& v1, const CVertex& v2) : vertices{v0, v1, v2} {}

    // Throws TRIANGLE_INDEX_ERROR when i > 2.
    CVertex& operator[](uint16_t i);
    const CVertex& operator[](uint16_t i) const;

    // The arithmetic moves or scales positions only; normals and the further
    // values are carried unchanged.
    CTriangle operator+(const CVector& v) const;
    CTriangle operator*(float s) const;
    CTriangle operator/(float s) const;
};

inline CTriangle operator+(const CVector& v, const CTriangle& t) {
    return t + v;
}
inline CTriangle operator*(float s, const CTriangle& t) {
    return t * s;
}
// Corners 0 and 1 exchanged, which reverses the winding.
CTriangle Reversed(const CTriangle& t);

class CIndexTriangle {
public:
    uint16_t indices[3] = {0, 0, 0};

    CIndexTriangle() = default;
    CIndexTriangle(uint16_t i0, uint16_t i1, uint16_t i2) : indices{i0, i1, i2} {}

    // Throws TRIANGLE_INDEX_ERROR when i > 2.
    uint16_t& operator[](uint16_t i);
    uint16_t operator[](uint16_t i) const;
};

CIndexTriangle Reversed(const CIndexTriangle& t);
