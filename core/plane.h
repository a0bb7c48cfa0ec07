// A plane stored as d followed by its unit normal; the signed distance of p
// is normal . p + d, positive in front.
#pragma once

#include "core/vector.h"

class CPolygon;
class CTriangle;

class CPlane {
public:
    float d;
    CVector normal;

    // Leaves all four floats unset.
    CPlane() = default;
    // Normal (a, b, c) normalized; dist is stored as given.
    CPlane(float a, float b, float c, float dist);
    // Through three points; the normal follows their winding.
    CPlane(const CVector& p0, const CVector& p1, const CVector& p2);
    // Through the positions of the triangle's corners 0, 1, 2.
    explicit CPlane(const CTriangle& triangle);
    // Normal n normalized; d = -(n . point) with n as given.
    CPlane(const CVector& point, const CVector& n);

    CPlane Set(const CVector& p0, const CVector& p1, const CVector& p2);

    float Distance(const CVector& p) const { return Dot(normal, p) + d; }
    // Where the line through a and b meets the plane; a and b must lie on
    // strictly opposite sides (otherwise the result is non-finite).
    CVector Intersect(const CVector& a, const CVector& b) const;
    CPlane operator-() const;

    // The part of polygon on the front side (distance >= 0).
    CPolygon Clip(const CPolygon& polygon) const;
    // Cuts polygon into the parts in front and behind; front and back are
    // cleared first.
    void Split(const CPolygon& polygon, CPolygon& front, CPolygon& back) const;
};

static_assert(sizeof(CPlane) == 16);

// Side tests against CORE_TOLERANCE, in both operand orders.
inline bool IsInFront(const CPlane& plane, const CVector& p) {
    return plane.Distance(p) > CORE_TOLERANCE;
}
inline bool IsBehind(const CPlane& plane, const CVector& p) {
    return plane.Distance(p) < -CORE_TOLERANCE;
}
inline bool IsOnPlane(const CPlane& plane, const CVector& p) {
    return std::fabs(plane.Distance(p)) <= CORE_TOLERANCE;
}
inline bool IsOffPlane(const CPlane& plane, const CVector& p) {
    return std::fabs(plane.Distance(p)) > CORE_TOLERANCE;
}
inline bool IsInFront(const CVector& p, const CPlane& plane) {
    return IsInFront(plane, p);
}
inline bool IsBehind(const CVector& p, const CPlane& plane) {
    return IsBehind(plane, p);
}
inline bool IsOnPlane(const CVector& p, const CPlane& plane) {
    return IsOnPlane(plane, p);
}
inline bool IsOffPlane(const CVector& p, const CPlane& plane) {
    return IsOffPlane(plane, p);
}
