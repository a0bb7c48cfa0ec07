#include "compiler/pvs.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <string>
#include <thread>
#include <unordered_map>

#include "compiler/hull2d.h"
#include "compiler/threadpool.h"
#include "compiler/winding.h"

namespace {

// How many chains from one portal are followed into the same cell; past it
// the cell's remaining candidates count as seen (the rows stay conservative
// and the work bounded). These limits, more than the number of rounds,
// decide how tight the rows get: a round before the last bounds every chain
// of the next through its portals, and the portals of its later waves read
// its results, so one chain a cell leaves loose bounds everywhere. The last
// round's chains are also pruned by all that the portals of their cell have
// found.
constexpr int32_t PVS_ROUND_VISIT_LIMIT = 4;
constexpr int32_t PVS_VISIT_LIMIT = 4;
// The full pass runs in about this many waves of portals: a portal uses the
// results of the waves before its own.
constexpr int32_t PVS_WAVES = 256;
// Points closer than this to a plane count as lying on it.
constexpr float PVS_ON_EPSILON = 0.1f;

// Four floats worked on at once.
typedef float CFloat4 __attribute__((vector_size(16)));
typedef int32_t CInt4 __attribute__((vector_size(16)));

CFloat4 Splat(float v) {
    return CFloat4{v, v, v, v};
}

CFloat4 Sqrt(CFloat4 v) {
#if defined(__SSE__)
    return __builtin_ia32_sqrtps(v);
#else
    for (int j = 0; j < 4; ++j) v[j] = std::sqrt(v[j]);
    return v;
#endif
}

// A portal crossed one way: its plane's normal points into `to`.
struct COneWay {
    CPlane plane;
    CWinding winding;
    int32_t from = 0;
    int32_t to = 0;
    CVector centre{0, 0, 0};  // of a sphere around the winding
    float radius = 0;

    void Bound() {
        centre = CVector(0, 0, 0);
        for (const CVector& p : winding) centre += p;
        if (!winding.empty()) centre /= static_cast<float>(winding.size());
        radius = 0;
        for (const CVector& p : winding) radius = std::max(radius, (p - centre).Length());
    }
};

// Cell bits kept from the first to the last word that holds one: leaves
// are numbered depth first, so the leaves a portal might see lie close
// together in the numbering.
struct CLeafBits {
    int32_t firstWord = 0;
    std::vector<uint64_t> words;  // word firstWord + i
    int32_t EndWord() const { return firstWord + static_cast<int32_t>(words.size()); }
    int64_t Count() const {
        int64_t n = 0;
        for (uint64_t w : words) n += __builtin_popcountll(w);
        return n;
    }
    bool Test(int32_t leaf) const {
        int32_t w = leaf / 64 - firstWord;
        return w >= 0 && w < static_cast<int32_t>(words.size()) && ((words[w] >> (leaf % 64)) & 1);
    }
};

CLeafBits Trimmed(const std::vector<uint64_t>& dense) {
    CLeafBits bits;
    int32_t first = 0, last = static_cast<int32_t>(dense.size()) - 1;
    while (first <= last && dense[first] == 0) ++first;
    while (last >= first && dense[last] == 0) --last;
    if (first > last) return bits;
    bits.firstWord = first;
    bits.words.assign(dense.begin() + first, dense.begin() + last + 1);
    return bits;
}

// Cuts w to its part on the front side of plane (points within the band
// count as on it), with scratch as room; false when nothing is left. A
// winding wholly within the band is kept whole.
bool ClipFront(CWinding& w, const CPlane& plane, CWinding& scratch) {
    const size_t n = w.size();
    float dists[64];
    std::vector<float> many;
    float* d = dists;
    if (n > 64) {
        many.resize(n);
        d = many.data();
    }
    bool anyBehind = false, anyFront = false;
    for (size_t i = 0; i < n; ++i) {
        d[i] = plane.Distance(w[i]);
        anyBehind |= d[i] < -PVS_ON_EPSILON;
        anyFront |= d[i] > PVS_ON_EPSILON;
    }
    if (!anyBehind) return n > 0;
    if (!anyFront) return false;
    scratch.clear();
    ClipCorners(
        w.data(), n, [&](size_t i) { return FrontSide(d[i], PVS_ON_EPSILON); },
        [&](size_t i, size_t j) { return EdgeCrossing(w[i], w[j], d[i], d[j]); }, scratch);
    std::swap(w, scratch);
    return w.size() >= 3;
}

// The corners of a winding by axis, padded to whole blocks of four with the
// last one.
class CCornerColumns {
public:
    explicit CCornerColumns(const CWinding& corners)
        : count(corners.size()), blocks((corners.size() + 3) / 4) {
        column = fixed;
        if (blocks > 16) {
            many.resize(3 * blocks);
            column = many.data();
        }
        for (size_t k = 0; k < blocks * 4; ++k) {
            const CVector& c = corners[std::min(k, count - 1)];
            X()[k / 4][k % 4] = c.x;
            Y()[k / 4][k % 4] = c.y;
            Z()[k / 4][k % 4] = c.z;
        }
    }
    CCornerColumns(const CCornerColumns&) = delete;
    CCornerColumns& operator=(const CCornerColumns&) = delete;
    CFloat4* X() const { return column; }
    CFloat4* Y() const { return column + blocks; }
    CFloat4* Z() const { return column + 2 * blocks; }

