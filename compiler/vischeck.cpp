/*
 * Tests visibility rows by sampling: each sample draws a viewer point and a point near a face, and
 * counts a miss when no brush blocks the line between them yet the viewer's row has no bit for a
 * leaf holding that face. The brushes come from the source map and are put in a CSolidSpace grid,
 * while leaves, faces and rows come from the tables, so the two sides share no result.
 * CheckVisibility validates the tables, builds the targets once, then runs blocks of samples in
 * parallel over shared read-only data. A sample's random stream depends only on the seed and its
 * number, and block totals are merged under a lock, so thread timing does not change the result.
 * LeavesAlong stands apart from the sampling and lists the regions a given segment passes through.
 */
#include "compiler/vischeck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "compiler/nvmc.h"
#include "compiler/threadpool.h"

namespace {

// A small deterministic generator (splitmix64), one stream per sample.
class CSampleRandom {
public:
    // Neighbouring samples start from states that differ by one. The first output is thrown away
    // and the mixing in Next spreads the rest apart.
    CSampleRandom(uint64_t seed, uint64_t sample) : state(seed * 0x9E3779B97F4A7C15ull + sample) {
        Next();
    }
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits and scales by 2^-53, so the result is at least 0 and below 1, and each
    // value fits a double exactly.
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // n must not be 0. The remainder guards the case where the product rounds up to n itself,
    // which would index one past the end.
    size_t Below(size_t n) { return static_cast<size_t>(Unit() * static_cast<double>(n)) % n; }

private:
    uint64_t state;
};

// Bounds both the search for a viewer point and, with hiddenOnly, the search for a hidden face, so
// a map with little open space or few hidden faces still ends.
constexpr int VISCHECK_VIEWER_TRIES = 512;
constexpr int64_t VISCHECK_BLOCK = 256;  // samples a task

}  // namespace

std::vector<CConvexBrush> SightBlockingBrushes(const CBrushMap& map, const CVector& offset) {
    std::vector<CConvexBrush> solid;
    for (const CKeptBrush& brush : map.brushes) {
        // What the viewer draws blocks sight, brush entities too; liquids
        // do not.
        if (brush.liquid || brush.volume.planes.empty()) continue;
        // The map is const, so a copy is moved and the read brushes keep their own coordinates.
        CConvexBrush moved = brush.volume;
        MoveBrush(moved, offset);
        solid.push_back(std::move(moved));
    }
    return solid;
}

// brushes is written only on success; on failure the caller's list is left as it was. Of several
// errors, the first one in the messages is reported.
bool ReadSolidBrushes(const std::string& path, const CVector& offset,
                      std::vector<CConvexBrush>& brushes, std::string& error) {
    CBrushMap map;
    if (!ReadBrushMap(path, map)) {
        error = "cannot read " + path;
        return false;
    }
    if (map.errorCount > 0) {
        for (const std::string& message : map.messages)
            if (message.find(": error: ") != std::string::npos) {
                error = message;
                break;
            }
        return false;
    }
    brushes = SightBlockingBrushes(map, offset);
    return true;
}

