// Helpers for the brush map corpus: reading every brush of every entity
// (editors keep most world brushes in group entities), and checking that the
// faces of each brush close up.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "compiler/mapparser.h"

struct CBrushSpan {
    int32_t firstFace;  // faces counted from the end of the list (the oldest first)
    int32_t faceCount;
};

// Parses the brushes of all entities into result, with each brush's span.
// Returns false when the file cannot be opened.
inline bool ParseAllBrushes(const char* path, CFaceList& result,
                            std::vector<CBrushSpan>* spans = nullptr) {
    CTokenizer tokenizer;
    if (!tokenizer.Open(path)) return false;
    CToken token;
    bool inEntity = false;
    while (tokenizer.NextToken(token)) {
        if (token.Equals("{")) {
            if (!inEntity) {
                inEntity = true;
                continue;
            }
            int32_t before = result.faceCount;
            ParseBrush(tokenizer, result);
            if (spans && result.faceCount > before)
                spans->push_back({before, result.faceCount - before});
        } else if (token.Equals("}")) {
            inEntity = false;
        }
    }
    tokenizer.Close();
    result.mappingCount = NumberTree(result.mappingTree, 0);
    result.nameCount = NumberTree(result.nameTree, 0);
    AssignFaceIndices(result.faceList);
    return true;
}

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
// vectors relative to their total area (0 for a closed solid).
inline double BrushGap(const std::vector<const CFaceListNode*>& faces, const CBrushSpan& span) {
    CVector sum(0, 0, 0);
    double total = 0;
    for (int32_t i = span.firstFace; i < span.firstFace + span.faceCount; ++i) {
        CVector area = AreaVector(faces[i]->face);
        sum += area;
        total += area.Length();
    }
    return total > 0 ? sum.Length() / total : 1.0;
}