    const size_t count, blocks;

private:
    CFloat4 fixed[3 * 16];
    std::vector<CFloat4> many;
    CFloat4* column;
};

// The corner of a flat convex winding farthest from the line through a
// along edge: a plane through that line has all of the winding on one side,
// farthest at this corner, so the corner tells the side.
const CVector& FarthestFromLine(const CWinding& w, const CVector& a, const CVector& edge) {
    const CVector* apex = &a;
    float widest = -1;
    for (const CVector& p : w) {
        const float width = Cross(edge, p - a).LengthSquared();
        if (width > widest) {
            widest = width;
            apex = &p;
        }
    }
    return *apex;
}

// The separators through the edge from a along `edge` of the winding
// `edges` (apex its corner farthest from the edge) and each of the corners,
// oriented as AddSeparators gives them.
void AddEdgeSeparators(const CWinding& edges, const CVector& a, const CVector& edge,
                       const CVector& apex, const CCornerColumns& corners, bool sourceIsEdges,
                       std::vector<CPlane>& out) {
    const CFloat4 ax = Splat(a.x), ay = Splat(a.y), az = Splat(a.z);
    const CFloat4 ex = Splat(edge.x), ey = Splat(edge.y), ez = Splat(edge.z);
    const CFloat4* cornerX = corners.X();
    const CFloat4* cornerY = corners.Y();
    const CFloat4* cornerZ = corners.Z();
    // The planes through the edge and four corners at a time.
    for (size_t block = 0; block < corners.blocks; ++block) {
        const CFloat4 vx = cornerX[block] - ax, vy = cornerY[block] - ay, vz = cornerZ[block] - az;
        const CFloat4 nx = ey * vz - ez * vy, ny = ez * vx - ex * vz, nz = ex * vy - ey * vx;
        const CFloat4 lengthSquared = nx * nx + ny * ny + nz * nz;
        // Planes of too short a normal are skipped below; a length of 1
        // keeps their lanes finite meanwhile.
        const CFloat4 rawLength = Sqrt(lengthSquared);
        const CInt4 tooShort = rawLength < Splat(1e-3f);
        const CFloat4 length = tooShort ? Splat(1) : rawLength;
        const CFloat4 ux = nx / length, uy = ny / length, uz = nz / length;
        const CFloat4 d = -(ux * ax + uy * ay + uz * az);
        // Where the edges' own winding lies, and how far the corners reach
        // on either side.
        const CFloat4 side = ux * Splat(apex.x) + uy * Splat(apex.y) + uz * Splat(apex.z) + d;
        CFloat4 nearest = Splat(FLT_MAX), farthest = Splat(-FLT_MAX);
        for (size_t k = 0; k < corners.blocks * 4; ++k) {
            const CFloat4 dist = ux * Splat(cornerX[k / 4][k % 4]) +
                                 uy * Splat(cornerY[k / 4][k % 4]) +
                                 uz * Splat(cornerZ[k / 4][k % 4]) + d;
            nearest = dist < nearest ? dist : nearest;
            farthest = dist > farthest ? dist : farthest;
        }
        for (size_t j = 0; j < 4 && block * 4 + j < corners.count; ++j) {
            if (tooShort[j]) continue;
            if (std::fabs(side[j]) <= PVS_ON_EPSILON) continue;  // the winding lies in it
            // Oriented so that the edges' winding lies behind, a separator
            // has the corners' winding wholly in front, and some of it
            // clearly so.
            const bool flip = side[j] > 0;
            const float low = flip ? -farthest[j] : nearest[j];
            const float high = flip ? -nearest[j] : farthest[j];
            if (low < -PVS_ON_EPSILON || high <= PVS_ON_EPSILON) continue;
            CPlane separator;
            separator.normal = CVector(ux[j], uy[j], uz[j]);
            separator.d = d[j];
            if (flip) separator = -separator;
            // A short edge leaves the plane's turn about it to rounding: the
            // winding must then lie behind it all the same.
            bool behind = true;
            for (const CVector& p : edges)
                if (separator.Distance(p) > PVS_ON_EPSILON) {
                    behind = false;
                    break;
                }
            if (!behind) continue;
            // When the edges are the pass's, the source is in front: the
            // lines run from front to back, so what lies beyond is behind.
            out.push_back(sourceIsEdges ? separator : -separator);
        }
    }
}

// The planes that narrow the lines from source through pass: each runs
// through an edge of one winding and a corner of the other, with source
// wholly on one side and pass on the other; what lies beyond pass is on
// their front. sourceIsEdges says which winding gives the edges.
void AddSeparators(const CWinding& source, const CWinding& pass, bool sourceIsEdges,
                   std::vector<CPlane>& out) {
    const CWinding& edges = sourceIsEdges ? source : pass;
    const CCornerColumns corners(sourceIsEdges ? pass : source);
    const size_t ne = edges.size();
    for (size_t i = 0; i < ne; ++i) {
        const CVector& a = edges[i];
        const CVector edge = edges[i + 1 == ne ? 0 : i + 1] - a;
        AddEdgeSeparators(edges, a, edge, FarthestFromLine(edges, a, edge), corners, sourceIsEdges,
                          out);
    }
}

bool AnyInFront(const CWinding& w, const CPlane& plane) {
    for (const CVector& p : w)
        if (plane.Distance(p) > PVS_ON_EPSILON) return true;
    return false;
}

bool AnyBehind(const CWinding& w, const CPlane& plane) {
    for (const CVector& p : w)
        if (plane.Distance(p) < -PVS_ON_EPSILON) return true;
    return false;
}

// The convex hull of points lying on plane, as a winding on it.
CWinding ConvexHullOnPlane(const CWinding& points, const CPlane& plane) {
    if (points.size() < 3) return CWinding();
    CVector n = plane.normal;
    CVector reference = std::fabs(n.x) < 0.6f ? CVector(1, 0, 0) : CVector(0, 1, 0);
    CVector u = Normalized(Cross(n, reference));
    CVector v = Cross(n, u);
    std::vector<CHullPoint> p;
    p.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        p.push_back({Dot(points[i], u), Dot(points[i], v), i});
    CWinding out;
    for (const CHullPoint& h : ConvexHull2(std::move(p), 1e-6)) out.push_back(points[h.index]);
    return out;
}

// Bounds of the open space of a cell: the corners of its portals and faces.
struct CBox {
    CVector centre{0, 0, 0}, half{0, 0, 0};
};

// Planes for box tests, four at a time: blocks of four, padded with planes
// that every box lies in front of.
struct CPlaneBlock {
    CFloat4 nx, ny, nz, d;
    CFloat4 sx, sy, sz;  // the normals' absolute values
};

struct CBoxPlanes {
    std::vector<CPlaneBlock> blocks;
    size_t count = 0;

