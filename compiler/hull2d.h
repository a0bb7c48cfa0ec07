// Convex hulls of points in a plane, for the polygons nvmc merges and covers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

struct CHullPoint {
    double x, y;
    size_t index;  // the caller's name for the point
};

// The counter-clockwise convex hull of the points (monotone chain), its first
// point not repeated at the end; a point turning by at most flatness (twice
// the area of the triangle it makes with the last two) is left out. Empty for
// fewer than three points.
inline std::vector<CHullPoint> ConvexHull2(std::vector<CHullPoint> points, double flatness) {
    if (points.size() < 3) return {};
    std::sort(points.begin(), points.end(), [](const CHullPoint& a, const CHullPoint& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    auto turn = [](const CHullPoint& o, const CHullPoint& a, const CHullPoint& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<CHullPoint> hull(2 * points.size() + 1);
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= flatness) --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i]) <= flatness) --k;
        hull[k++] = points[i];
    }
    hull.resize(k > 0 ? k - 1 : 0);
    return hull;
}