// Builds the grid as a counting sort: find each brush's range of cells, count the entries per
// cell, turn the counts into offsets, then fill. The grid holds indices into brushes, so that list
// must not change afterwards.
CSolidSpace::CSolidSpace(std::vector<CConvexBrush> brushesIn, float tolerance)
    : brushes(std::move(brushesIn)), tolerance(tolerance) {
    // With no brushes the grid stays empty and dims stays 0; both query methods test for this
    // before they touch a cell.
    if (brushes.empty()) return;
    // Cells hold brushes by their bounds grown by this much, so that point
    // tests with a margin up to it find every brush near the point.
    const double grow = 1.0;
    double high[3];
    for (int i = 0; i < 3; ++i) {
        low[i] = std::numeric_limits<double>::max();
        high[i] = std::numeric_limits<double>::lowest();
    }
    for (const CConvexBrush& brush : brushes) {
        const float l[3] = {brush.low.x, brush.low.y, brush.low.z};
        const float h[3] = {brush.high.x, brush.high.y, brush.high.z};
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], l[i] - grow);
            high[i] = std::max(high[i], h[i] + grow);
        }
    }
    // About four cells a brush, none smaller than 8 units, at most 256 a side.
    double extent[3], volume = 1;
    for (int i = 0; i < 3; ++i) {
        extent[i] = std::max(high[i] - low[i], 1.0);
        volume *= extent[i];
    }
    // One brush 64 units a side has grown bounds of 66 a side. The target is 4 cells, so side is
    // about 41.6, each axis gets ceil(66 / 41.6) = 2 cells, and cell becomes 33. Rounding up can
    // thus give more cells than the target, here 8.
    double target = std::clamp(static_cast<double>(brushes.size()) * 4, 1.0, 4.0e6);
    double side = std::max(8.0, std::cbrt(volume / target));
    for (int i = 0; i < 3; ++i) {
        dims[i] = static_cast<int>(std::clamp(std::ceil(extent[i] / side), 1.0, 256.0));
        // The size is recomputed from the whole number of cells, so the cells span the extent
        // exactly and may differ in size from axis to axis.
        cell[i] = extent[i] / dims[i];
    }
    const size_t cellCount = static_cast<size_t>(dims[0]) * dims[1] * dims[2];
    std::vector<std::array<int, 6>> ranges(brushes.size());
    std::vector<int32_t> counts(cellCount + 1, 0);
    for (size_t b = 0; b < brushes.size(); ++b) {
        const float l[3] = {brushes[b].low.x, brushes[b].low.y, brushes[b].low.z};
        const float h[3] = {brushes[b].high.x, brushes[b].high.y, brushes[b].high.z};
        for (int i = 0; i < 3; ++i) {
            // The clamp matters at the far side: a brush touching the upper bound gives exactly
            // dims, one past the last cell. In the example above 66 / 33 = 2 is clamped to 1.
            ranges[b][i] =
                std::clamp(static_cast<int>((l[i] - grow - low[i]) / cell[i]), 0, dims[i] - 1);
            ranges[b][i + 3] =
                std::clamp(static_cast<int>((h[i] + grow - low[i]) / cell[i]), 0, dims[i] - 1);
        }
        for (int z = ranges[b][2]; z <= ranges[b][5]; ++z)
            for (int y = ranges[b][1]; y <= ranges[b][4]; ++y)
                for (int x = ranges[b][0]; x <= ranges[b][3]; ++x) ++counts[CellIndex(x, y, z)];
    }
    // Cell c owns the entries from cellStart[c] up to, not including, cellStart[c + 1]. The extra
    // last offset lets the last cell be read like the others.
    cellStart.assign(cellCount + 1, 0);
    for (size_t c = 0; c < cellCount; ++c) cellStart[c + 1] = cellStart[c] + counts[c];
    cellBrushes.resize(cellStart[cellCount]);
    // A moving write position for each cell, copied so that cellStart keeps the beginnings. This
    // pass must walk the same ranges as the counting pass, or entries would spill into the next
    // cell.
    std::vector<int32_t> fill(cellStart.begin(), cellStart.end() - 1);
    for (size_t b = 0; b < brushes.size(); ++b)
        for (int z = ranges[b][2]; z <= ranges[b][5]; ++z)
            for (int y = ranges[b][1]; y <= ranges[b][4]; ++y)
                for (int x = ranges[b][0]; x <= ranges[b][3]; ++x)
                    cellBrushes[fill[CellIndex(x, y, z)]++] = static_cast<int32_t>(b);
}

