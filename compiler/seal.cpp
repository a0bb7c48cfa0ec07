#include "compiler/seal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "compiler/facegeom.h"
#include "compiler/hull2d.h"
#include "compiler/threadpool.h"
#include "compiler/treewalk.h"
#include "compiler/winding.h"

namespace {

// Pieces smaller than this (square units) are rounding left over by the cuts.
constexpr double SEAL_AREA_EPSILON = 1e-6;
// The disc that widens each face is taken as a polygon of this many sides
// around it.
constexpr int SEAL_DISC_SIDES = 8;
// How far off its plane a sliver leaf is probed for more space.
constexpr float SEAL_SLIVER_PROBE = 1.0f;
// A point inside a brush by less than this counts as on its surface.
constexpr float SEAL_INSIDE_MARGIN = 0.1f;
// How far in front of a face the point lies that tells what the face sees.
constexpr float SEAL_FACE_LOOK = 0.5f;
// Cell size of the grid that finds the brushes near a line.
constexpr float SEAL_GRID_CELL = 128.0f;

struct CPoint2 {
    double x, y;
};
using CPolygon2 = std::vector<CPoint2>;

double Cross(const CPoint2& o, const CPoint2& a, const CPoint2& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

double SignedArea(const CPolygon2& p) {
    double area = 0;
    for (size_t i = 0, n = p.size(); i < n; ++i) {
        const CPoint2& a = p[i];
        const CPoint2& b = p[(i + 1) % n];
        area += a.x * b.y - a.y * b.x;
    }
    return area / 2;
}

// The part of a convex polygon at least shift to the left of the line from a
// to b (to the right when shift is applied to the reversed line).
CPolygon2 KeepLeft(const CPolygon2& p, const CPoint2& a, const CPoint2& b, double shift) {
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    CPolygon2 out;
    if (length <= 0 || p.empty()) return length <= 0 ? p : out;
    const size_t n = p.size();
    std::vector<double> s(n);
    bool anyOut = false, anyIn = false;
    for (size_t i = 0; i < n; ++i) {
        s[i] = Cross(a, b, p[i]) / length - shift;
        (s[i] < 0 ? anyOut : anyIn) = true;
    }
    if (!anyOut) return p;
    if (!anyIn) return out;
    out.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n;
        if (s[i] >= 0) out.push_back(p[i]);
        if ((s[i] >= 0) != (s[j] >= 0)) {
            double t = s[i] / (s[i] - s[j]);
            out.push_back({p[i].x + (p[j].x - p[i].x) * t, p[i].y + (p[j].y - p[i].y) * t});
        }
    }
    if (out.size() < 3) out.clear();
    return out;
}

// Counter-clockwise convex hull; empty when it has no area.
CPolygon2 ConvexHull(const CPolygon2& points) {
    std::vector<CHullPoint> p;
    p.reserve(points.size());
    for (const CPoint2& q : points) p.push_back({q.x, q.y, 0});
    CPolygon2 hull;
    for (const CHullPoint& h : ConvexHull2(std::move(p), 0)) hull.push_back({h.x, h.y});
    if (hull.size() < 3) hull.clear();
    return hull;
}

struct CBox2 {
    double lowX = 1e300, lowY = 1e300, highX = -1e300, highY = -1e300;
    explicit CBox2(const CPolygon2& p) {
        for (const CPoint2& q : p) {
            lowX = std::min(lowX, q.x);
            lowY = std::min(lowY, q.y);
            highX = std::max(highX, q.x);
            highY = std::max(highY, q.y);
        }
    }
    bool Overlaps(const CBox2& o) const {
        return lowX < o.highX && o.lowX < highX && lowY < o.highY && o.lowY < highY;
    }
};

// Removes a convex counter-clockwise polygon from every piece: what lies
// beyond each of its edges in turn stays, the part inside every edge goes.
void Subtract(std::vector<CPolygon2>& pieces, const CPolygon2& hole) {
    const CBox2 holeBox(hole);
    std::vector<CPolygon2> out;
    out.reserve(pieces.size() + hole.size());
    for (CPolygon2& piece : pieces) {
        if (!holeBox.Overlaps(CBox2(piece))) {
            out.push_back(std::move(piece));
            continue;
        }
        CPolygon2 rest = std::move(piece);
        for (size_t i = 0, n = hole.size(); i < n && !rest.empty(); ++i) {
            const CPoint2& a = hole[i];
            const CPoint2& b = hole[(i + 1) % n];
            CPolygon2 beyond = KeepLeft(rest, b, a, 0);
            if (std::fabs(SignedArea(beyond)) > SEAL_AREA_EPSILON) out.push_back(std::move(beyond));
            rest = KeepLeft(rest, a, b, 0);
            if (std::fabs(SignedArea(rest)) <= SEAL_AREA_EPSILON) rest.clear();
        }
    }
    pieces = std::move(out);
}

}  // namespace

