#include "core/face.h"

#include <cmath>

void CFace::Clear() {
    vertices.reset();
    facePlane.reset();
    vertexCount = 0;
}

void ComputeTextureCoordinates(CFace& face, const CTexMapping& mapping, int width, int height) {
    if (face.vertexCount < 3 || !face.vertices) return;
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
    for (int32_t j = 0; j < face.vertexCount; ++j) {
        CLVertex& v = face.vertices[j];
        CVector p = v.Position();
        v.tu1 = (Dot(mapping.sAxis, p) / mapping.sScale + static_cast<float>(mapping.sOffset)) / w;
        v.tv1 = (Dot(mapping.tAxis, p) / mapping.tScale + static_cast<float>(mapping.tOffset)) / h;
    }
}

namespace {

// A unit vector along v, or the zero vector when v has no usable length.
[[gnu::always_inline]] inline CVector UnitOrZero(const CVector& v) {
    float length = v.Length();
    if (!(length > 0.0f) || !std::isfinite(length)) return CVector(0, 0, 0);
    return v / length;
}

// Coordinate along one axis of the bounding rectangle; 0 across an axis of
// no extent rather than a division by zero.
float Fraction(float distance, float extent) {
    return extent > 0.0f ? distance / extent : 0.0f;
}

bool IsZero(const CVector& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// The plane through p with the axis as its normal, normalised; a zero axis
// gives the plane that every point lies on (distance 0) instead of a
// non-finite one.
[[gnu::always_inline]] inline CPlane AxisPlane(const CVector& axis, const CVector& p) {
    CPlane plane;
    if (IsZero(axis)) {
        plane.d = 0.0f;
        plane.normal = axis;
    } else {
        plane.d = -Dot(axis, p);
        plane.normal = Normalized(axis);
    }
    return plane;
}

}  // namespace

void ComputeLightmapFrame(CFace& face, CVector* normal, CVector* corner, CVector* uStep,
                          CVector* vStep) {
    const CVector zero(0, 0, 0);
    if (face.vertexCount < 3 || !face.vertices) {
        if (normal) *normal = zero;
        if (corner)
            *corner = (face.vertexCount > 0 && face.vertices) ? face.vertices[0].Position() : zero;
        if (uStep) *uStep = zero;
        if (vStep) *vStep = zero;
        return;
    }
    const int32_t count = face.vertexCount;
    CVector p0 = face.vertices[0].Position();
    CVector p1 = face.vertices[1].Position();
    CVector p2 = face.vertices[2].Position();

    // Normal of the plane through the first three corners; U along the first
    // edge taken backwards, V across it in the face plane.
    CVector n = UnitOrZero(Cross(p1 - p0, p2 - p0));
    CVector u = UnitOrZero(p0 - p1);
    CVector v = Cross(u, n);

    // Planes through the vertex least far along U and along V. Moving a plane
    // to another vertex changes only its offset, so the axes are normalised
    // once. A zero axis never moves: every point lies on its plane.
    CPlane pu = AxisPlane(u, p0);
    CPlane pv = AxisPlane(v, p0);
    for (int32_t j = 1; j < count; ++j) {
        CVector p = face.vertices[j].Position();
        if (pv.Distance(p) < 0) pv.d = -Dot(v, p);
        if (pu.Distance(p) < 0) pu.d = -Dot(u, p);
    }
    float maxU = 0.0f, maxV = 0.0f;
    for (int32_t j = 0; j < count; ++j) {
        CVector p = face.vertices[j].Position();
        float du = pu.Distance(p);
        float dv = pv.Distance(p);
        if (du > maxU) maxU = du;
        if (dv > maxV) maxV = dv;
    }
    for (int32_t j = 0; j < count; ++j) {
        CLVertex& vertex = face.vertices[j];
        CVector p = vertex.Position();
        vertex.tu2 = Fraction(pu.Distance(p), maxU);
        vertex.tv2 = Fraction(pv.Distance(p), maxV);
    }

    if (normal) *normal = n;
    if (corner) {
        if (!IsZero(n) && !IsZero(u)) {
            // Where the face plane, PU and PV meet.
            float faceD = -Dot(n, p0);
            *corner = n * -faceD + u * -pu.d + v * -pv.d;
        } else {
            // No full frame: step from the first corner onto the planes there are.
            *corner = p0 - u * pu.Distance(p0) - v * pv.Distance(p0);
        }
    }
    if (uStep) *uStep = u * (maxU / 16.0f);
    if (vStep) *vStep = v * (maxV / 16.0f);
}
