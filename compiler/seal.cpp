#include "compiler/seal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "compiler/facegeom.h"
#include "compiler/lightblocks.h"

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
// A line of travel blocked by a brush runs at least this deep inside it.
constexpr float SEAL_SOLID_MARGIN = 0.5f;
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

// Counter-clockwise convex hull.
CPolygon2 ConvexHull(CPolygon2 points) {
    if (points.size() < 3) return CPolygon2();
    std::sort(points.begin(), points.end(), [](const CPoint2& a, const CPoint2& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    CPolygon2 hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k > 0 ? k - 1 : 0);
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
        CPolygon2 hull = ConvexHull(std::move(grown));
        if (!hull.empty()) Subtract(pieces, hull);
    }
    return pieces.empty();
}

int32_t SealPortals(std::vector<CPortal>& portals, int32_t count, int threads, CSealStats* stats) {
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
                    for (const CFace& face : leaf->faces)
                        if (IsFaceOnPlane(portal.plane, face)) faces.push_back(&face);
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
                            for (const CFace& face : near->faces)
                                if (IsFaceOnPlane(portal.plane, face) &&
                                    std::find(faces.begin() + own, faces.end(), &face) ==
                                        faces.end())
                                    faces.push_back(&face);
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
                          const std::vector<CSealBrush>& brushes, int threads) {
    const int32_t count = static_cast<int32_t>(leaves.size());
    std::vector<uint8_t> hidden(count, 0);
    auto inBrush = [&](const CVector& p) {
        for (const CSealBrush& brush : brushes) {
            if (p.x < brush.low.x || p.y < brush.low.y || p.z < brush.low.z || p.x > brush.high.x ||
                p.y > brush.high.y || p.z > brush.high.z)
                continue;
            bool inside = !brush.planes.empty();
            for (const CPlane& plane : brush.planes)
                if (plane.Distance(p) > -SEAL_INSIDE_MARGIN) {
                    inside = false;
                    break;
                }
            if (inside) return true;
        }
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

int32_t BoundSingleFaceLeaves(std::unique_ptr<CBuildNode>& root) {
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
        if (node->faces.size() != 1 || !node->faces[0].facePlane) continue;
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

// The brushes by the cells of a grid over their bounds, for quick segment
// tests.
class CBrushGrid {
public:
    explicit CBrushGrid(const std::vector<CSealBrush>& brushes) : brushes(brushes) {
        if (brushes.empty()) return;
        low = brushes[0].low;
        CVector high = brushes[0].high;
        for (const CSealBrush& b : brushes) {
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
            Range(brushes[i].low, brushes[i].high, from, to);
            for (int32_t x = from[0]; x <= to[0]; ++x)
                for (int32_t y = from[1]; y <= to[1]; ++y)
                    for (int32_t z = from[2]; z <= to[2]; ++z) cells[Index(x, y, z)].push_back(i);
        }
        stamps.assign(brushes.size(), 0);
    }

    // Whether the segment runs deeper than the margin inside one brush for
    // longer than the margin.
    bool Blocked(const CVector& a, const CVector& b) {
        if (brushes.empty()) return false;
        const CVector lo(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
        const CVector hi(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
        int32_t from[3], to[3];
        Range(lo, hi, from, to);
        ++stamp;
        const float length = (b - a).Length();
        for (int32_t x = from[0]; x <= to[0]; ++x)
            for (int32_t y = from[1]; y <= to[1]; ++y)
                for (int32_t z = from[2]; z <= to[2]; ++z)
                    for (int32_t i : cells[Index(x, y, z)]) {
                        if (stamps[i] == stamp) continue;
                        stamps[i] = stamp;
                        if (Through(brushes[i], a, b, length)) return true;
                    }
        return false;
    }

private:
    static bool Through(const CSealBrush& brush, const CVector& a, const CVector& b, float length) {
        float t0 = 0, t1 = 1;
        for (const CPlane& plane : brush.planes) {
            // Inside: at least the margin behind the plane.
            const float da = plane.Distance(a) + SEAL_SOLID_MARGIN;
            const float db = plane.Distance(b) + SEAL_SOLID_MARGIN;
            if (da >= 0 && db >= 0) return false;
            if (da < 0 && db < 0) continue;
            const float t = da / (da - db);
            if (da >= 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t1 <= t0) return false;
        }
        return (t1 - t0) * length > SEAL_SOLID_MARGIN;
    }
    void Range(const CVector& lo, const CVector& hi, int32_t* from, int32_t* to) const {
        for (int k = 0; k < 3; ++k) {
            from[k] = std::clamp(
                static_cast<int32_t>(std::floor(((&lo.x)[k] - (&low.x)[k]) / SEAL_GRID_CELL)), 0,
                size[k] - 1);
            to[k] = std::clamp(
                static_cast<int32_t>(std::floor(((&hi.x)[k] - (&low.x)[k]) / SEAL_GRID_CELL)), 0,
                size[k] - 1);
        }
    }
    size_t Index(int32_t x, int32_t y, int32_t z) const {
        return (static_cast<size_t>(z) * size[1] + y) * size[0] + x;
    }

    const std::vector<CSealBrush>& brushes;
    CVector low{0, 0, 0};
    int32_t size[3] = {1, 1, 1};
    std::vector<std::vector<int32_t>> cells;
    std::vector<uint32_t> stamps;
    uint32_t stamp = 0;
};

CVector PolygonCentre(const CFace& polygon) {
    CVector sum(0, 0, 0);
    for (int32_t k = 0; k < polygon.vertexCount; ++k) sum += polygon.vertices[k].Position();
    return polygon.vertexCount > 0 ? sum / static_cast<float>(polygon.vertexCount) : sum;
}

}  // namespace

int32_t FloodOpenPortals(CBuildNode* root, const std::vector<CVector>& seeds,
                         const std::vector<CSealBrush>& brushes, CFloodPaths* via) {
    if (!root) return 0;
    std::vector<CBuildNode*> stack{root};
    while (!stack.empty()) {
        CBuildNode* node = stack.back();
        stack.pop_back();
        node->reached = 0;
        if (node->front) stack.push_back(node->front.get());
        if (node->back) stack.push_back(node->back.get());
    }
    CBrushGrid grid(brushes);
    // Crossings of a portal into one of its leaves, each taken once, with the
    // point the line of travel enters by.
    struct CStep {
        CBuildNode* leaf;
        CVector at;
    };
    std::unordered_map<const CPortal*, uint8_t> crossed;  // bit 0: into leafA, bit 1: into leafB
    std::unordered_map<const CPortal*, CVector> centres;
    auto centreOf = [&](const CPortal* portal) {
        auto [it, added] = centres.try_emplace(portal);
        if (added) it->second = PolygonCentre(portal->polygon);
        return it->second;
    };
    int32_t marked = 0;
    std::vector<CStep> steps;
    for (const CVector& seed : seeds) {
        CBuildNode* first = FindLeaf(root, seed);
        if (!first) continue;
        if (!first->reached) {
            first->reached = 1;
            ++marked;
            if (via) (*via)[first] = nullptr;
        }
        steps.push_back({first, seed});
        while (!steps.empty()) {
            CStep step = steps.back();
            steps.pop_back();
            for (const CPortal* portal : step.leaf->portals) {
                if (!portal || portal->skip) continue;
                CBuildNode* next = portal->leafA == step.leaf ? portal->leafB : portal->leafA;
                if (!next || next == step.leaf) continue;
                const uint8_t bit = next == portal->leafA ? 1 : 2;
                uint8_t& done = crossed[portal];
                if (done & bit) continue;
                // Through this leaf to the portal: not through a brush that
                // the tree failed to keep out of it.
                const CVector centre = centreOf(portal);
                if (grid.Blocked(step.at, centre)) continue;
                done |= bit;
                if (!next->reached) {
                    next->reached = 1;
                    ++marked;
                    if (via) (*via)[next] = portal;
                }
                steps.push_back({next, centre});
            }
        }
    }
    return marked;
}
