// Helpers for the brush map corpus: checking that the faces of each brush
// close up.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "compiler/brushmap.h"

// The list's faces in file order (the list holds the latest first).
inline std::vector<const CFaceListNode*> FacesInFileOrder(const CFaceList& list) {
    std::vector<const CFaceListNode*> faces;
    for (const CFaceListNode* node = list.faceList; node; node = node->next) faces.push_back(node);
    return std::vector<const CFaceListNode*>(faces.rbegin(), faces.rend());
}

inline CVector AreaVector(const CFace& face) {
    CVector area(0, 0, 0);
    if (face.vertexCount < 3) return area;
    CVector p0 = face.vertices[0].Position();
    for (int32_t k = 1; k + 1 < face.vertexCount; ++k)
        area +=
            Cross(face.vertices[k].Position() - p0, face.vertices[k + 1].Position() - p0) * 0.5f;
    return area;
}

// How far a brush is from closed: the length of the sum of its faces' area
// vectors relative to their total area (0 for a closed solid). Its faces are
// count faces from first, in file order.
inline double BrushGap(const std::vector<const CFaceListNode*>& faces, size_t first,
                       int32_t count) {
    CVector sum(0, 0, 0);
    double total = 0;
    for (size_t i = first; i < first + count && i < faces.size(); ++i) {
        CVector area = AreaVector(faces[i]->face);
        sum += area;
        total += area.Length();
    }
    return total > 0 ? sum.Length() / total : 1.0;
}
