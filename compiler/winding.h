// Windings (convex polygons as lists of corners) and the one walk that clips
// a convex polygon by a plane, whatever its corners and its band.
#pragma once

#include <cstddef>
#include <vector>

#include "core/vector.h"

using CWinding = std::vector<CVector>;

// Where a corner lies against a cut: on the side it keeps, on the side it
// drops, within the band around the plane (kept, but no edge crosses the cut
// there), or nowhere (a distance that is not a number: dropped, and no edge
// crosses there either).
enum class CCutSide { Kept, On, Dropped, Unknown };

// Appends to out the part of the convex polygon corners[0 .. n) that a cut
// keeps: every corner whose side(i) is Kept or On, in order, and on each
// edge i-j that runs between a Kept and a Dropped corner the point
// crossing(i, j).
template <typename Corner, typename Side, typename Crossing>
void ClipCorners(const Corner* corners, size_t n, Side side, Crossing crossing,
                 std::vector<Corner>& out) {
    if (n == 0) return;
    CCutSide next = side(0);
    const CCutSide first = next;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = i + 1 == n ? 0 : i + 1;
        const CCutSide here = next;
        next = j == 0 ? first : side(j);
        if (here == CCutSide::Kept || here == CCutSide::On) out.push_back(corners[i]);
        if ((here == CCutSide::Kept && next == CCutSide::Dropped) ||
            (here == CCutSide::Dropped && next == CCutSide::Kept))
            out.push_back(crossing(i, j));
    }
}

// The side of a signed distance d for a cut that keeps the front, with the
// band |d| <= band counting as on the plane.
template <typename Real>
CCutSide FrontSide(Real d, Real band) {
    if (d > band) return CCutSide::Kept;
    if (d < -band) return CCutSide::Dropped;
    return d >= -band ? CCutSide::On : CCutSide::Unknown;
}

// The point where the edge a-b crosses the plane, from the corners' signed
// distances da and db (of opposite signs).
template <typename Point, typename Real>
Point EdgeCrossing(const Point& a, const Point& b, Real da, Real db) {
    return a + (b - a) * (da / (da - db));
}
