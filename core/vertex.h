// Vertex records handed to the 3D device, and their flexible vertex formats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/vector.h"

// Flexible vertex format bits. The platform's 3D header defines the same
// values under the same guard.
#ifndef NORVIK_D3DFVF_DEFINED
#define NORVIK_D3DFVF_DEFINED
constexpr uint32_t D3DFVF_XYZ = 0x002;
constexpr uint32_t D3DFVF_XYZRHW = 0x004;
constexpr uint32_t D3DFVF_RESERVED1 = 0x020;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_SPECULAR = 0x080;
constexpr uint32_t D3DFVF_TEX2 = 0x200;
#endif

// Untransformed, lit vertex with two texture sets (surface, lightmap).
constexpr uint32_t FVF_LVERTEX =
    D3DFVF_XYZ | D3DFVF_RESERVED1 | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;
// Screen-space vertex with two texture sets.
constexpr uint32_t FVF_TLVERTEX = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;
static_assert(FVF_LVERTEX == 0x2E2);
static_assert(FVF_TLVERTEX == 0x244);

// Position, normal and four further values; not drawn directly.
class CVertex {
public:
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    float values[4] = {0, 0, 0, 0};

    CVertex() = default;
    CVertex(const CVector& position, const CVector& normal, float v0, float v1, float v2, float v3)
        : x(position.x),
          y(position.y),
          z(position.z),
          nx(normal.x),
          ny(normal.y),
          nz(normal.z),
          values{v0, v1, v2, v3} {}

    CVector Position() const { return CVector(x, y, z); }
    void SetPosition(const CVector& p) {
        x = p.x;
        y = p.y;
        z = p.z;
    }
};

// What the world draws: first texture set the surface, second the lightmap.
// A default vertex is at the origin, opaque white, texture coordinates 0.
class CLVertex {
public:
    float x = 0, y = 0, z = 0;
    uint32_t reserved = 0;          // always 0
    uint32_t diffuse = 0xFFFFFFFF;  // ARGB
    uint32_t specular = 0;          // always 0
    float tu1 = 0, tv1 = 0;
    float tu2 = 0, tv2 = 0;

    CLVertex() = default;
    CLVertex(const CVector& position, uint32_t diffuse, float tu1, float tv1, float tu2, float tv2)
        : x(position.x),
          y(position.y),
          z(position.z),
          diffuse(diffuse),
          tu1(tu1),
          tv1(tv1),
          tu2(tu2),
          tv2(tv2) {}

    CVector Position() const { return CVector(x, y, z); }
    void SetPosition(const CVector& p) {
        x = p.x;
        y = p.y;
        z = p.z;
    }
};

// Screen-space vertex (x, y in pixels, z depth) such as the cursor quad.
class CTLVertex {
public:
    float x = 0, y = 0, z = 0;
    float rhw = 1.0f;  // always 1
    uint32_t diffuse = 0;
    float tu1 = 0, tv1 = 0;
    float tu2 = 0, tv2 = 0;

    CTLVertex() = default;
    CTLVertex(const CVector& position, uint32_t diffuse, float tu1, float tv1, float tu2, float tv2)
        : x(position.x),
          y(position.y),
          z(position.z),
          diffuse(diffuse),
          tu1(tu1),
          tv1(tv1),
          tu2(tu2),
          tv2(tv2) {}

    CVector Position() const { return CVector(x, y, z); }
};

static_assert(sizeof(CVertex) == 40);
static_assert(sizeof(CLVertex) == 40);
static_assert(sizeof(CTLVertex) == 36);
static_assert(offsetof(CLVertex, diffuse) == 16 && offsetof(CLVertex, tu1) == 24);
static_assert(offsetof(CTLVertex, rhw) == 12 && offsetof(CTLVertex, tu1) == 20);
