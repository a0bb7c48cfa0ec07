// Brush faces: a large square on each plane of a brush, cut down to the
// brush's solid by the brush's other planes.
#pragma once

#include <cstdint>

#include "compiler/mapparser.h"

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