// Looks only at the brushes listed in the point's own cell. Plane distances are positive outside a
// brush, so a point counts as inside when its distance to each plane is below margin. A point
// outside the grid is in open space.
bool CSolidSpace::IsSolid(const CVector& p, float margin) const {
    if (brushes.empty()) return false;
    const double q[3] = {p.x, p.y, p.z};
    int c[3];
    for (int i = 0; i < 3; ++i) {
        double at = (q[i] - low[i]) / cell[i];
        if (!(at >= 0 && at < dims[i])) return false;  // also catches NaN
        c[i] = std::min(static_cast<int>(at), dims[i] - 1);
    }
    int32_t index = CellIndex(c[0], c[1], c[2]);
    for (int32_t k = cellStart[index]; k < cellStart[index + 1]; ++k) {
        const CConvexBrush& brush = brushes[cellBrushes[k]];
        // A brush without planes would pass the loop below untested and hold every point, so it
        // starts as not inside.
        bool inside = !brush.planes.empty();
        for (const CPlane& plane : brush.planes)
            if (plane.Distance(p) >= margin) {
                inside = false;
                break;
            }
        if (inside) return true;
    }
    return false;
}

// Clips the segment a + t * d against the planes and reports a hit if a stretch of t remains. For
// a slab from x = 0 to 10, a at x = -10, d = 30 and shrink 0.05, the near plane gives t0 = 10.05 /
// 30 = 0.335 and the far one t1 = 19.95 / 30 = 0.665, so the slab is hit.
bool CSolidSpace::SegmentHitsBrush(const CConvexBrush& brush, const double* a, const double* d,
                                   double shrink) {
    // The part of the segment inside every plane moved in by the tolerance.
    double t0 = 0, t1 = 1;
    for (const CPlane& plane : brush.planes) {
        double start = plane.normal.x * a[0] + plane.normal.y * a[1] + plane.normal.z * a[2] +
                       plane.d + shrink;
        double rate = plane.normal.x * d[0] + plane.normal.y * d[1] + plane.normal.z * d[2];
        // The segment runs parallel to this plane: it is either outside along its whole length,
        // which settles the brush, or inside, and the plane sets no limit. This also avoids
        // dividing by zero.
        if (rate == 0) {
            if (start >= 0) return false;
            continue;
        }
        double t = -start / rate;
        // A growing distance means the segment leaves through this plane, a falling one that it
        // enters.
        if (rate > 0)
            t1 = std::min(t1, t);
        else
            t0 = std::max(t0, t);
        // Touching at a single t is no hit; some length must lie inside the shrunk brush.
        if (t0 >= t1) return false;
    }
    return !brush.planes.empty();
}