    void Clear() {
        blocks.clear();
        count = 0;
    }
    void Add(const CPlane& plane) {
        if (count % 4 == 0) {
            const CFloat4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
            blocks.push_back({zero, zero, zero, one, zero, zero, zero});
        }
        CPlaneBlock& block = blocks.back();
        const size_t j = count++ % 4;
        block.nx[j] = plane.normal.x;
        block.ny[j] = plane.normal.y;
        block.nz[j] = plane.normal.z;
        block.d[j] = plane.d;
        block.sx[j] = std::fabs(plane.normal.x);
        block.sy[j] = std::fabs(plane.normal.y);
        block.sz[j] = std::fabs(plane.normal.z);
    }
};

// Whether some of the box lies in front of every plane. The block that ruled
// out the last box is tried first: boxes near each other tend to lie behind
// the same plane.
bool BoxReaches(const CBox& box, const CBoxPlanes& planes, size_t& first) {
    const CFloat4 cx = {box.centre.x, box.centre.x, box.centre.x, box.centre.x};
    const CFloat4 cy = {box.centre.y, box.centre.y, box.centre.y, box.centre.y};
    const CFloat4 cz = {box.centre.z, box.centre.z, box.centre.z, box.centre.z};
    const CFloat4 hx = {box.half.x, box.half.x, box.half.x, box.half.x};
    const CFloat4 hy = {box.half.y, box.half.y, box.half.y, box.half.y};
    const CFloat4 hz = {box.half.z, box.half.z, box.half.z, box.half.z};
    const CFloat4 limit = {-PVS_ON_EPSILON, -PVS_ON_EPSILON, -PVS_ON_EPSILON, -PVS_ON_EPSILON};
    auto behind = [&](const CPlaneBlock& b) {
        // The box's farthest corner along each normal, as the distance of
        // its centre plus its spread.
        const CFloat4 far =
            b.nx * cx + b.ny * cy + b.nz * cz + b.d + (b.sx * hx + b.sy * hy + b.sz * hz);
        const CInt4 out = far < limit;
        return (out[0] | out[1] | out[2] | out[3]) != 0;
    };
    const std::vector<CPlaneBlock>& blocks = planes.blocks;
    if (first < blocks.size() && behind(blocks[first])) return false;
    for (size_t k = 0; k < blocks.size(); ++k)
        if (behind(blocks[k])) {
            first = k;
            return false;
        }
    return true;
}

class CPortalFlow {
public:
    CPortalFlow(const std::vector<COneWay>& portals,
                const std::vector<std::vector<int32_t>>& leafPortals)
        : portals(portals), leafPortals(leafPortals) {}

    // What the first estimate reads of each portal, packed in the order of
    // the cells they leave: a cell's portals are read together.
    struct CSphere {
        CPlane plane;
        CVector centre;
        float radius;
        int32_t to;
        int32_t portal;
    };
    const std::vector<CSphere>* estimate = nullptr;
    const std::vector<int32_t>* cellStart = nullptr;  // each cell's first sphere

    // Leaves that might be seen through p: a flood through the portals that
    // lie partly beyond p and have p partly behind them. Each portal leaves
    // one cell, and each cell is entered once, so each is tested once.
    CLeafBits MightSee(int32_t p, std::vector<uint64_t>& dense) const {
        const COneWay& source = portals[p];
        const std::vector<CSphere>& spheres = *estimate;
        const std::vector<int32_t>& start = *cellStart;
        std::fill(dense.begin(), dense.end(), 0);
        auto setLeaf = [&](int32_t leaf) { dense[leaf / 64] |= uint64_t(1) << (leaf % 64); };
        auto testLeaf = [&](int32_t leaf) { return (dense[leaf / 64] >> (leaf % 64)) & 1; };
        std::vector<int32_t> stack{source.to};
        setLeaf(source.to);
        while (!stack.empty()) {
            int32_t leaf = stack.back();
            stack.pop_back();
            for (int32_t k = start[leaf]; k < start[leaf + 1]; ++k) {
                const CSphere& target = spheres[k];
                if (testLeaf(target.to)) continue;
                // The bounding spheres settle most pairs without the corners.
                float front = source.plane.Distance(target.centre);
                if (front + target.radius <= PVS_ON_EPSILON) continue;
                if (front - target.radius <= PVS_ON_EPSILON &&
                    !AnyInFront(portals[target.portal].winding, source.plane))
                    continue;
                float behind = target.plane.Distance(source.centre);
                if (behind - source.radius >= -PVS_ON_EPSILON) continue;
                if (behind + source.radius >= -PVS_ON_EPSILON &&
                    !AnyBehind(source.winding, target.plane))
                    continue;
                setLeaf(target.to);
                stack.push_back(target.to);
            }
        }
        return Trimmed(dense);
    }

    // Adds the leaves seen through p along some line of sight to vis
    // (dense leaf bits). Leaves already in vis are only passed through to
    // reach others, so the portals of one cell can share it.
    void See(int32_t p, std::vector<uint64_t>& vis, int64_t& steps) {
        const COneWay& source = portals[p];
        const CLeafBits& might = (*mightSee)[p];
        if (levels.size() < leafPortals.size() + 2) levels.resize(leafPortals.size() + 2);
        CLevel& first = levels[0];
        first.mask.firstWord = might.firstWord;
        first.mask.words = might.words;
        first.mask.live.clear();
        for (size_t w = 0; w < might.words.size(); ++w)
            if (might.words[w])
                first.mask.live.push_back(might.firstWord + static_cast<int32_t>(w));
        first.source = source.winding;
        first.pass = source.winding;
        onPath.assign(leafPortals.size(), 0);
        onPath[source.to] = 1;
        visits.assign(leafPortals.size(), 0);
        vis[source.to / 64] |= uint64_t(1) << (source.to % 64);
        Flow(p, source.to, 0, vis, steps);
    }

