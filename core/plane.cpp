#include "core/plane.h"

#include "core/polygon.h"
#include "core/triangle.h"

CPlane::CPlane(float a, float b, float c, float dist)
    : d(dist), normal(Normalized(CVector(a, b, c))) {}

CPlane::CPlane(const CVector& p0, const CVector& p1, const CVector& p2) {
    Set(p0, p1, p2);
}

CPlane::CPlane(const CTriangle& triangle)
    : CPlane(triangle.vertices[0].Position(), triangle.vertices[1].Position(),
             triangle.vertices[2].Position()) {}

CPlane::CPlane(const CVector& point, const CVector& n) : d(-Dot(n, point)), normal(Normalized(n)) {}

CPlane CPlane::Set(const CVector& p0, const CVector& p1, const CVector& p2) {
    normal = Normalized(Cross(p1 - p0, p2 - p0));
    d = -Dot(normal, p0);
    return *this;
}

CVector CPlane::Intersect(const CVector& a, const CVector& b) const {
    float da = Dot(normal, a);
    float db = Dot(normal, b);
    float t = (-d - da) / (db - da);
    return a + (b - a) * t;
}

CPlane CPlane::operator-() const {
    CPlane result;
    result.d = -d;
    result.normal = -normal;
    return result;
}

CPolygon CPlane::Clip(const CPolygon& polygon) const {
    int32_t count = polygon.Count();
    CPolygon result(count);
    for (int32_t i = 0; i < count; ++i) {
        const CVector& v0 = polygon[i];
        const CVector& v1 = polygon[(i + 1) % count];
        float d0 = Distance(v0);
        float d1 = Distance(v1);
        if (d0 >= 0) {
            result.Add(v0);
            if (d1 < 0) result.Add(Intersect(v0, v1));
        } else if (d1 >= 0) {
            result.Add(Intersect(v0, v1));
        }
    }
    return result;
}

void CPlane::Split(const CPolygon& polygon, CPolygon& front, CPolygon& back) const {
    // Work from a copy so that front or back may be the input itself.
    const CPolygon source = polygon;
    int32_t count = source.Count();
    front.Clear();
    back.Clear();
    front.Resize(count / 2);
    back.Resize(count / 2);
    for (int32_t i = 0; i < count; ++i) {
        const CVector& v0 = source[i];
        const CVector& v1 = source[(i + 1) % count];
        float d0 = Distance(v0);
        float d1 = Distance(v1);
        // A vertex on the plane goes with the side the edge leads to.
        if (d0 > 0 || (d0 == 0 && !(d1 < 0))) {
            front.Add(v0);
        } else {
            back.Add(v0);
        }
        if ((d0 > 0 && d1 < 0) || (d0 < 0 && d1 > 0)) {
            CVector p = Intersect(v0, v1);
            front.Add(p);
            back.Add(p);
        }
    }
}
