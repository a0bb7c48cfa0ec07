// Small faces for geometry tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "core/face.h"

inline CFace MakeFace(std::initializer_list<CVector> points) {
    CFace face;
    face.vertexCount = static_cast<int32_t>(points.size());
    face.vertices.reset(new CLVertex[points.size()]);
    int32_t i = 0;
    for (const CVector& p : points) face.vertices[i++].SetPosition(p);
    return face;
}

inline std::vector<CVector> Positions(const CFace& face) {
    std::vector<CVector> points;
    for (int32_t i = 0; i < face.vertexCount; ++i) points.push_back(face.vertices[i].Position());
    return points;
}

// The plane y = height facing up (distance = y - height).
inline CPlane Horizontal(float height) {
    return CPlane(0, 1, 0, -height);
}