    const std::vector<CLeafBits>* mightSee = nullptr;
    int32_t visitLimit = PVS_VISIT_LIMIT;
    const std::vector<CBox>* cellBoxes = nullptr;
    // When set, the results of the portals of the waves before the wave of
    // the portal seen now: a tighter bound than mightSee. ready tells which
    // of them are written.
    const std::vector<CLeafBits>* seeThrough = nullptr;
    const std::vector<std::atomic<uint8_t>>* ready = nullptr;
    const std::vector<int32_t>* waveOf = nullptr;  // each portal's wave
    int32_t wave = 0;

private:
    // A chain's candidate leaves, over a range of words.
    struct CMask {
        int32_t firstWord = 0;
        std::vector<uint64_t> words;
        // The words that held a candidate not seen yet when the mask was
        // made: seen leaves are only added, so no other word can.
        std::vector<int32_t> live;
    };
    // What chains of one length carry: the part of the first portal that can
    // still send a line, the last portal passed as far as lines reach it, and
    // the leaves they might still show. Kept per length so that their
    // buffers are reused from one chain to the next.
    struct CLevel {
        CMask mask;
        CWinding source, pass, scratch;
        std::vector<CPlane> separators;  // of source and pass: they clip the next portal
        CBoxPlanes reach;  // those, q's plane and at the first step the source's: for the bounds
    };

    // Whether the mask and q's bits share a leaf not seen yet.
    static bool AnyNew(const CMask& mask, const CLeafBits& q, const std::vector<uint64_t>& seen) {
        const int32_t end = q.EndWord();
        for (int32_t w : mask.live) {
            if (w < q.firstWord) continue;
            if (w >= end) break;
            if (mask.words[w - mask.firstWord] & q.words[w - q.firstWord] & ~seen[w]) return true;
        }
        return false;
    }

    // The words of the mask that q's bits (qMight) also cover.
    struct CSpan {
        int32_t from, to;  // word range
        int32_t Words() const { return std::max(0, to - from); }
    };
    static CSpan Overlap(const CMask& might, const CLeafBits& qMight) {
        return {
            std::max(might.firstWord, qMight.firstWord),
            std::min(might.firstWord + static_cast<int32_t>(might.words.size()), qMight.EndWord())};
    }

    // The part of q that lines from the source through the last portal
    // reach, and the part of the source that can send them, into next;
    // false when no line gets through.
    static bool ClipStep(const COneWay& base, const COneWay& portal, const CLevel& level,
                         CLevel& next, size_t depth) {
        next.pass = portal.winding;
        if (!ClipFront(next.pass, base.plane, next.scratch)) return false;
        next.source = level.source;
        if (depth == 0) return true;
        for (const CPlane& separator : level.separators)
            if (!ClipFront(next.pass, separator, next.scratch)) return false;
        return ClipFront(next.source, -portal.plane, next.scratch);
    }

    // Lines from the source through q stay in front of the planes that
    // separate the two, of q's plane and of the source's: of the candidates
    // (the mask's and q's), only the cells that reach into that space stay
    // in next's mask. Cells seen already stay: chains pass them to reach
    // others.
    void Narrow(const COneWay& base, const COneWay& portal, size_t depth, const CMask& might,
                const CLeafBits& qMight, const std::vector<uint64_t>& vis, CLevel& next) const {
        next.separators.clear();
        AddSeparators(next.source, next.pass, true, next.separators);
        AddSeparators(next.source, next.pass, false, next.separators);
        next.reach.Clear();
        for (const CPlane& plane : next.separators) next.reach.Add(plane);
        next.reach.Add(portal.plane);
        // Past the first step every candidate left has passed the source's
        // plane already.
        if (depth == 0) next.reach.Add(base.plane);
        const CSpan span = Overlap(might, qMight);
        const int32_t words = span.Words();
        const uint64_t* a = might.words.data() + (span.from - might.firstWord);
        const uint64_t* b = qMight.words.data() + (span.from - qMight.firstWord);
        CMask& narrowed = next.mask;
        narrowed.firstWord = span.from;
        narrowed.words.resize(words);
        narrowed.live.clear();
        for (int32_t i = 0; i < words; ++i) narrowed.words[i] = a[i] & b[i];
        size_t rejector = 0;
        for (int32_t w : might.live) {
            if (w < span.from) continue;
            if (w >= span.to) break;
            uint64_t& bits = narrowed.words[w - span.from];
            for (uint64_t test = bits & ~vis[w]; test; test &= test - 1) {
                const int32_t bit = __builtin_ctzll(test);
                if (!BoxReaches((*cellBoxes)[w * 64 + bit], next.reach, rejector))
                    bits &= ~(uint64_t(1) << bit);
            }
            if (bits & ~vis[w]) narrowed.live.push_back(w);
        }
    }

    // What q might see: its result from this round when its wave comes before
    // the one of the portal seen now, else the estimate. A portal of an
    // earlier wave has been handed to a thread already, so one that is not
    // written yet is being seen: its result is waited for.
    const CLeafBits& Bound(int32_t q) const {
        if (!seeThrough || (*waveOf)[q] >= wave) return (*mightSee)[q];
        while (!(*ready)[q].load(std::memory_order_acquire)) std::this_thread::yield();
        return (*seeThrough)[q];
    }

