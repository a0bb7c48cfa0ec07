// Where the viewer starts in a compiled map: the start point is checked
// against the solid brushes and the world's bounds before the compile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/seal.h"
#include "core/vector.h"

// The index of the solid brush that holds p (behind every plane of it), or -1.
int32_t SolidBrushAt(const std::vector<CConvexBrush>& brushes, const CVector& p);

// For a map without a start: the first candidate (point entities, in file
// order) that lies inside the bounds and in no brush; failing that, the
// point of a grid over the bounds nearest their centre that does. False
// when every point tried is solid.
bool ChooseOpenPoint(const std::vector<CConvexBrush>& brushes,
                     const std::vector<CVector>& candidates, const CVector& low,
                     const CVector& high, CVector& point);

// Why p cannot be the start, or empty: inside brush `number` of entity
// `entity`. Points are given in the world's coordinates; the text gives
// them as the map file writes them.
std::string StartPointProblem(const std::vector<CConvexBrush>& brushes, const CVector& p);
// Whether p is outside the bounds, or empty: a start there floods the
// outside, so the map leaks from it.
std::string StartPointOutside(const CVector& p, const CVector& low, const CVector& high);
