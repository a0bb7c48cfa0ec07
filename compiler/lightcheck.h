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

// Why a point found no face, checked in this order.
enum class EUnmatched : uint8_t {
    MATCHED = 0,
    UNDRAWN,      // its texture is one this compiler does not draw
    SOLID,        // just in front of it the compiled tree is solid
    OUTSIDE,      // a face lies in its plane, but the point is outside that face
    OFF_PLANE,    // a face facing the same way covers it, 0.5 to 4 units off its plane
    FACING_AWAY,  // a face in its plane covers it, facing the other way
    NO_FACE,      // open space and no face near
    COUNT,
};
constexpr int UNMATCHED_KINDS = static_cast<int>(EUnmatched::COUNT);
const char* UnmatchedName(EUnmatched kind);

struct CLightCheckResult {
    int64_t points = 0;
    int64_t matched = 0;
    int64_t undrawn = 0;                   // points on textures this compiler does not draw
    int64_t byKind[UNMATCHED_KINDS] = {};  // points of each kind
    std::vector<EUnmatched> kinds;         // of every point, in order
    double medianAbsDiff = 0;              // brightness: the mean of the three channels, 0..255
    double correlation = 0;                // over the matched points
    double ourMean = 0, theirMean = 0;
    double ourDark = 0, theirDark = 0;  // shares darker than 8/255
};

// offset: what the compile subtracted from every position (recentring).
CLightCheckResult CheckLight(const CMapTables& tables, const CVector& offset,
                             const std::vector<CLightPoint>& points);

// Brightness of the face's lightmap at p (compiled map coordinates), filtered
// bilinearly between texel centres as the viewer draws it.
float SampleLightmap(const CMapTables& tables, int32_t face, const CVector& p);

// The shares of the area of drawn faces that take light (not sky, liquids or
// tool textures) whose lightmap is black there (all three channels 0) and
// dark there (the mean of the three below 8/255), each texel weighted by the
// area of the face it covers.
struct CDarkShares {
    double black = 0;
    double dark = 0;
};
CDarkShares DarkShares(const CMapTables& tables);