    // Follows the chains that leave `leaf` at the given length. The level's
    // source, pass, candidates and separating planes are set.
    void Flow(int32_t p, int32_t leaf, size_t depth, std::vector<uint64_t>& vis, int64_t& steps) {
        const COneWay& base = portals[p];
        CLevel& level = levels[depth];
        CLevel& next = levels[depth + 1];
        for (int32_t q : leafPortals[leaf]) {
            const COneWay& portal = portals[q];
            const CMask& might = level.mask;
            const int32_t w = portal.to / 64 - might.firstWord;
            if (w < 0 || w >= static_cast<int32_t>(might.words.size()) ||
                !((might.words[w] >> (portal.to % 64)) & 1))
                continue;
            if (onPath[portal.to]) continue;
            // What stays visible beyond q: this chain's candidates that q
            // itself might see. A leaf already seen is only worth passing
            // again for leaves not seen yet.
            const CLeafBits& qMight = Bound(q);
            const bool seen = (vis[portal.to / 64] >> (portal.to % 64)) & 1;
            if (seen && !AnyNew(might, qMight, vis)) continue;
            if (!ClipStep(base, portal, level, next, depth)) continue;
            ++steps;
            vis[portal.to / 64] |= uint64_t(1) << (portal.to % 64);
            // Nothing left to find beyond q: no need of the planes (a cell
            // seen before was asked above, and vis has not changed since).
            if (!seen && !AnyNew(might, qMight, vis)) continue;
            Narrow(base, portal, depth, might, qMight, vis, next);
            if (next.mask.live.empty()) continue;
            if (++visits[portal.to] > visitLimit) {
                // Chains through this cell were followed often enough: take
                // the candidates left as seen, and stop.
                const CMask& narrowed = next.mask;
                for (size_t i = 0; i < narrowed.words.size(); ++i)
                    vis[narrowed.firstWord + i] |= narrowed.words[i];
                continue;
            }
            onPath[portal.to] = 1;
            Flow(p, portal.to, depth + 1, vis, steps);
            onPath[portal.to] = 0;
            // What the chains beyond found is seen now: the words of this
            // level's candidates that hold nothing unseen are done with.
            CMask& own = level.mask;
            size_t kept = 0;
            for (int32_t live : own.live)
                if (own.words[live - own.firstWord] & ~vis[live]) own.live[kept++] = live;
            own.live.resize(kept);
        }
    }

    const std::vector<COneWay>& portals;
    const std::vector<std::vector<int32_t>>& leafPortals;
    std::vector<CLevel> levels;   // per length of the chain
    std::vector<uint8_t> onPath;  // cells on the current chain
    std::vector<int32_t> visits;  // chains entered per cell, for this source
};

// Leaf indices of an open part's two leaves; -1 when not in the list.
struct CPartLeaves {
    int32_t a = -1, b = -1;
};

// The cells the portal flow runs between, and which cell each leaf (and
// each group of a leaf's open pieces) belongs to.
struct CCells {
    std::vector<std::vector<std::pair<int32_t, int32_t>>> leafCells;  // per leaf: group, cell
    std::vector<std::vector<int32_t>> cellLeaves;

    int32_t Count() const { return static_cast<int32_t>(cellLeaves.size()); }
    // The cell of a group of the leaf; a group of -1 stands for every group.
    int32_t CellOf(int32_t leaf, int32_t group) const {
        for (const auto& [g, cell] : leafCells[leaf])
            if (g == group || g < 0) return cell;
        return leafCells[leaf].front().second;
    }
};

// Rows of visibility bits, one per leaf.
struct CRows {
    std::vector<uint8_t> bits;
    int32_t rowBytes = 0;