bool FacesCoverPolygon(const CFace& polygon, const CPlane& plane,
                       const std::vector<const CFace*>& faces, float tolerance) {
    if (polygon.vertexCount < 3 || !polygon.vertices) return false;
    const float length = plane.normal.Length();
    if (!(length > 0) || !std::isfinite(length)) return false;
    // A frame on the plane, around the polygon's first corner.
    const CVector n = plane.normal / length;
    const CVector reference = std::fabs(n.x) < 0.6f ? CVector(1, 0, 0) : CVector(0, 1, 0);
    const CVector u = Normalized(Cross(n, reference));
    const CVector v = Cross(n, u);
    const CVector origin = polygon.vertices[0].Position();
    auto project = [&](const CVector& p) {
        CVector d = p - origin;
        return CPoint2{Dot(d, u), Dot(d, v)};
    };

    CPolygon2 portal;
    portal.reserve(polygon.vertexCount);
    for (int32_t i = 0; i < polygon.vertexCount; ++i)
        portal.push_back(project(polygon.vertices[i].Position()));
    if (SignedArea(portal) < 0) std::reverse(portal.begin(), portal.end());

    // An opening is wider than the tolerance when a disc of that diameter
    // fits in it: its centre is at least half the tolerance inside the
    // polygon's edges and away from every face. So the polygon shrinks by
    // half the tolerance and each face grows by as much.
    const double half = tolerance / 2.0;
    std::vector<CPolygon2> pieces{portal};
    for (size_t i = 0, count = portal.size(); i < count && !pieces[0].empty(); ++i)
        pieces[0] = KeepLeft(pieces[0], portal[i], portal[(i + 1) % count], half);
    if (std::fabs(SignedArea(pieces[0])) <= SEAL_AREA_EPSILON) pieces.clear();

    const double reach = half / std::cos(M_PI / SEAL_DISC_SIDES);
    for (const CFace* face : faces) {
        if (pieces.empty()) break;
        if (!face || face->vertexCount < 1 || !face->vertices) continue;
        if (!IsFaceOnPlane(plane, *face)) continue;
        CPolygon2 grown;
        grown.reserve(static_cast<size_t>(face->vertexCount) * SEAL_DISC_SIDES);
        for (int32_t k = 0; k < face->vertexCount; ++k) {
            CPoint2 corner = project(face->vertices[k].Position());
            for (int side = 0; side < SEAL_DISC_SIDES; ++side) {
                double angle = 2 * M_PI * side / SEAL_DISC_SIDES;
                grown.push_back(
                    {corner.x + reach * std::cos(angle), corner.y + reach * std::sin(angle)});
            }
        }
        CPolygon2 hull = ConvexHull(grown);
        if (!hull.empty()) Subtract(pieces, hull);
    }
    return pieces.empty();
}

int32_t SealPortals(std::vector<CPortal>& portals, int32_t count, int threads, CSealStats* stats,
                    const CPassableFaces& passable) {
    count = std::min<int32_t>(count, static_cast<int32_t>(portals.size()));
    constexpr int32_t SEAL_CHUNK = 512;
    const int32_t chunks = (count + SEAL_CHUNK - 1) / SEAL_CHUNK;
    std::atomic<int32_t> examined{0}, closed{0}, narrow{0}, neighbours{0};
    ParallelFor(chunks, threads, [&](int32_t chunk) {
        std::vector<const CFace*> faces;
        int32_t localExamined = 0, localClosed = 0, localNarrow = 0, localNeighbours = 0;
        const int32_t end = std::min(count, (chunk + 1) * SEAL_CHUNK);
        for (int32_t p = chunk * SEAL_CHUNK; p < end; ++p) {
            CPortal& portal = portals[p];
            if (portal.skip || portal.leafCount != 2 || portal.polygon.vertexCount < 3) continue;
            faces.clear();
            for (const CBuildNode* leaf : {portal.leafA, portal.leafB})
                if (leaf)
                    for (size_t k = 0; k < leaf->faces.size(); ++k)
                        if (!IsPassableFace(*leaf, k, passable) &&
                            IsFaceOnPlane(portal.plane, leaf->faces[k]))
                            faces.push_back(&leaf->faces[k]);
            if (!faces.empty()) ++localExamined;
            bool covered = FacesCoverPolygon(portal.polygon, portal.plane, faces);
            if (!covered && !faces.empty()) {
                // A face split by the tree may lie partly in a neighbouring
                // leaf on the same plane: add the faces of the leaves next to
                // the two.
                const size_t own = faces.size();
                for (const CBuildNode* leaf : {portal.leafA, portal.leafB})
                    for (const CPortal* next : leaf->portals) {
                        if (!next) continue;
                        for (const CBuildNode* near : {next->leafA, next->leafB}) {
                            if (!near || near == portal.leafA || near == portal.leafB) continue;
                            for (size_t k = 0; k < near->faces.size(); ++k) {
                                const CFace& face = near->faces[k];
                                if (!IsPassableFace(*near, k, passable) &&
                                    IsFaceOnPlane(portal.plane, face) &&
                                    std::find(faces.begin() + own, faces.end(), &face) ==
                                        faces.end())
                                    faces.push_back(&face);
                            }
                        }
                    }
                if (faces.size() > own)
                    covered = FacesCoverPolygon(portal.polygon, portal.plane, faces);
                if (covered) ++localNeighbours;
            }
            if (covered) {
                portal.skip = 1;
                ++(faces.empty() ? localNarrow : localClosed);
            }
        }
        examined += localExamined;
        closed += localClosed;
        narrow += localNarrow;
        neighbours += localNeighbours;
    });
    if (stats) {
        stats->examined = examined;
        stats->closed = closed;
        stats->narrow = narrow;
        stats->byNeighbours = neighbours;
    }
    return closed + narrow;
}

