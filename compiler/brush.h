// Brushes: the convex volume record the stages share, and brush faces: a
// large square on each plane of a brush, cut down to the brush's solid by
// the brush's other planes.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/mapparser.h"
#include "core/plane.h"
#include "core/vector.h"

// A convex brush of the source: inside is behind every plane.
struct CConvexBrush {
    std::vector<CPlane> planes;
    CVector low{0, 0, 0}, high{0, 0, 0};  // bounds of its corners
    int32_t entity = -1;                  // where the source has it: entity number from 0,
    int32_t number = -1;                  // brush number in that entity from 0,
    int32_t line = 0;                     // and the line of its opening brace (0: unknown)
};

// Whether p lies inside the brush, at least margin behind every plane.
bool BrushContains(const CConvexBrush& brush, const CVector& p, float margin);

// Moves the brush by -offset: its planes and its bounds.
void MoveBrush(CConvexBrush& brush, const CVector& offset);

// The square base face of a brush plane (texture coordinates of the corners
// (0, 1), (0, 0), (1, 0), (1, 1)).
bool MakeBrushBaseFace(CPlane& plane, CFace& face);
// The same square centred on the point of the plane nearest `around` (a
// point of the brush), for brushes anywhere in the map's extent.
bool MakeBrushBaseFaceAt(CPlane& plane, const CVector& around, CFace& face);
// Texture coordinates from the plane line's mapping, for a 256 x 256 texture;
// the mapping is copied into the face.
void ApplyBrushMapping(CFace& face, const CTexMapping& mapping);
// Cuts each of the first n faces of the list by the planes of the others,
// keeping the part behind them.
void CutBrushFaces(CFaceListNode* first, int32_t n);