    explicit CRows(int32_t leafCount)
        : bits(static_cast<size_t>((leafCount + 7) / 8) * leafCount, 0),
          rowBytes((leafCount + 7) / 8) {}
    void Mark(int32_t from, int32_t to) {
        bits[static_cast<size_t>(from) * rowBytes + to / 8] |= uint8_t(1u << (to % 8));
    }
};

// Neighbours see each other whatever the cells, also where the brushes
// leave no open part of the portal between them: a line can graze a face
// through a leaf thinner than the carving sees.
void MarkNeighbours(const std::vector<CBuildNode*>& leaves,
                    const std::unordered_map<const CBuildNode*, int32_t>& index, CRows& rows) {
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    for (int32_t i = 0; i < leafCount; ++i)
        for (const CPortal* portal : leaves[i]->portals) {
            if (!portal || portal->skip || portal->leafCount != 2) continue;
            auto other = index.find(portal->leafA == leaves[i] ? portal->leafB : portal->leafA);
            if (other != index.end() && other->second != i) {
                rows.Mark(i, other->second);
                rows.Mark(other->second, i);
            }
        }
}

std::vector<CPartLeaves> FindPartLeaves(
    const std::vector<COpenPortalPart>& parts,
    const std::unordered_map<const CBuildNode*, int32_t>& index) {
    std::vector<CPartLeaves> partLeaves(parts.size());
    for (size_t k = 0; k < parts.size(); ++k) {
        const CPortal* portal = parts[k].portal;
        if (!portal || parts[k].winding.size() < 3) continue;
        auto a = index.find(portal->leafA), b = index.find(portal->leafB);
        if (a == index.end() || b == index.end() || a->second == b->second) continue;
        partLeaves[k] = {a->second, b->second};
    }
    return partLeaves;
}

// Cells. In smaller maps, each group of open pieces of a leaf: sight crosses
// a leaf only where the brushes in it leave space. In larger ones, the
// leaves of small subtrees taken together: a subtree's region is convex, so
// a line that crosses a cell is only let through where it might be blocked
// inside, and the rows stay conservative.
CCells MakeCells(const std::vector<CBuildNode*>& leaves, const std::vector<COpenPortalPart>& parts,
                 const std::vector<CPartLeaves>& partLeaves, int32_t targetCells) {
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    const int32_t target = std::max(1, targetCells);
    const int32_t cap = std::max(1, (leafCount + target - 1) / target);
    CCells cells;
    cells.leafCells.resize(leafCount);
    if (cap == 1) {
        std::vector<std::vector<int32_t>> groups(leafCount, std::vector<int32_t>{0});
        for (size_t k = 0; k < parts.size(); ++k) {
            if (partLeaves[k].a < 0) continue;
            groups[partLeaves[k].a].push_back(parts[k].groupA);
            groups[partLeaves[k].b].push_back(parts[k].groupB);
        }
        for (int32_t i = 0; i < leafCount; ++i) {
            std::vector<int32_t>& g = groups[i];
            std::sort(g.begin(), g.end());
            g.erase(std::unique(g.begin(), g.end()), g.end());
            for (int32_t group : g) {
                cells.leafCells[i].push_back({group, cells.Count()});
                cells.cellLeaves.push_back({i});
            }
        }
        return cells;
    }
    std::unordered_map<const CBuildNode*, int32_t> below;  // written leaves under a node
    for (CBuildNode* leaf : leaves)
        for (const CBuildNode* node = leaf; node; node = node->parent) ++below[node];
    std::unordered_map<const CBuildNode*, int32_t> cellOfRoot;
    for (int32_t i = 0; i < leafCount; ++i) {
        const CBuildNode* root = leaves[i];
        while (root->parent && below[root->parent] <= cap) root = root->parent;
        auto [it, added] = cellOfRoot.try_emplace(root, cells.Count());
        if (added) cells.cellLeaves.emplace_back();
        cells.leafCells[i].push_back({-1, it->second});  // every group
        cells.cellLeaves[it->second].push_back(i);
    }
    return cells;
}

// One-way portals between cells. The parts that join the same two cells on
// the same plane become one portal, their convex hull: a larger portal only
// lets more lines through, so the rows stay conservative.
std::vector<COneWay> MakeOneWayPortals(const std::vector<COpenPortalPart>& parts,
                                       const std::vector<CPartLeaves>& partLeaves,
                                       const CCells& cells, const std::vector<CVector>& centres) {
    struct CGroup {
        CPlane plane;  // from cell `from` into cell `to`
        int32_t from, to;
        CWinding points;
    };
    std::vector<CGroup> groups;
    std::unordered_map<std::string, int32_t> groupOf;
    for (size_t k = 0; k < parts.size(); ++k) {
        const int32_t la = partLeaves[k].a, lb = partLeaves[k].b;
        if (la < 0) continue;
        int32_t from = cells.CellOf(la, parts[k].groupA), to = cells.CellOf(lb, parts[k].groupB);
        if (from == to) continue;
        CPlane plane = parts[k].portal->plane;
        float length = plane.normal.Length();
        if (!(length > 0)) continue;
        plane.normal = plane.normal / length;
        plane.d /= length;
        // Orient the plane from the lower cell into the higher one.
        if (plane.Distance(centres[lb]) - plane.Distance(centres[la]) < 0) plane = -plane;
        if (from > to) {
            std::swap(from, to);
            plane = -plane;
        }
        std::string key(reinterpret_cast<const char*>(&plane), sizeof(plane));
        key.append(reinterpret_cast<const char*>(&from), sizeof(from));
        key.append(reinterpret_cast<const char*>(&to), sizeof(to));
        auto [it, added] = groupOf.try_emplace(key, static_cast<int32_t>(groups.size()));
        if (added) groups.push_back(CGroup{plane, from, to, {}});
        CGroup& group = groups[it->second];
        group.points.insert(group.points.end(), parts[k].winding.begin(), parts[k].winding.end());
    }
    std::vector<COneWay> oneWays;
    for (CGroup& group : groups) {
        CWinding hull = ConvexHullOnPlane(group.points, group.plane);
        if (hull.size() < 3) continue;
        oneWays.push_back(COneWay{group.plane, hull, group.from, group.to});
        oneWays.push_back(COneWay{-group.plane, std::move(hull), group.to, group.from});
    }
    for (COneWay& portal : oneWays) portal.Bound();
    return oneWays;
}

// The first estimate: for each portal, the cells that might be seen through
// it, from a flood over the portals' bounding spheres.
std::vector<CLeafBits> FirstEstimate(const std::vector<COneWay>& oneWays,
                                     const std::vector<std::vector<int32_t>>& cellPortals,
                                     int threads) {
    const int32_t cellCount = static_cast<int32_t>(cellPortals.size());
    const int32_t count = static_cast<int32_t>(oneWays.size());
    std::vector<CPortalFlow::CSphere> spheres;
    std::vector<int32_t> cellStart(cellCount + 1, 0);
    spheres.reserve(count);
    for (int32_t c = 0; c < cellCount; ++c) {
        cellStart[c] = static_cast<int32_t>(spheres.size());
        for (int32_t p : cellPortals[c])
            spheres.push_back(
                {oneWays[p].plane, oneWays[p].centre, oneWays[p].radius, oneWays[p].to, p});
    }
    cellStart[cellCount] = static_cast<int32_t>(spheres.size());
    std::vector<CLeafBits> might(count);
    auto work = [&](CWorkQueue& queue) {
        std::vector<uint64_t> scratch((static_cast<size_t>(cellCount) + 63) / 64);  // per thread
        CPortalFlow flow(oneWays, cellPortals);
        flow.estimate = &spheres;
        flow.cellStart = &cellStart;
        for (int32_t p; queue.Next(p);) might[p] = flow.MightSee(p, scratch);
    };
    ParallelWorkers(count, threads, work);
    return might;
}

// The bounds of each cell's open space: its leaf's faces and the open parts
// of its portals.
std::vector<CBox> CellBounds(const std::vector<CBuildNode*>& leaves, const CCells& cells,
                             const std::vector<COneWay>& oneWays) {
    const int32_t cellCount = cells.Count();
    std::vector<CVector> low(cellCount, CVector(FLT_MAX, FLT_MAX, FLT_MAX));
    std::vector<CVector> high(cellCount, CVector(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    auto grow = [&](int32_t cell, const CVector& q) {
        low[cell] = CVector(std::min(low[cell].x, q.x), std::min(low[cell].y, q.y),
                            std::min(low[cell].z, q.z));
        high[cell] = CVector(std::max(high[cell].x, q.x), std::max(high[cell].y, q.y),
                             std::max(high[cell].z, q.z));
    };
    for (const COneWay& portal : oneWays)
        for (const CVector& q : portal.winding) grow(portal.from, q);
    for (size_t i = 0; i < leaves.size(); ++i)
        for (const auto& entry : cells.leafCells[i])
            for (const CFace& face : leaves[i]->faces)
                for (int32_t k = 0; k < face.vertexCount; ++k)
                    grow(entry.second, face.vertices[k].Position());
    std::vector<CBox> boxes(cellCount);
    for (int32_t c = 0; c < cellCount; ++c) {
        if (low[c].x > high[c].x) {
            // No geometry: reaching it anywhere.
            boxes[c].half = CVector(FLT_MAX / 4, FLT_MAX / 4, FLT_MAX / 4);
            continue;
        }
        boxes[c].centre = (low[c] + high[c]) * 0.5f;
        boxes[c].half = (high[c] - low[c]) * 0.5f;
    }
    return boxes;
}

// What every round of the full pass reads: the portals, their cells and the
// cells' bounds.
struct CFlowInput {
    const std::vector<COneWay>& oneWays;
    const std::vector<std::vector<int32_t>>& cellPortals;
    const std::vector<CBox>& cellBoxes;
    int threads;

    CPortalFlow Flow(const std::vector<CLeafBits>& bounds, int32_t visitLimit) const {
        CPortalFlow flow(oneWays, cellPortals);
        flow.mightSee = &bounds;
        flow.cellBoxes = &cellBoxes;
        flow.visitLimit = visitLimit;
        return flow;
    }
    size_t CellWords() const { return (cellPortals.size() + 63) / 64; }
};

// A round before the last: portal by portal in the given order, each
// portal's chains bounded by the estimate and by the results of the waves
// before its own. In waves, so that the rows depend neither on the number
// of threads nor on their timing: a portal waits only for the results of
// earlier waves that its chains read, so the threads do not stop for the
// slowest portal of a wave.
std::vector<CLeafBits> PortalRound(const CFlowInput& in, const std::vector<CLeafBits>& estimate,
                                   const std::vector<int32_t>& order, std::atomic<int64_t>& steps) {
    const int32_t count = static_cast<int32_t>(in.oneWays.size());
    std::vector<CLeafBits> seeThrough(count);
    const int32_t wave = std::max<int32_t>(64, count / PVS_WAVES);
    std::vector<int32_t> waveOf(count);
    for (int32_t i = 0; i < count; ++i) waveOf[order[i]] = i / wave;
    std::vector<std::atomic<uint8_t>> ready(count);
    auto work = [&](CWorkQueue& queue) {
        CPortalFlow flow = in.Flow(estimate, PVS_ROUND_VISIT_LIMIT);
        flow.seeThrough = &seeThrough;
        flow.ready = &ready;
        flow.waveOf = &waveOf;
        std::vector<uint64_t> vis(in.CellWords());
        int64_t local = 0;
        for (int32_t i; queue.Next(i);) {
            const int32_t w = i / wave, first = w * wave;
            const int32_t end = std::min(count, first + wave);
            // The heaviest of the wave first, so that the threads finish it
            // together.
            const int32_t p = order[end - 1 - (i - first)];
            flow.wave = w;
            try {
                std::fill(vis.begin(), vis.end(), 0);
                flow.See(p, vis, local);
                seeThrough[p] = Trimmed(vis);
            } catch (...) {
                // Memory ran out: no thread may wait for this portal, and
                // the round's result is not used.
                ready[p].store(1, std::memory_order_release);
                throw;
            }
            ready[p].store(1, std::memory_order_release);
        }
        steps += local;
    };
    ParallelWorkers(count, in.threads, work);
    return seeThrough;
}

// The last round gives only the rows, so it goes cell by cell, the heaviest
// first: the portals of a cell share what they have found, and none of
// their chains looks for it again. Its cells read only the round before, so
// the rows do not depend on the threads either.
std::vector<CLeafBits> CellRound(const CFlowInput& in, const std::vector<CLeafBits>& estimate,
                                 std::atomic<int64_t>& steps) {
    const int32_t cellCount = static_cast<int32_t>(in.cellPortals.size());
    std::vector<int32_t> cellOrder(cellCount);
    std::vector<int64_t> cellWeight(cellCount, 0);
    for (int32_t c = 0; c < cellCount; ++c) {
        cellOrder[c] = c;
        for (int32_t p : in.cellPortals[c]) cellWeight[c] += estimate[p].Count();
    }
    std::stable_sort(cellOrder.begin(), cellOrder.end(),
                     [&](int32_t a, int32_t b) { return cellWeight[a] > cellWeight[b]; });
    std::vector<CLeafBits> cellSees(cellCount);
    auto work = [&](CWorkQueue& queue) {
        CPortalFlow flow = in.Flow(estimate, PVS_VISIT_LIMIT);
        std::vector<uint64_t> vis(in.CellWords());
        int64_t local = 0;
        for (int32_t i; queue.Next(i);) {
            const int32_t c = cellOrder[i];
            std::fill(vis.begin(), vis.end(), 0);
            for (int32_t p : in.cellPortals[c]) flow.See(p, vis, local);
            cellSees[c] = Trimmed(vis);
        }
        steps += local;
    };
    ParallelWorkers(cellCount, in.threads, work);
    return cellSees;
}

// The full pass: what each cell sees. Each round but the last goes portal
// by portal, those with the fewest candidates first: a finished portal's
// result narrows the chains through it, and the next round starts from all
// of them, which narrow every chain from the start.
std::vector<CLeafBits> FullPass(const CFlowInput& in, const std::vector<CLeafBits>& might,
                                int rounds, std::atomic<int64_t>& steps) {
    const int32_t count = static_cast<int32_t>(in.oneWays.size());
    std::vector<int32_t> order(count);
    std::vector<int64_t> weight(count);
    for (int32_t p = 0; p < count; ++p) {
        order[p] = p;
        weight[p] = might[p].Count();
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return weight[a] < weight[b]; });
    std::vector<CLeafBits> seeThrough;
    const int32_t lastRound = std::max(1, rounds) - 1;
    for (int round = 0; round < lastRound; ++round)
        seeThrough = PortalRound(in, round == 0 ? might : seeThrough, order, steps);
    return CellRound(in, lastRound == 0 ? might : seeThrough, steps);
}

// Each leaf sees the leaves of every cell its own cells see: the cells'
// results from the full pass, or with the fast pass the cells beyond each
// of its portals and what the first estimate found through them.
void WriteRows(const CCells& cells, const std::vector<COneWay>& oneWays,
               const std::vector<std::vector<int32_t>>& cellPortals,
               const std::vector<CLeafBits>& cellSees, const std::vector<CLeafBits>& might,
               bool fast, int threads, CRows& rows) {
    const int32_t leafCount = static_cast<int32_t>(cells.leafCells.size());
    const size_t cellWords = (static_cast<size_t>(cells.Count()) + 63) / 64;
    auto work = [&](CWorkQueue& queue) {
        std::vector<uint64_t> vis(cellWords);
        for (int32_t leaf; queue.Next(leaf);) {
            std::fill(vis.begin(), vis.end(), 0);
            auto add = [&vis](const CLeafBits& m) {
                for (size_t w = 0; w < m.words.size(); ++w) vis[m.firstWord + w] |= m.words[w];
            };
            for (const auto& entry : cells.leafCells[leaf]) {
                const int32_t cell = entry.second;
                vis[cell / 64] |= uint64_t(1) << (cell % 64);
                if (!fast) {
                    add(cellSees[cell]);
                    continue;
                }
                for (int32_t p : cellPortals[cell]) {
                    vis[oneWays[p].to / 64] |= uint64_t(1) << (oneWays[p].to % 64);
                    add(might[p]);
                }
            }
            uint8_t* out = &rows.bits[static_cast<size_t>(leaf) * rows.rowBytes];
            for (size_t w = 0; w < cellWords; ++w)
                for (uint64_t bits = vis[w]; bits; bits &= bits - 1)
                    for (int32_t seen : cells.cellLeaves[w * 64 + __builtin_ctzll(bits)])
                        out[seen / 8] |= uint8_t(1u << (seen % 8));
        }
    };
    ParallelWorkers(leafCount, threads, work);
}

// The mean shares of the leaves a leaf sees, and of the faces a viewer in
// each leaf draws with the rows against every face.

}  // namespace

void MeasureRows(const std::vector<CBuildNode*>& leaves, const std::vector<uint8_t>& rows,
                 CPvsStats& stats) {
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    const int32_t rowBytes = (leafCount + 7) / 8;
    int64_t seen = 0, faces = 0;
    double drawn = 0;
    for (const CBuildNode* leaf : leaves) faces += static_cast<int64_t>(leaf->faces.size());
    for (int32_t i = 0; i < leafCount; ++i) {
        const uint8_t* row = &rows[static_cast<size_t>(i) * rowBytes];
        for (int32_t b = 0; b < rowBytes; ++b)
            for (uint32_t bits = row[b]; bits; bits &= bits - 1) {
                ++seen;
                drawn += double(leaves[b * 8 + __builtin_ctz(bits)]->faces.size());
            }
    }
    stats.visibleShare = leafCount > 0 ? double(seen) / (double(leafCount) * double(leafCount)) : 0;
    stats.faceShare = faces > 0 && leafCount > 0 ? drawn / (double(faces) * double(leafCount)) : 0;
}

std::vector<CPlane> SeparatingPlanes(const std::vector<CVector>& source,
                                     const std::vector<CVector>& pass) {
    std::vector<CPlane> planes;
    AddSeparators(source, pass, true, planes);
    AddSeparators(source, pass, false, planes);
    return planes;
}

std::vector<uint8_t> ComputeVisibilityRows(const std::vector<CBuildNode*>& leaves,
                                           const std::vector<CPortal>& portals, bool fast,
                                           int threads, CPvsStats* stats, int32_t targetCells,
                                           int rounds) {
    std::vector<COpenPortalPart> parts;
    for (const CPortal& portal : portals) {
        if (portal.skip || portal.leafCount != 2 || portal.polygon.vertexCount < 3) continue;
        COpenPortalPart part{&portal, 0, 0, {}};
        for (int32_t i = 0; i < portal.polygon.vertexCount; ++i)
            part.winding.push_back(portal.polygon.vertices[i].Position());
        parts.push_back(std::move(part));
    }
    return ComputeVisibilityRows(leaves, parts, fast, threads, stats, targetCells, rounds);
}

std::vector<uint8_t> ComputeVisibilityRows(const std::vector<CBuildNode*>& leaves,
                                           const std::vector<COpenPortalPart>& parts, bool fast,
                                           int threads, CPvsStats* stats, int32_t targetCells,
                                           int rounds) {
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    CRows rows(leafCount);
    std::unordered_map<const CBuildNode*, int32_t> index;
    for (int32_t i = 0; i < leafCount; ++i) index[leaves[i]] = i;
    std::vector<CVector> centres(leafCount);
    for (int32_t i = 0; i < leafCount; ++i) centres[i] = LeafCentre(leaves[i]);
    MarkNeighbours(leaves, index, rows);
    const std::vector<CPartLeaves> partLeaves = FindPartLeaves(parts, index);
    // Leaves joined by an open part see each other, also within one cell.
    for (const CPartLeaves& pair : partLeaves)
        if (pair.a >= 0) {
            rows.Mark(pair.a, pair.b);
            rows.Mark(pair.b, pair.a);
        }

    const CCells cells = MakeCells(leaves, parts, partLeaves, targetCells);
    const int32_t cellCount = cells.Count();
    const std::vector<COneWay> oneWays = MakeOneWayPortals(parts, partLeaves, cells, centres);
    const int32_t count = static_cast<int32_t>(oneWays.size());
    std::vector<std::vector<int32_t>> cellPortals(cellCount);
    for (int32_t p = 0; p < count; ++p) cellPortals[oneWays[p].from].push_back(p);

    // The loops below, for the stage's progress: the first estimate, the
    // rounds of the full pass by portal and its last by cell, then the rows.
    const int64_t fullPass = fast ? 0 : int64_t(std::max(1, rounds) - 1) * count + cellCount;
    ExpectWork(int64_t(count) + fullPass + leafCount);
    const std::vector<CLeafBits> might = FirstEstimate(oneWays, cellPortals, threads);
    std::atomic<int64_t> steps{0};
    std::vector<CLeafBits> cellSees;
    if (!fast) {
        const std::vector<CBox> cellBoxes = CellBounds(leaves, cells, oneWays);
        cellSees = FullPass({oneWays, cellPortals, cellBoxes, threads}, might, rounds, steps);
    }
    WriteRows(cells, oneWays, cellPortals, cellSees, might, fast, threads, rows);
    for (int32_t i = 0; i < leafCount; ++i) rows.Mark(i, i);
    if (stats) {
        stats->portals = count;
        stats->cells = cellCount;
        stats->chainSteps = steps;
        MeasureRows(leaves, rows.bits, *stats);
    }
    return std::move(rows.bits);
}