bool IsSliverLeaf(const CBuildNode* leaf, float tolerance) {
    if (!leaf) return false;
    std::vector<CVector> corners;
    std::vector<CPlane> planes;
    auto addPolygon = [&](const CFace& polygon) {
        for (int32_t k = 0; k < polygon.vertexCount; ++k)
            corners.push_back(polygon.vertices[k].Position());
        if (polygon.vertexCount < 3) return;
        CPlane plane(polygon.vertices[0].Position(), polygon.vertices[1].Position(),
                     polygon.vertices[2].Position());
        if (!std::isfinite(plane.d) || !(plane.normal.Length() > 0.5f)) return;
        for (const CPlane& seen : planes)
            if (std::fabs(std::fabs(Dot(seen.normal, plane.normal)) - 1) < 1e-4f &&
                std::fabs(std::fabs(seen.d) - std::fabs(plane.d)) < tolerance / 4)
                return;
        planes.push_back(plane);
    };
    for (const CPortal* portal : leaf->portals)
        if (portal) addPolygon(portal->polygon);
    for (const CFace& face : leaf->faces) addPolygon(face);
    if (corners.empty()) return false;
    CVector centre(0, 0, 0);
    for (const CVector& p : corners) centre += p;
    centre /= static_cast<float>(corners.size());
    // Where the leaf meets solid space or the edge of the world it has no
    // portals, so the corners may miss part of it: a step off the plane from
    // amid the corners must leave the leaf too.
    const CBuildNode* root = leaf;
    while (root->parent) root = root->parent;
    auto inLeaf = [&](const CVector& p) {
        return FindLeaf(const_cast<CBuildNode*>(root), p) == leaf;
    };
    for (const CPlane& plane : planes) {
        bool flat = true;
        for (const CVector& p : corners)
            if (std::fabs(plane.Distance(p)) > tolerance) {
                flat = false;
                break;
            }
        if (!flat) continue;
        const CVector step = plane.normal * SEAL_SLIVER_PROBE;
        bool thick = false;
        for (size_t k = 0; k <= corners.size() && !thick; ++k) {
            CVector at = k == corners.size() ? centre : (centre + corners[k]) * 0.5f;
            thick = inLeaf(at + step) || inLeaf(at - step);
        }
        if (!thick) return true;
    }
    return false;
}

int32_t CloseSliverLeaves(const std::vector<CBuildNode*>& leaves, int threads) {
    const int32_t count = static_cast<int32_t>(leaves.size());
    std::vector<uint8_t> sliver(count, 0);
    ParallelFor(count, threads, [&](int32_t i) { sliver[i] = IsSliverLeaf(leaves[i]) ? 1 : 0; });
    int32_t closed = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!sliver[i]) continue;
        ++closed;
        for (CPortal* portal : leaves[i]->portals)
            if (portal) portal->skip = 1;
    }
    return closed;
}

int32_t CloseHiddenLeaves(const std::vector<CBuildNode*>& leaves,
                          const std::vector<CConvexBrush>& brushes, int threads) {
    const int32_t count = static_cast<int32_t>(leaves.size());
    std::vector<uint8_t> hidden(count, 0);
    auto inBrush = [&](const CVector& p) {
        for (const CConvexBrush& brush : brushes)
            if (BrushContains(brush, p, SEAL_INSIDE_MARGIN)) return true;
        return false;
    };
    ParallelFor(count, threads, [&](int32_t i) {
        const CBuildNode* leaf = leaves[i];
        if (leaf->faces.empty()) return;
        // The leaf lies in front of each of its faces; which way that is
        // follows from a point amid its corners.
        CVector sum(0, 0, 0);
        int32_t n = 0;
        for (const CPortal* portal : leaf->portals)
            if (portal)
                for (int32_t k = 0; k < portal->polygon.vertexCount; ++k, ++n)
                    sum += portal->polygon.vertices[k].Position();
        for (const CFace& face : leaf->faces)
            for (int32_t k = 0; k < face.vertexCount; ++k, ++n) sum += face.vertices[k].Position();
        const CVector amid = sum / static_cast<float>(std::max(1, n));
        for (const CFace& face : leaf->faces) {
            if (face.vertexCount < 3) return;
            CVector centre(0, 0, 0);
            for (int32_t k = 0; k < face.vertexCount; ++k) centre += face.vertices[k].Position();
            centre /= static_cast<float>(face.vertexCount);
            CPlane plane(face.vertices[0].Position(), face.vertices[1].Position(),
                         face.vertices[2].Position());
            const float side = plane.Distance(amid);
            if (!std::isfinite(side) || std::fabs(side) < SEAL_TOLERANCE) return;
            const CVector normal = side > 0 ? plane.normal : -plane.normal;
            if (!inBrush(centre + normal * SEAL_FACE_LOOK)) return;
        }
        hidden[i] = 1;
    });
    int32_t closed = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!hidden[i]) continue;
        ++closed;
        for (CPortal* portal : leaves[i]->portals)
            if (portal) portal->skip = 1;
    }
    return closed;
}

int32_t BoundSingleFaceLeaves(std::unique_ptr<CBuildNode>& root, const CPassableFaces& passable) {
    int32_t bounded = 0;
    std::vector<std::unique_ptr<CBuildNode>*> stack;
    if (root) stack.push_back(&root);
    while (!stack.empty()) {
        std::unique_ptr<CBuildNode>& slot = *stack.back();
        stack.pop_back();
        CBuildNode* node = slot.get();
        if (!node->HasFaces()) {
            if (node->front) stack.push_back(&node->front);
            if (node->back) stack.push_back(&node->back);
            continue;
        }
        // The face keeps its splitting candidate while its plane was not used
        // on the way down.
        if (node->faces.size() != 1 || !node->faces[0].facePlane ||
            IsPassableFace(*node, 0, passable))
            continue;
        auto bound = std::make_unique<CBuildNode>(node->parent);
        bound->plane = *node->faces[0].facePlane;
        node->faces[0].facePlane.reset();
        node->parent = bound.get();
        bound->front = std::move(slot);
        slot = std::move(bound);
        ++bounded;
    }
    return bounded;
}

