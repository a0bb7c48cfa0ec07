// A comparison of a compiled map's lightmaps with reference light values:
// points on drawn faces with the light another compiler gives there. Each
// point is matched to the face it lies on and the face's lightmap is sampled
// there as the viewer filters it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/vector.h"
#include "map/mapwriter.h"

struct CLightPoint {
    CVector position{0, 0, 0};  // map file coordinates (z up)
    CVector normal{0, 0, 0};
    std::string texture;
    float rgb[3] = {0, 0, 0};  // 0..255
};

// Reads a tab-separated reference file: a header line, then lines of
// x y z nx ny nz texture r g b ...; lines starting with '#' are comments.
// False with a message naming the line for a malformed file.
bool ReadLightPoints(const std::string& path, std::vector<CLightPoint>& points, std::string& error);
bool ParseLightPoints(const std::string& text, std::vector<CLightPoint>& points,
                      std::string& error);

struct CLightCheckResult {
    int64_t points = 0;
    int64_t matched = 0;
    int64_t undrawn = 0;       // points on textures this compiler does not draw
    double medianAbsDiff = 0;  // brightness: the mean of the three channels, 0..255
    double correlation = 0;    // over the matched points
    double ourMean = 0, theirMean = 0;
    double ourDark = 0, theirDark = 0;  // shares darker than 8/255
};

// offset: what the compile subtracted from every position (recentring).
CLightCheckResult CheckLight(const CMapTables& tables, const CVector& offset,
                             const std::vector<CLightPoint>& points);

// Brightness of the face's lightmap at p (compiled map coordinates), filtered
// bilinearly between texel centres as the viewer draws it.
float SampleLightmap(const CMapTables& tables, int32_t face, const CVector& p);

// The share of the area of drawn faces that take light (not sky, liquids or
// tool textures) whose lightmap is black there: texels whose three channels
// are all 0, weighted by the area of the face they cover.
double BlackShare(const CMapTables& tables);
