#include "compiler/startpoint.h"

#include <algorithm>
#include <cstdio>

namespace {

bool Inside(const CVector& p, const CVector& low, const CVector& high) {
    return p.x >= low.x && p.y >= low.y && p.z >= low.z && p.x <= high.x && p.y <= high.y &&
           p.z <= high.z;
}

// The file's coordinates (z up) of a world position, for messages.
std::string MapText(const CVector& v) {
    char text[96];
    std::snprintf(text, sizeof(text), "(%g %g %g)", v.x, v.z, v.y);
    return text;
}

}  // namespace

int32_t SolidBrushAt(const std::vector<CConvexBrush>& brushes, const CVector& p) {
    // A point on a face is not inside: the camera may stand on the floor.
    constexpr float INSIDE = 0.1f;
    for (size_t i = 0; i < brushes.size(); ++i) {
        const CConvexBrush& brush = brushes[i];
        if (brush.planes.empty() || !Inside(p, brush.low, brush.high)) continue;
        bool behindAll = true;
        for (const CPlane& plane : brush.planes)
            if (plane.Distance(p) > -INSIDE) {
                behindAll = false;
                break;
            }
        if (behindAll) return static_cast<int32_t>(i);
    }
    return -1;
}

bool ChooseOpenPoint(const std::vector<CConvexBrush>& brushes,
                     const std::vector<CVector>& candidates, const CVector& low,
                     const CVector& high, CVector& point) {
    for (const CVector& p : candidates)
        if (Inside(p, low, high) && SolidBrushAt(brushes, p) < 0) {
            point = p;
            return true;
        }
    const CVector centre = (low + high) * 0.5f;
    constexpr int STEPS = 16;
    std::vector<CVector> grid;
    for (int i = 0; i <= STEPS; ++i)
        for (int j = 0; j <= STEPS; ++j)
            for (int k = 0; k <= STEPS; ++k) {
                const float s = 1.0f / STEPS;
                grid.emplace_back(low.x + (high.x - low.x) * i * s,
                                  low.y + (high.y - low.y) * j * s,
                                  low.z + (high.z - low.z) * k * s);
            }
    std::stable_sort(grid.begin(), grid.end(), [&](const CVector& a, const CVector& b) {
        return (a - centre).Length() < (b - centre).Length();
    });
    for (const CVector& p : grid)
        if (SolidBrushAt(brushes, p) < 0) {
            point = p;
            return true;
        }
    return false;
}

std::string StartPointOutside(const CVector& p, const CVector& low, const CVector& high) {
    if (Inside(p, low, high)) return std::string();
    return "the start point " + MapText(p) + " is outside the world, which spans " + MapText(low) +
           " to " + MapText(high);
}

std::string StartPointProblem(const std::vector<CConvexBrush>& brushes, const CVector& p) {
    const int32_t at = SolidBrushAt(brushes, p);
    if (at < 0) return std::string();
    const CConvexBrush& brush = brushes[at];
    return "the start point " + MapText(p) + " is inside brush " + std::to_string(brush.number) +
           " of entity " + std::to_string(brush.entity) +
           (brush.line > 0 ? " (line " + std::to_string(brush.line) + ")" : std::string());
}