namespace {

// Carving a leaf by the brushes works in double precision.
struct CVec3 {
    double x = 0, y = 0, z = 0;
};
CVec3 operator+(const CVec3& a, const CVec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
CVec3 operator-(const CVec3& a, const CVec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
CVec3 operator*(const CVec3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double Dot3(const CVec3& a, const CVec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
CVec3 Cross3(const CVec3& a, const CVec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length3(const CVec3& a) {
    return std::sqrt(Dot3(a, a));
}
CVec3 ToVec3(const CVector& v) {
    return {v.x, v.y, v.z};
}

// Inside is where n . p + d <= 0.
struct CHalfSpace {
    CVec3 n;
    double d = 0;
    double Distance(const CVec3& p) const { return Dot3(n, p) + d; }
};
using CLoop = std::vector<CVec3>;

// Tolerances of the carving: how far outside a plane a point still counts as
// on it, how thin a piece of space may be before it counts as none, and the
// width (twice the area over the perimeter, about the width of a long strip)
// an opening needs to let the flood through: the sealing tolerance.
constexpr double CARVE_ON_PLANE = 1e-5;
constexpr double CARVE_PORTAL_ON_PLANE = 1e-4;
constexpr double CARVE_THICKNESS = 1e-2;
// Planes this close to a portal's, in direction and place, are its own.
constexpr double CARVE_PARALLEL = 1e-6;
constexpr double CARVE_COPLANAR = 1e-2;
// Sight through the open parts of portals is let through more widely: the
// brushes' planes, from three single-precision points each, can miss the
// planes they were made to meet by a few hundredths.
constexpr double CARVE_SIGHT_ON_PLANE = 0.125;
constexpr double CARVE_SIGHT_COPLANAR = 0.1;
constexpr double CARVE_OPENING = SEAL_TOLERANCE;
// Space beyond the brushes' bounds that the leaves are clipped to.
constexpr double CARVE_BOX_MARGIN = 256.0;
// A leaf carved into more pieces than this is left whole.
constexpr size_t CARVE_MAX_PIECES = 256;

bool ToHalfSpace(const CPlane& plane, CHalfSpace& out) {
    const CVec3 n = ToVec3(plane.normal);
    const double length = Length3(n);
    if (!(length > 0) || !std::isfinite(length) || !std::isfinite(plane.d)) return false;
    out.n = n * (1.0 / length);
    out.d = plane.d / length;
    return true;
}

// Cuts a convex loop down to its part behind the plane (within the
// tolerance). The carving clips loops millions of times on a large map, so
// the distances and the new corners go into buffers of the thread's own that
// are kept between calls: a clip allocates nothing once they have grown.
void ClipLoop(CLoop& loop, const CHalfSpace& plane, double tolerance) {
    const size_t n = loop.size();
    if (n == 0) return;
    thread_local std::vector<double> s;
    thread_local CLoop out;
    s.resize(n);
    bool anyOut = false, anyIn = false;
    for (size_t i = 0; i < n; ++i) {
        s[i] = plane.Distance(loop[i]) - tolerance;
        (s[i] > 0 ? anyOut : anyIn) = true;
    }
    if (!anyOut) return;
    if (!anyIn) {
        loop.clear();
        return;
    }
    out.clear();
    ClipCorners(
        loop.data(), n, [&](size_t i) { return s[i] <= 0 ? CCutSide::Kept : CCutSide::Dropped; },
        [&](size_t i, size_t j) { return EdgeCrossing(loop[i], loop[j], s[i], s[j]); }, out);
    if (out.size() < 3) out.clear();
    loop.swap(out);
}

// Twice the area over the perimeter: the radius of the widest disc in a
// regular opening, about the width of a long one.
double InnerRadius(const CLoop& loop) {
    if (loop.size() < 3) return 0;
    CVec3 sum;
    double perimeter = 0;
    for (size_t i = 0, n = loop.size(); i < n; ++i) {
        sum = sum + Cross3(loop[i], loop[(i + 1) % n]);
        perimeter += Length3(loop[(i + 1) % n] - loop[i]);
    }
    return perimeter > 0 ? Length3(sum) / perimeter : 0;
}

// A convex piece of space: its planes and, while it is being carved, the
// loops of its faces.
struct CPiece {
    std::vector<CHalfSpace> planes;
    std::vector<CLoop> faces;  // one per plane
    CVec3 low, high;
};

// Builds the faces of the region behind every plane, drops the planes that
// bound nothing, and tells whether the region has volume: every face has a
// corner of the piece at least the thickness behind it.
bool MakePiece(std::vector<CHalfSpace> planes, double size, CPiece& piece) {
    piece.planes.clear();
    piece.faces.clear();
    for (size_t i = 0; i < planes.size(); ++i) {
        const CHalfSpace& p = planes[i];
        // A square on the plane as big as the world, cut by the others.
        const CVec3 reference = std::fabs(p.n.x) < 0.6 ? CVec3{1, 0, 0} : CVec3{0, 1, 0};
        CVec3 u = Cross3(p.n, reference);
        u = u * (1.0 / Length3(u));
        const CVec3 v = Cross3(p.n, u);
        const CVec3 origin = p.n * -p.d;
        CLoop loop{origin + (u + v) * size, origin + (v - u) * size, origin - (u + v) * size,
                   origin + (u - v) * size};
        for (size_t j = 0; j < planes.size() && !loop.empty(); ++j) {
            if (j == i) continue;
            // Of two equal planes only the first bounds a face.
            if (Dot3(planes[j].n, p.n) > 1 - 1e-9 && std::fabs(planes[j].d - p.d) < 1e-9 && j > i)
                continue;
            ClipLoop(loop, planes[j], CARVE_ON_PLANE);
        }
        if (loop.size() < 3 || InnerRadius(loop) <= CARVE_ON_PLANE) continue;
        piece.planes.push_back(p);
        piece.faces.push_back(std::move(loop));
    }
    if (piece.planes.size() < 4) return false;
    bool first = true;
    for (const CLoop& loop : piece.faces)
        for (const CVec3& q : loop) {
            if (first) piece.low = piece.high = q;
            first = false;
            piece.low = {std::min(piece.low.x, q.x), std::min(piece.low.y, q.y),
                         std::min(piece.low.z, q.z)};
            piece.high = {std::max(piece.high.x, q.x), std::max(piece.high.y, q.y),
                          std::max(piece.high.z, q.z)};
        }
    for (const CHalfSpace& plane : piece.planes) {
        double deepest = 0;
        for (const CLoop& loop : piece.faces)
            for (const CVec3& q : loop) deepest = std::max(deepest, -plane.Distance(q));
        if (deepest <= CARVE_THICKNESS) return false;
    }
    return true;
}

bool BoxesOverlap(const CVec3& lowA, const CVec3& highA, const CVec3& lowB, const CVec3& highB) {
    const double e = CARVE_THICKNESS;
    return lowA.x < highB.x - e && lowB.x < highA.x - e && lowA.y < highB.y - e &&
           lowB.y < highA.y - e && lowA.z < highB.z - e && lowB.z < highA.z - e;
}

// A leaf cut into the open pieces the brushes leave of it, the pieces that
// touch over an opening joined into groups. A leaf beyond the brushes' box,
// or too thin to carve, is one whole group without geometry.
struct CCarvedLeaf {
    bool whole = true;
    std::vector<CPiece> pieces;    // faces dropped once the groups are known
    std::vector<int32_t> group;    // per piece
    int32_t groups = 1;            // 0: all of the leaf is solid
    std::vector<uint8_t> reached;  // per group
};

// Whether two pieces meet over an opening: a face of one lies on a plane of
// the other turned round, and their common part is wide enough.
bool PiecesTouch(const CPiece& a, const CPiece& b) {
    if (!BoxesOverlap(a.low - CVec3{0.1, 0.1, 0.1}, a.high + CVec3{0.1, 0.1, 0.1}, b.low, b.high))
        return false;
    for (size_t i = 0; i < a.planes.size(); ++i)
        for (const CHalfSpace& q : b.planes) {
            if (Dot3(a.planes[i].n, q.n) > -1 + 1e-6 || std::fabs(a.planes[i].d + q.d) > 1e-3)
                continue;
            CLoop common = a.faces[i];
            for (const CHalfSpace& plane : b.planes) {
                if (common.empty()) break;
                if (&plane != &q) ClipLoop(common, plane, CARVE_ON_PLANE);
            }
            if (InnerRadius(common) > CARVE_OPENING) return true;
        }
    return false;
}

// The region of a leaf: behind or in front of each ancestor's plane, inside
// the box.
std::vector<CHalfSpace> LeafRegion(const CBuildNode* leaf, const CVec3& low, const CVec3& high) {
    std::vector<CHalfSpace> planes{{{1, 0, 0}, -high.x}, {{-1, 0, 0}, low.x},  {{0, 1, 0}, -high.y},
                                   {{0, -1, 0}, low.y},  {{0, 0, 1}, -high.z}, {{0, 0, -1}, low.z}};
    for (const CBuildNode* node = leaf; node->parent; node = node->parent) {
        CHalfSpace plane;
        if (!ToHalfSpace(node->parent->plane, plane)) continue;
        if (node->parent->front.get() == node) plane = {plane.n * -1.0, -plane.d};
        planes.push_back(plane);
    }
    return planes;
}

// The brushes by the cells of a grid over their bounds.
class CBrushGrid {
public:
    explicit CBrushGrid(const std::vector<CConvexBrush>& brushes) {
        if (brushes.empty()) return;
        low = brushes[0].low;
        CVector high = brushes[0].high;
        for (const CConvexBrush& b : brushes) {
            low = CVector(std::min(low.x, b.low.x), std::min(low.y, b.low.y),
                          std::min(low.z, b.low.z));
            high = CVector(std::max(high.x, b.high.x), std::max(high.y, b.high.y),
                           std::max(high.z, b.high.z));
        }
        for (int k = 0; k < 3; ++k) {
            float extent = (&high.x)[k] - (&low.x)[k];
            size[k] = std::clamp(static_cast<int32_t>(extent / SEAL_GRID_CELL) + 1, 1, 256);
        }
        cells.resize(static_cast<size_t>(size[0]) * size[1] * size[2]);
        for (int32_t i = 0; i < static_cast<int32_t>(brushes.size()); ++i) {
            int32_t from[3], to[3];
            Range(ToVec3(brushes[i].low), ToVec3(brushes[i].high), from, to);
            for (int32_t x = from[0]; x <= to[0]; ++x)
                for (int32_t y = from[1]; y <= to[1]; ++y)
                    for (int32_t z = from[2]; z <= to[2]; ++z) cells[Index(x, y, z)].push_back(i);
        }
    }

    // The brushes whose cells the box touches, each once, in order.
    void Near(const CVec3& lo, const CVec3& hi, std::vector<int32_t>& out) const {
        out.clear();
        if (cells.empty()) return;
        int32_t from[3], to[3];
        Range(lo, hi, from, to);
        for (int32_t x = from[0]; x <= to[0]; ++x)
            for (int32_t y = from[1]; y <= to[1]; ++y)
                for (int32_t z = from[2]; z <= to[2]; ++z)
                    for (int32_t i : cells[Index(x, y, z)]) out.push_back(i);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    void Range(const CVec3& lo, const CVec3& hi, int32_t* from, int32_t* to) const {
        const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
        for (int k = 0; k < 3; ++k) {
            auto cell = [&](double at) {
                double c = std::floor((at - (&low.x)[k]) / SEAL_GRID_CELL);
                return static_cast<int32_t>(std::clamp(c, 0.0, static_cast<double>(size[k] - 1)));
            };
            from[k] = cell(l[k]);
            to[k] = cell(h[k]);
        }
    }
    size_t Index(int32_t x, int32_t y, int32_t z) const {
        return (static_cast<size_t>(z) * size[1] + y) * size[0] + x;
    }

    CVector low{0, 0, 0};
    int32_t size[3] = {1, 1, 1};
    std::vector<std::vector<int32_t>> cells;
};

// Cuts the leaf's region by the brushes that enter it. Convex minus convex:
// the parts in front of each brush plane in turn stay, the part behind them
// all goes.
void CarveLeaf(const CBuildNode* leaf, const std::vector<CConvexBrush>& brushes,
               const std::vector<std::vector<CHalfSpace>>& brushPlanes, const CBrushGrid& grid,
               const CVec3& low, const CVec3& high, CCarvedLeaf& out) {
    const double size = 2 * Length3(high - low) + 1;
    CPiece cell;
    if (!MakePiece(LeafRegion(leaf, low, high), size, cell))
        return;  // beyond the box or too thin: whole
    std::vector<int32_t> near;
    grid.Near(cell.low, cell.high, near);
    std::vector<CPiece> pieces;
    pieces.push_back(std::move(cell));
    for (int32_t index : near) {
        const CConvexBrush& brush = brushes[index];
        const CVec3 bl = ToVec3(brush.low), bh = ToVec3(brush.high);
        std::vector<CPiece> next;
        for (CPiece& piece : pieces) {
            if (!BoxesOverlap(piece.low, piece.high, bl, bh)) {
                next.push_back(std::move(piece));
                continue;
            }
            std::vector<CHalfSpace> planes = piece.planes;
            planes.insert(planes.end(), brushPlanes[index].begin(), brushPlanes[index].end());
            CPiece inside;
            if (!MakePiece(planes, size, inside)) {
                next.push_back(std::move(piece));
                continue;
            }
            std::vector<CHalfSpace> rest = piece.planes;
            for (const CHalfSpace& q : brushPlanes[index]) {
                std::vector<CHalfSpace> front = rest;
                front.push_back({q.n * -1.0, -q.d});
                CPiece part;
                if (MakePiece(std::move(front), size, part)) next.push_back(std::move(part));
                rest.push_back(q);
            }
        }
        pieces = std::move(next);
        if (pieces.size() > CARVE_MAX_PIECES) return;  // left whole
    }
    out.whole = false;
    const int32_t count = static_cast<int32_t>(pieces.size());
    std::vector<int32_t> parent(count);
    for (int32_t i = 0; i < count; ++i) parent[i] = i;
    auto find = [&](int32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            if (find(i) != find(j) && PiecesTouch(pieces[i], pieces[j])) parent[find(i)] = find(j);
    out.group.assign(count, -1);
    std::vector<int32_t> groupOf(count, -1);
    out.groups = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t root = find(i);
        if (groupOf[root] < 0) groupOf[root] = out.groups++;
        out.group[i] = groupOf[root];
    }
    for (CPiece& piece : pieces) piece.faces.clear();
    out.pieces = std::move(pieces);
}

// The part of the portal inside one piece (all of it for a whole leaf). The
// portal lies on the piece's planes along its own: those do not cut it (its
// corners, single-precision, can lie farther off them than the tolerance).
CLoop PortalPart(const CLoop& portal, const CHalfSpace& on, const CCarvedLeaf& leaf, int32_t piece,
                 double tolerance = CARVE_PORTAL_ON_PLANE, double coplanar = CARVE_COPLANAR) {
    if (leaf.whole) return portal;
    CLoop part = portal;
    for (const CHalfSpace& plane : leaf.pieces[piece].planes) {
        if (part.empty()) break;
        const double along = Dot3(plane.n, on.n);
        if (std::fabs(along) > 1 - CARVE_PARALLEL && std::fabs(plane.d - along * on.d) < coplanar)
            continue;
        ClipLoop(part, plane, tolerance);
    }
    return part;
}

// The portal's corners put exactly on its plane: a piece's plane nearly
// along it would otherwise let a tolerance off the plane grow into a wide
// strip along it.
CLoop PortalOnPlane(const CPortal& portal, CHalfSpace& on) {
    CLoop polygon;
    const bool flat = ToHalfSpace(portal.plane, on);
    if (!flat) on = {{0, 0, 0}, 0};
    for (int32_t k = 0; k < portal.polygon.vertexCount; ++k) {
        const CVec3 q = ToVec3(portal.polygon.vertices[k].Position());
        polygon.push_back(flat ? q - on.n * on.Distance(q) : q);
    }
    return polygon;
}

// The leaves of a tree, each carved by the brushes into its open pieces.
struct CCarvedWorld {
    std::vector<CBuildNode*> leaves;
    std::unordered_map<const CBuildNode*, int32_t> leafIndex;
    std::vector<CCarvedLeaf> carved;  // by leaf
};

// Lists the leaves (clearing every node's reached flag on the way) and
// carves each by the brushes that enter it, on the threads. The box the
// carving works in holds the brushes and the seeds.
void CarveWorld(CBuildNode* root, const std::vector<CVector>& seeds,
                const std::vector<CConvexBrush>& brushes, int threads, CCarvedWorld& world) {
    WalkTree(root, CFirstChild::Back, [&](CBuildNode* node) {
        node->reached = 0;
        if (node->HasFaces()) world.leaves.push_back(node);
        return true;
    });
    const int32_t leafCount = static_cast<int32_t>(world.leaves.size());
    world.leafIndex.reserve(world.leaves.size());
    for (int32_t i = 0; i < leafCount; ++i) world.leafIndex[world.leaves[i]] = i;
    world.carved.resize(world.leaves.size());
    std::vector<std::vector<CHalfSpace>> brushPlanes(brushes.size());
    CVec3 low, high;
    for (size_t i = 0; i < brushes.size(); ++i) {
        for (const CPlane& plane : brushes[i].planes) {
            CHalfSpace h;
            if (ToHalfSpace(plane, h)) brushPlanes[i].push_back(h);
        }
        const CVec3 bl = ToVec3(brushes[i].low), bh = ToVec3(brushes[i].high);
        if (i == 0) low = bl, high = bh;
        low = {std::min(low.x, bl.x), std::min(low.y, bl.y), std::min(low.z, bl.z)};
        high = {std::max(high.x, bh.x), std::max(high.y, bh.y), std::max(high.z, bh.z)};
    }
    if (!brushes.empty()) {
        for (const CVector& seed : seeds) {
            const CVec3 s = ToVec3(seed);
            low = {std::min(low.x, s.x), std::min(low.y, s.y), std::min(low.z, s.z)};
            high = {std::max(high.x, s.x), std::max(high.y, s.y), std::max(high.z, s.z)};
        }
        const CVec3 margin{CARVE_BOX_MARGIN, CARVE_BOX_MARGIN, CARVE_BOX_MARGIN};
        low = low - margin;
        high = high + margin;
        const CBrushGrid grid(brushes);
        ParallelFor(leafCount, threads, [&](int32_t i) {
            CarveLeaf(world.leaves[i], brushes, brushPlanes, grid, low, high, world.carved[i]);
        });
    }
    for (CCarvedLeaf& leaf : world.carved) leaf.reached.assign(leaf.groups, 0);
}

// The group of the carved leaf's pieces that holds the seed (a point on a
// piece's surface belongs to it); -1 when the seed lies in solid space.
int32_t SeedGroup(const CCarvedLeaf& leaf, const CVector& seed) {
    if (leaf.whole) return leaf.groups > 0 ? 0 : -1;
    for (size_t k = 0; k < leaf.pieces.size(); ++k) {
        bool inside = true;
        for (const CHalfSpace& plane : leaf.pieces[k].planes)
            if (plane.Distance(ToVec3(seed)) > 1.0) {
                inside = false;
                break;
            }
        if (inside) return leaf.group[k];
    }
    return -1;
}

// The flood from a group of pieces through a portal to the groups of the
// next leaf that the open part of the portal enters.
class CGroupFlood {
public:
    CGroupFlood(CCarvedWorld& world, CFloodPaths* via) : world(world), via(via) {}

    // Marks a group reached (and its leaf, with the portal it came in by).
    void Reach(int32_t leaf, int32_t group, const CPortal* by) {
        CCarvedLeaf& c = world.carved[leaf];
        if (c.reached[group]) return;
        c.reached[group] = 1;
        steps.push_back({leaf, group});
        MarkLeaf(world.leaves[leaf], by);
    }
    // Marks a leaf reached without any of its groups (a seed in solid space).
    void MarkLeaf(CBuildNode* leaf, const CPortal* by) {
        if (leaf->reached) return;
        leaf->reached = 1;
        ++marked;
        if (via) (*via)[leaf] = by;
    }
    // Floods on from every group reached, until no step is left.
    void Spread() {
        while (!steps.empty()) {
            const CStep step = steps.back();
            steps.pop_back();
            for (const CPortal* portal : world.leaves[step.leaf]->portals) Cross(step, portal);
        }
    }
    int32_t Marked() const { return marked; }

private:
    struct CStep {
        int32_t leaf, group;
    };

    // Goes from the step's group through the portal into the groups of the
    // leaf across it that its open part reaches.
    void Cross(const CStep& step, const CPortal* portal) {
        if (!portal || portal->skip) return;
        CBuildNode* here = world.leaves[step.leaf];
        CBuildNode* next = portal->leafA == here ? portal->leafB : portal->leafA;
        if (!next || next == here) return;
        auto nextIndex = world.leafIndex.find(next);
        if (nextIndex == world.leafIndex.end()) return;
        const int32_t n = nextIndex->second;
        const CCarvedLeaf& from = world.carved[step.leaf];
        const CCarvedLeaf& to = world.carved[n];
        if (from.whole && to.whole) {
            if (to.groups > 0) Reach(n, 0, portal);
            return;
        }
        CHalfSpace on;
        const CLoop polygon = PortalOnPlane(*portal, on);
        const int32_t fromPieces = from.whole ? 1 : static_cast<int32_t>(from.pieces.size());
        const int32_t toPieces = to.whole ? 1 : static_cast<int32_t>(to.pieces.size());
        for (int32_t a = 0; a < fromPieces; ++a) {
            if (!from.whole && from.group[a] != step.group) continue;
            const CLoop part = PortalPart(polygon, on, from, a);
            if (InnerRadius(part) <= CARVE_OPENING) continue;
            for (int32_t b = 0; b < toPieces; ++b) {
                const int32_t group = to.whole ? 0 : to.group[b];
                if (to.groups == 0 || to.reached[group]) continue;
                if (InnerRadius(PortalPart(part, on, to, b)) > CARVE_OPENING)
                    Reach(n, group, portal);
            }
        }
    }

    CCarvedWorld& world;
    CFloodPaths* via;
    std::vector<CStep> steps;
    int32_t marked = 0;
};

// The open parts of one portal: for each pair of reached groups on its two
// sides, its part inside a piece of each, where that is wider than an
// opening.
void PortalOpenParts(const CCarvedWorld& world, const CPortal* portal,
                     std::vector<COpenPortalPart>& out) {
    const CCarvedLeaf& a = world.carved[world.leafIndex.at(portal->leafA)];
    const CCarvedLeaf& b = world.carved[world.leafIndex.at(portal->leafB)];
    CHalfSpace on;
    const CLoop polygon = PortalOnPlane(*portal, on);
    const size_t aPieces = a.whole ? 1 : a.pieces.size();
    const size_t bPieces = b.whole ? 1 : b.pieces.size();
    for (size_t i = 0; i < aPieces; ++i) {
        const int32_t groupA = a.whole ? 0 : a.group[i];
        if (a.groups == 0 || !a.reached[groupA]) continue;
        const CLoop inA = PortalPart(polygon, on, a, static_cast<int32_t>(i), CARVE_SIGHT_ON_PLANE,
                                     CARVE_SIGHT_COPLANAR);
        if (InnerRadius(inA) <= CARVE_OPENING) continue;
        for (size_t j = 0; j < bPieces; ++j) {
            const int32_t groupB = b.whole ? 0 : b.group[j];
            if (b.groups == 0 || !b.reached[groupB]) continue;
            const CLoop inBoth = PortalPart(inA, on, b, static_cast<int32_t>(j),
                                            CARVE_SIGHT_ON_PLANE, CARVE_SIGHT_COPLANAR);
            if (InnerRadius(inBoth) <= CARVE_OPENING) continue;
            COpenPortalPart part{portal, groupA, groupB, {}};
            for (const CVec3& q : inBoth)
                part.winding.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y),
                                          static_cast<float>(q.z));
            out.push_back(std::move(part));
        }
    }
}

// The open parts of every open portal between reached leaves, each portal
// once, in the order the leaves list them.
std::vector<COpenPortalPart> OpenPortalParts(const CCarvedWorld& world, int threads) {
    std::vector<const CPortal*> between;
    std::unordered_set<const CPortal*> listed;
    for (const CBuildNode* leaf : world.leaves) {
        if (!leaf->reached) continue;
        for (const CPortal* portal : leaf->portals) {
            if (!portal || portal->skip || portal->leafCount != 2) continue;
            auto a = world.leafIndex.find(portal->leafA), b = world.leafIndex.find(portal->leafB);
            if (a == world.leafIndex.end() || b == world.leafIndex.end() ||
                a->second == b->second || !world.leaves[a->second]->reached ||
                !world.leaves[b->second]->reached)
                continue;
            if (listed.insert(portal).second) between.push_back(portal);
        }
    }
    std::vector<std::vector<COpenPortalPart>> parts(between.size());
    ParallelFor(static_cast<int32_t>(between.size()), threads,
                [&](int32_t k) { PortalOpenParts(world, between[k], parts[k]); });
    std::vector<COpenPortalPart> open;
    for (auto& list : parts)
        for (COpenPortalPart& part : list) open.push_back(std::move(part));
    return open;
}

}  // namespace

int32_t FloodOpenPortals(CBuildNode* root, const std::vector<CVector>& seeds,
                         const std::vector<CConvexBrush>& brushes, CFloodPaths* via, int threads,
                         std::vector<COpenPortalPart>* open) {
    if (!root) return 0;
    CCarvedWorld world;
    CarveWorld(root, seeds, brushes, threads, world);
    CGroupFlood flood(world, via);
    for (const CVector& seed : seeds) {
        CBuildNode* first = FindLeaf(root, seed);
        auto found = first ? world.leafIndex.find(first) : world.leafIndex.end();
        if (found == world.leafIndex.end()) continue;
        // A seed in solid space marks only its own leaf.
        const int32_t group = SeedGroup(world.carved[found->second], seed);
        if (group >= 0)
            flood.Reach(found->second, group, nullptr);
        else
            flood.MarkLeaf(first, nullptr);
        flood.Spread();
    }
    if (open) *open = OpenPortalParts(world, threads);
    return flood.Marked();
}