// Clips the segment to the grid, then steps through the cells it crosses in order and tests the
// brushes listed there, stopping at the first hit. The scratch may be reused from call to call but
// not shared between threads.
bool CSolidSpace::IsSegmentClear(const CVector& a, const CVector& b, CScratch& scratch,
                                 float shrink) const {
    if (brushes.empty()) return true;
    const double p[3] = {a.x, a.y, a.z};
    const double d[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    // Endpoints that are not finite count as blocked, so a broken point can't be reported as a
    // clear line. It also keeps NaN out of the cell indices below.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(p[i]) || !std::isfinite(d[i])) return false;
    // The part of the segment within the grid.
    double tEnter = 0, tExit = 1;
    for (int i = 0; i < 3; ++i) {
        double lo = low[i], hi = low[i] + cell[i] * dims[i];
        // No movement along this axis: either the segment stays beside the grid, where there are
        // no brushes, or the axis puts no limit on t.
        if (d[i] == 0) {
            if (p[i] < lo || p[i] > hi) return true;
            continue;
        }
        double ta = (lo - p[i]) / d[i], tb = (hi - p[i]) / d[i];
        if (ta > tb) std::swap(ta, tb);
        tEnter = std::max(tEnter, ta);
        tExit = std::min(tExit, tb);
    }
    if (tEnter > tExit) return true;
    // A new scratch, or one last used with another number of brushes, starts afresh. Stamp 0 then
    // means never tested, since the stamp in use is at least 1.
    if (scratch.seen.size() != brushes.size()) {
        scratch.seen.assign(brushes.size(), 0);
        scratch.stamp = 0;
    }
    // A new stamp voids all earlier marks without clearing the array. When the counter wraps to 0
    // the marks are cleared once, as old ones could otherwise match and make a brush be skipped.
    if (++scratch.stamp == 0) {
        std::fill(scratch.seen.begin(), scratch.seen.end(), 0);
        scratch.stamp = 1;
    }
    // Cell by cell along the segment.
    int c[3], step[3];
    double tMax[3], tDelta[3];
    const double inf = std::numeric_limits<double>::infinity();
    // tMax is the t at which the segment crosses the next cell wall on an axis, and tDelta the t
    // between walls. With low = -1, cell = 33, a start at 10 and d = 60, the next wall is at 32,
    // so tMax = 22 / 60 = 0.367 and tDelta = 0.55. An axis without movement gets infinity and is
    // not stepped.
    for (int i = 0; i < 3; ++i) {
        double at = (p[i] + d[i] * tEnter - low[i]) / cell[i];
        c[i] = std::clamp(static_cast<int>(std::floor(at)), 0, dims[i] - 1);
        step[i] = d[i] > 0 ? 1 : (d[i] < 0 ? -1 : 0);
        if (step[i] == 0) {
            tMax[i] = tDelta[i] = inf;
        } else {
            double edge = low[i] + (c[i] + (step[i] > 0 ? 1 : 0)) * cell[i];
            tMax[i] = (edge - p[i]) / d[i];
            tDelta[i] = cell[i] / std::fabs(d[i]);
        }
    }
    for (;;) {
        int32_t index = CellIndex(c[0], c[1], c[2]);
        for (int32_t k = cellStart[index]; k < cellStart[index + 1]; ++k) {
            int32_t b = cellBrushes[k];
            // A brush can be listed in many cells. One test is enough because SegmentHitsBrush
            // takes the whole segment, not just the part in this cell.
            if (scratch.seen[b] == scratch.stamp) continue;
            scratch.seen[b] = scratch.stamp;
            if (SegmentHitsBrush(brushes[b], p, d, shrink)) return false;
        }
        // Step across the nearest wall. If a and b are equal all three values are infinite, so the
        // loop ends after the one cell holding the point.
        int axis = tMax[0] < tMax[1] ? (tMax[0] < tMax[2] ? 0 : 2) : (tMax[1] < tMax[2] ? 1 : 2);
        if (tMax[axis] > tExit) break;
        c[axis] += step[axis];
        if (c[axis] < 0 || c[axis] >= dims[axis]) break;
        tMax[axis] += tDelta[axis];
    }
    return true;
}

// Walks from the root down. A positive reference r is node r - 1, a negative one is leaf -r - 1,
// and 0 is solid: 3 means node 2 and -5 means leaf 4. References outside the tables also give -1.
int32_t TablesLeafAt(const CMapTables& tables, const CVector& p) {
    if (tables.nodes.empty()) return -1;
    int64_t ref = NodeReference(0);
    // A tree of n nodes is at most n deep; a longer walk is a cycle.
    for (size_t steps = 0; steps <= tables.nodes.size(); ++steps) {
        if (ref < 0) {
            int64_t leaf = -ref - 1;
            return leaf < static_cast<int64_t>(tables.leaves.size()) ? static_cast<int32_t>(leaf)
                                                                     : -1;
        }
        if (ref == 0 || ref > static_cast<int64_t>(tables.nodes.size())) return -1;
        const MapNodeRecord& node = tables.nodes[ref - 1];
        // A point exactly on the plane goes to the back; LeavesAlong uses the same rule, so both
        // agree on which side such a point lies.
        ref = node.plane.Distance(p) > 0 ? node.front : node.back;
    }
    return -1;
}

// Splits the segment at the node planes with a stack of pieces instead of recursion. If the budget
// runs out, the crossings found so far are returned.
std::vector<CVisCrossing> LeavesAlong(const CMapTables& tables, const CVector& a,
                                      const CVector& b) {
    std::vector<CVisCrossing> out;
    if (tables.nodes.empty()) return out;
    struct CPiece {
        int64_t ref;
        double t0, t1;
    };
    std::vector<CPiece> stack{{NodeReference(0), 0.0, 1.0}};
    // A sound tree is split at most once a node on the way down; the budget
    // stops cycles in broken tables.
    size_t budget = 64 * tables.nodes.size() + 64;
    // Pieces shorter than this are where the line runs through an edge or a
    // corner of a region: left out, they would only show rounding.
    const double shortest = 0.01 / std::max(1e-6, static_cast<double>((b - a).Length()));
    auto emit = [&](int32_t leaf, double t0, double t1) {
        // The first piece is kept however short, so the list still begins with the region that
        // holds a.
        if (t1 - t0 < shortest && !out.empty()) return;
        if (out.empty() || out.back().leaf != leaf) out.push_back({leaf, static_cast<float>(t0)});
    };
    while (!stack.empty() && budget-- > 0) {
        CPiece piece = stack.back();
        stack.pop_back();
        if (piece.ref <= 0 || piece.ref > static_cast<int64_t>(tables.nodes.size())) {
            int64_t leaf = piece.ref < 0 ? -piece.ref - 1 : -1;
            emit(
                leaf < static_cast<int64_t>(tables.leaves.size()) ? static_cast<int32_t>(leaf) : -1,
                piece.t0, piece.t1);
            continue;
        }
        const MapNodeRecord& node = tables.nodes[piece.ref - 1];
        double da = node.plane.Distance(a), db = node.plane.Distance(b);
        // Distance changes linearly along the segment, so the values at the ends of the piece
        // follow from those at a and b without computing points.
        double d0 = da + (db - da) * piece.t0, d1 = da + (db - da) * piece.t1;
        // The viewer's walk: front where the distance is positive.
        bool front0 = d0 > 0, front1 = d1 > 0;
        int64_t first = front0 ? node.front : node.back;
        if (front0 == front1) {
            stack.push_back({first, piece.t0, piece.t1});
            continue;
        }
        // The ends lie on different sides here, so d0 - d1 is not 0. With d0 = 3 and d1 = -1 over
        // the whole segment, the split is at 3 / 4 = 0.75.
        double tm = piece.t0 + (piece.t1 - piece.t0) * (d0 / (d0 - d1));
        // The far half is pushed first so that the near half is popped first; this keeps the
        // output in order from a to b.
        stack.push_back({front1 ? node.front : node.back, tm, piece.t1});
        stack.push_back({first, piece.t0, tm});
    }
    return out;
}

namespace {

// A face lines are drawn to: its corners, normal and fan areas.
struct CTargetFace {
    std::vector<CVector> corners;
    CVector normal;
    std::vector<double> fanAreas;  // running sums
    int32_t group = 0;             // faces with equal corners are one group
};

// The faces of the tables as targets, and the leaves that hold each group.
struct CTargets {
    std::vector<CTargetFace> faces;
    // Indices into faces. Only these may be aimed at, since the others can lack corners, areas or
    // a normal.
    std::vector<int32_t> usable;  // faces with corners and area
    std::vector<std::vector<int32_t>> groupLeaves;
};

// Every face gets a group, even one that can't be aimed at, because the leaf pass below looks up
// the group of each face in a leaf's range.
CTargets MakeTargets(const CMapTables& tables) {
    CTargets targets;
    targets.faces.resize(tables.faces.size());
    std::map<std::vector<int32_t>, int32_t> groupOf;
    for (size_t f = 0; f < tables.faces.size(); ++f) {
        const CMapWriterFace& face = tables.faces[f];
        CTargetFace& target = targets.faces[f];
        bool valid = face.vertexIndices.size() >= 3;
        for (int32_t v : face.vertexIndices)
            if (v < 0 || static_cast<size_t>(v) >= tables.vertices.size()) valid = false;
        // Sorting makes the key independent of the starting corner and the winding, so a face and
        // its reversed copy share a group. Seeing a leaf that holds either one then counts as
        // seeing both.
        std::vector<int32_t> key = face.vertexIndices;
        std::sort(key.begin(), key.end());
        // The map's size before the insertion is the next free group number; a key already present
        // keeps its number.
        target.group = groupOf.try_emplace(key, static_cast<int32_t>(groupOf.size())).first->second;
        if (!valid) continue;
        for (int32_t v : face.vertexIndices) target.corners.push_back(tables.vertices[v]);
        // Newell's normal, and the fan from the first corner.
        CVector n(0, 0, 0);
        for (size_t i = 0; i < target.corners.size(); ++i) {
            const CVector& a = target.corners[i];
            const CVector& b = target.corners[(i + 1) % target.corners.size()];
            n += CVector((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x),
                         (a.x - b.x) * (a.y + b.y));
        }
        // Running sums let PlaceTarget pick a triangle by area. A 4 by 2 rectangle has two
        // triangles of area 4, giving 4 and 8.
        double sum = 0;
        for (size_t i = 1; i + 1 < target.corners.size(); ++i) {
            CVector e1 = target.corners[i] - target.corners[0];
            CVector e2 = target.corners[i + 1] - target.corners[0];
            sum += 0.5 * Cross(e1, e2).Length();
            target.fanAreas.push_back(sum);
        }
        if (n.Length() < 1e-6f || !(sum > 1e-4)) continue;
        target.normal = Normalized(n);
        targets.usable.push_back(static_cast<int32_t>(f));
    }
    targets.groupLeaves.resize(groupOf.size());
    const int32_t leafCount = static_cast<int32_t>(tables.leaves.size());
    for (int32_t leaf = 0; leaf < leafCount; ++leaf) {
        const MapLeafRecord& record = tables.leaves[leaf];
        // The range is cut to the faces that exist, and its end is added in 64 bits so that large
        // values in a record can't overflow.
        int64_t first = std::max<int64_t>(0, record.firstFace);
        int64_t end = std::min<int64_t>(static_cast<int64_t>(targets.faces.size()),
                                        static_cast<int64_t>(record.firstFace) + record.faceCount);
        for (int64_t f = first; f < end; ++f) {
            std::vector<int32_t>& holders = targets.groupLeaves[targets.faces[f].group];
            // Leaves are visited in rising order, so a repeat of this leaf can only be the last
            // entry, and checking that one keeps the list free of duplicates.
            if (holders.empty() || holders.back() != leaf) holders.push_back(leaf);
        }
    }
    return targets;
}

// The counts of a block of samples and its first misses.
struct CSampleCounts {
    int64_t lines = 0, unplaced = 0, clear = 0, misses = 0, narrow = 0, tries = 0;
    std::vector<CVisMiss> kept;
};

// Draws the lines of single samples.
class CSightSampler {
public:
    CSightSampler(const CMapTables& tables, const CSolidSpace& solid,
                  const CVisCheckSettings& settings, const CTargets& targets)
        : tables(tables),
          solid(solid),
          settings(settings),
          targets(targets),
          rowBytes((static_cast<int64_t>(tables.leaves.size()) + 7) / 8),
          keep(static_cast<size_t>(std::max(0, settings.keepMisses))) {
        // Where viewers are drawn from.
        if (settings.haveViewerBox) {
            low = settings.viewerLow;
            high = settings.viewerHigh;
            return;
        }
        // Without a given box, viewers are drawn from the bounds of the map's vertices.
        low = high = tables.vertices.empty() ? CVector(0, 0, 0) : tables.vertices[0];
        for (const CVector& p : tables.vertices) {
            low = CVector(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
            high = CVector(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
        }
    }

    // Runs the tests one after another and stops at the first that settles the sample. The counts
    // therefore nest: lines is at least clear, clear at least misses, and misses at least narrow.
    void Sample(int64_t sample, CSolidSpace::CScratch& scratch, CSampleCounts& counts) const {
        CSampleRandom random(settings.seed, static_cast<uint64_t>(sample));
        CVector viewer;
        const int32_t viewerLeaf = PlaceViewer(random, viewer, counts.tries);
        if (viewerLeaf < 0) {
            ++counts.unplaced;
            return;
        }
        // Counted as soon as a viewer is placed, so lines that later get no usable target are
        // included.
        ++counts.lines;
        const int32_t f = PickFace(random, viewerLeaf);
        const CTargetFace& face = targets.faces[f];
        CVector target;
        if (!PlaceTarget(random, face, viewer, target)) return;
        // A face buried between brushes is seen from nowhere: the lifted
        // point must be in open space, as the viewer is.
        if (solid.IsSolid(target, settings.tolerance)) return;
        if (!solid.IsSegmentClear(viewer, target, scratch)) return;
        ++counts.clear;
        // One visible leaf of the group is enough, since the face is drawn if any leaf holding it
        // is.
        if (GroupSeen(viewerLeaf, face.group)) return;
        ++counts.misses;
        // The negative shrink grows the brushes. A line that was clear but is now blocked passed
        // close to a brush.
        bool narrow = !solid.IsSegmentClear(viewer, target, scratch, -settings.narrowGrowth);
        if (narrow) ++counts.narrow;
        // Samples come in rising order within a block, so the first ones kept are also the block's
        // lowest.
        if (counts.kept.size() < keep) {
            CVisMiss miss;
            miss.sample = sample;
            miss.viewer = viewer;
            miss.target = target;
            miss.viewerLeaf = viewerLeaf;
            miss.face = f;
            miss.faceLeaves = targets.groupLeaves[face.group];
            miss.narrow = narrow;
            counts.kept.push_back(std::move(miss));
        }
    }

    size_t Keep() const { return keep; }

private:
    bool RowBit(int32_t from, int32_t to) const {
        // Each leaf has a row of rowBytes bytes, lowest bit first. With 12 leaves a row is 2
        // bytes, so the bit from leaf 2 to leaf 11 is bit 3 of byte 2 * 2 + 1 = 5.
        return (tables.visibility[static_cast<size_t>(from) * rowBytes + to / 8] >> (to % 8)) & 1;
    }
    bool GroupSeen(int32_t viewerLeaf, int32_t group) const {
        for (int32_t leaf : targets.groupLeaves[group])
            if (RowBit(viewerLeaf, leaf)) return true;
        return false;
    }
    // A viewer in open space inside a written leaf: its leaf, or -1.
    int32_t PlaceViewer(CSampleRandom& random, CVector& viewer, int64_t& tries) const {
        for (int t = 0; t < VISCHECK_VIEWER_TRIES; ++t) {
            ++tries;
            viewer = CVector(static_cast<float>(low.x + (high.x - low.x) * random.Unit()),
                             static_cast<float>(low.y + (high.y - low.y) * random.Unit()),
                             static_cast<float>(low.z + (high.z - low.z) * random.Unit()));
            int32_t leaf = TablesLeafAt(tables, viewer);
            if (leaf >= 0 && !solid.IsSolid(viewer, settings.tolerance)) return leaf;
        }
        return -1;
    }
    // A face to aim at; with hiddenOnly, one whose leaves the row leaves out
    // where a few tries find one.
    int32_t PickFace(CSampleRandom& random, int32_t viewerLeaf) const {
        const std::vector<int32_t>& usable = targets.usable;
        int32_t f = usable[random.Below(usable.size())];
        // Without hiddenOnly the first draw stands. With it, faces the row already sees are
        // redrawn; if the tries run out the last draw is used, even if it is seen.
        for (int t = 0; settings.hiddenOnly && t < VISCHECK_VIEWER_TRIES; ++t) {
            if (!GroupSeen(viewerLeaf, targets.faces[f].group)) break;
            f = usable[random.Below(usable.size())];
        }
        return f;
    }
    // A point on the face, lifted off it toward the viewer's side; false
    // when the viewer is in the face's plane (it is not seen).
    bool PlaceTarget(CSampleRandom& random, const CTargetFace& face, const CVector& viewer,
                     CVector& target) const {
        // Picks a triangle of the fan with a chance equal to its share of the area. With sums 4
        // and 8, a pick of 5 lands in the second triangle, made of corners 0, 2 and 3.
        double pick = random.Unit() * face.fanAreas.back();
        size_t fan = std::lower_bound(face.fanAreas.begin(), face.fanAreas.end(), pick) -
                     face.fanAreas.begin();
        fan = std::min(fan, face.fanAreas.size() - 1);
        double u = random.Unit(), v = random.Unit();
        // u and v cover a parallelogram; points in its outer half are mirrored back into the
        // triangle, which keeps the spread even. For example 0.75 and 0.5 become 0.25 and 0.5.
        if (u + v > 1) {
            u = 1 - u;
            v = 1 - v;
        }
        const CVector& a = face.corners[0];
        CVector onFace = a + (face.corners[fan + 1] - a) * static_cast<float>(u) +
                         (face.corners[fan + 2] - a) * static_cast<float>(v);
        float side = Dot(face.normal, viewer - onFace);
        if (std::fabs(side) < 1e-4f) return false;
        // The sign follows the viewer's side, so a face can be aimed at from both sides and its
        // winding does not matter.
        target = onFace + face.normal * (side > 0 ? settings.faceLift : -settings.faceLift);
        return true;
    }

    const CMapTables& tables;
    const CSolidSpace& solid;
    const CVisCheckSettings& settings;
    const CTargets& targets;
    const int64_t rowBytes;
    const size_t keep;
    CVector low, high;
};

}  // namespace

// The checks come first because the sampler reads rows and draws faces without testing bounds. A
// result with an error keeps ok false and all counts at 0.
CVisCheckResult CheckVisibility(const CMapTables& tables, const CSolidSpace& solid,
                                const CVisCheckSettings& settings) {
    CVisCheckResult result;
    const int32_t leafCount = static_cast<int32_t>(tables.leaves.size());
    result.leaves = leafCount;
    const int64_t rowBytes = (static_cast<int64_t>(leafCount) + 7) / 8;
    if (leafCount == 0 || tables.nodes.empty()) {
        result.error = "the map has no leaves";
        return result;
    }
    if (tables.visibility.size() < static_cast<size_t>(rowBytes * leafCount)) {
        result.error = "the visibility rows are shorter than one row a leaf";
        return result;
    }
    const CTargets targets = MakeTargets(tables);
    if (targets.usable.empty()) {
        result.error = "the map has no faces to look at";
        return result;
    }
    const CSightSampler sampler(tables, solid, settings, targets);
    std::mutex totalLock;
    CSampleCounts total;
    const int64_t samples = std::max<int64_t>(0, settings.samples);
    // Rounded up so that the last block may be short: 10000 samples make 40 blocks, the last
    // holding samples 9984 to 9999. With no samples there are no blocks and the result is ok with
    // zero counts.
    const int64_t blocks = (samples + VISCHECK_BLOCK - 1) / VISCHECK_BLOCK;
    ParallelFor(static_cast<int32_t>(blocks), std::max(1, settings.threads), [&](int32_t block) {
        // Scratch and counts belong to the block, so the lock is taken once a block and not for
        // each sample.
        CSolidSpace::CScratch scratch;
        CSampleCounts counts;
        const int64_t begin = static_cast<int64_t>(block) * VISCHECK_BLOCK;
        const int64_t end = std::min(samples, begin + VISCHECK_BLOCK);
        for (int64_t sample = begin; sample < end; ++sample)
            sampler.Sample(sample, scratch, counts);
        std::lock_guard<std::mutex> guard(totalLock);
        total.lines += counts.lines;
        total.unplaced += counts.unplaced;
        total.clear += counts.clear;
        total.misses += counts.misses;
        total.narrow += counts.narrow;
        total.tries += counts.tries;
        if (counts.kept.empty()) return;
        std::vector<CVisMiss>& kept = total.kept;
        kept.insert(kept.end(), std::make_move_iterator(counts.kept.begin()),
                    std::make_move_iterator(counts.kept.end()));
        // Blocks finish in any order, so the misses are sorted by sample before the cut. Each
        // block kept its own lowest ones, so none of the overall lowest can be lost.
        std::sort(kept.begin(), kept.end(),
                  [](const CVisMiss& x, const CVisMiss& y) { return x.sample < y.sample; });
        if (kept.size() > sampler.Keep()) kept.resize(sampler.Keep());
    });
    // ok says that the check ran, not that it found no misses.
    result.ok = true;
    result.lines = total.lines;
    result.unplaced = total.unplaced;
    result.clear = total.clear;
    result.misses = total.misses;
    result.narrowMisses = total.narrow;
    result.viewerTries = total.tries;
    result.firstMisses = std::move(total.kept);
    return result;
}
