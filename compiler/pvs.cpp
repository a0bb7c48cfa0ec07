#include "compiler/pvs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "compiler/lightblocks.h"

namespace {

// Points closer than this to a plane count as lying on it.
constexpr float PVS_ON_EPSILON = 0.1f;

using CWinding = std::vector<CVector>;

// A portal crossed one way: its plane's normal points into `to`.
struct COneWay {
    CPlane plane;
    CWinding winding;
    int32_t from = 0;
    int32_t to = 0;
};

class CBits {
public:
    explicit CBits(size_t count = 0) : words((count + 63) / 64, 0) {}
    void Set(size_t i) { words[i / 64] |= uint64_t(1) << (i % 64); }
    bool Test(size_t i) const { return (words[i / 64] >> (i % 64)) & 1; }
    std::vector<uint64_t> words;
};

// The part of w on the front side of plane (points within the band count as
// on it). A winding wholly within the band is kept whole.
CWinding ClipFront(const CWinding& w, const CPlane& plane) {
    size_t n = w.size();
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
        if (d[i] < -PVS_ON_EPSILON) anyBehind = true;
        if (d[i] > PVS_ON_EPSILON) anyFront = true;
    }
    if (!anyBehind) return w;
    if (!anyFront) return CWinding();
    CWinding out;
    out.reserve(n + 2);
    for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n;
        if (d[i] >= -PVS_ON_EPSILON) out.push_back(w[i]);
        bool crosses = (d[i] > PVS_ON_EPSILON && d[j] < -PVS_ON_EPSILON) ||
                       (d[i] < -PVS_ON_EPSILON && d[j] > PVS_ON_EPSILON);
        if (crosses) {
            float t = d[i] / (d[i] - d[j]);
            out.push_back(w[i] + (w[j] - w[i]) * t);
        }
    }
    if (out.size() < 3) out.clear();
    return out;
}

CPlane Flipped(const CPlane& p) {
    CPlane f;
    f.normal = -p.normal;
    f.d = -p.d;
    return f;
}

// Narrows target to the lines that can pass from source through pass: for
// every plane through an edge of `edges` and a corner of `corners` that has
// source wholly behind it and pass wholly in front, only the part of target
// in front remains. sourceIsEdges says which of the two the edges belong to.
bool ClipToSeparators(const CWinding& source, const CWinding& pass, CWinding& target,
                      bool sourceIsEdges) {
    const CWinding& edges = sourceIsEdges ? source : pass;
    const CWinding& corners = sourceIsEdges ? pass : source;
    size_t ne = edges.size();
    for (size_t i = 0; i < ne; ++i) {
        const CVector& a = edges[i];
        const CVector& b = edges[(i + 1) % ne];
        CVector edge = b - a;
        for (const CVector& c : corners) {
            CVector normal = Cross(edge, c - a);
            float length = normal.Length();
            if (length < 1e-3f) continue;
            CPlane separator;
            separator.normal = normal / length;
            separator.d = -Dot(separator.normal, a);
            // Orient it so that the edges' own winding lies behind.
            bool flip = false, decided = false;
            for (const CVector& p : edges) {
                float dist = separator.Distance(p);
                if (dist > PVS_ON_EPSILON) {
                    flip = true;
                    decided = true;
                    break;
                }
                if (dist < -PVS_ON_EPSILON) {
                    decided = true;
                    break;
                }
            }
            if (!decided) continue;  // the edge's winding lies in this plane
            if (flip) separator = Flipped(separator);
            // A separator has the corners' winding wholly in front.
            bool separates = true, anyFront = false;
            for (const CVector& p : corners) {
                float dist = separator.Distance(p);
                if (dist < -PVS_ON_EPSILON) {
                    separates = false;
                    break;
                }
                if (dist > PVS_ON_EPSILON) anyFront = true;
            }
            if (!separates || !anyFront) continue;
            // When the edges are the pass's, the source is in front: the
            // lines run from front to back, so target must lie behind.
            target = ClipFront(target, sourceIsEdges ? separator : Flipped(separator));
            if (target.empty()) return false;
        }
    }
    return true;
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

class CPortalFlow {
public:
    CPortalFlow(std::vector<COneWay>& portals, std::vector<std::vector<int32_t>>& leafPortals)
        : portals(portals), leafPortals(leafPortals) {}

    // Portals that might be seen through p: a flood through the portals that
    // lie partly beyond p and have p partly behind them.
    CBits MightSee(int32_t p) const {
        const COneWay& source = portals[p];
        CBits might(portals.size());
        std::vector<int32_t> stack{source.to};
        CBits leafSeen(leafPortals.size());
        leafSeen.Set(source.to);
        while (!stack.empty()) {
            int32_t leaf = stack.back();
            stack.pop_back();
            for (int32_t q : leafPortals[leaf]) {
                if (might.Test(q)) continue;
                const COneWay& target = portals[q];
                if (!AnyInFront(target.winding, source.plane)) continue;
                if (!AnyBehind(source.winding, target.plane)) continue;
                might.Set(q);
                if (!leafSeen.Test(target.to)) {
                    leafSeen.Set(target.to);
                    stack.push_back(target.to);
                }
            }
        }
        return might;
    }

    // Portals seen through p along some line of sight.
    CBits See(int32_t p, const CBits& might, int64_t& steps) {
        CBits vis(portals.size());
        std::vector<std::vector<uint64_t>> masks;
        masks.reserve(leafPortals.size() + 2);
        std::vector<int32_t> path{portals[p].to};
        Flow(p, portals[p].to, portals[p].winding, portals[p].winding, might.words, 0, vis, masks,
             path, steps);
        return vis;
    }

    const std::vector<CBits>* mightSee = nullptr;

private:
    void Flow(int32_t p, int32_t leaf, const CWinding& source, const CWinding& pass,
              const std::vector<uint64_t>& might, size_t depth, CBits& vis,
              std::vector<std::vector<uint64_t>>& masks, std::vector<int32_t>& path,
              int64_t& steps) {
        const COneWay& base = portals[p];
        // Reserved for the longest path, so the deeper levels never move
        // this level's mask.
        if (masks.size() <= depth) masks.resize(depth + 1);
        for (int32_t q : leafPortals[leaf]) {
            if (!((might[q / 64] >> (q % 64)) & 1)) continue;
            const COneWay& next = portals[q];
            if (std::find(path.begin(), path.end(), next.to) != path.end()) continue;
            // What remains visible beyond q: this chain's candidates that q
            // itself might see.
            std::vector<uint64_t>& narrowed = masks[depth];
            const std::vector<uint64_t>& qMight = (*mightSee)[q].words;
            narrowed.resize(might.size());
            bool more = false;
            for (size_t w = 0; w < might.size(); ++w) {
                narrowed[w] = might[w] & qMight[w];
                if (narrowed[w] & ~vis.words[w]) more = true;
            }
            if (!more && vis.Test(q)) continue;
            CWinding target = ClipFront(next.winding, base.plane);
            if (target.empty()) continue;
            CWinding newSource = source;
            if (depth > 0) {
                // Only the source behind q can send a line through it.
                newSource = ClipFront(source, Flipped(next.plane));
                if (newSource.empty()) continue;
                if (!ClipToSeparators(newSource, pass, target, true)) continue;
                if (!ClipToSeparators(newSource, pass, target, false)) continue;
                // And only the part of the source that sees target through pass.
                if (!ClipToSeparators(target, pass, newSource, true)) continue;
                if (!ClipToSeparators(target, pass, newSource, false)) continue;
            }
            ++steps;
            vis.Set(q);
            path.push_back(next.to);
            Flow(p, next.to, newSource, target, narrowed, depth + 1, vis, masks, path, steps);
            path.pop_back();
        }
    }

    std::vector<COneWay>& portals;
    std::vector<std::vector<int32_t>>& leafPortals;
};

}  // namespace

std::vector<uint8_t> ComputeVisibilityRows(const std::vector<CBuildNode*>& leaves,
                                           const std::vector<CPortal>& portals, bool fast,
                                           int threads, CPvsStats* stats) {
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    const int32_t rowBytes = (leafCount + 7) / 8;
    std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * leafCount, 0);
    auto mark = [&](int32_t from, int32_t to) {
        rows[static_cast<size_t>(from) * rowBytes + to / 8] |= uint8_t(1u << (to % 8));
    };
    for (int32_t i = 0; i < leafCount; ++i) mark(i, i);

    std::unordered_map<const CBuildNode*, int32_t> index;
    for (int32_t i = 0; i < leafCount; ++i) index[leaves[i]] = i;
    std::vector<CVector> centres(leafCount);
    for (int32_t i = 0; i < leafCount; ++i) centres[i] = LeafCentre(leaves[i]);

    // One-way portals, two per distinct portal. Each portal is found once per
    // orientation of its plane (and again for a plane listed both ways): keep
    // one per pair of leaves and position.
    std::vector<COneWay> oneWays;
    std::unordered_map<uint64_t, std::vector<CVector>> seen;
    for (const CPortal& portal : portals) {
        if (portal.skip || portal.leafCount != 2 || portal.polygon.vertexCount < 3) continue;
        auto a = index.find(portal.leafA), b = index.find(portal.leafB);
        if (a == index.end() || b == index.end() || a->second == b->second) continue;
        CWinding w;
        CVector centre(0, 0, 0);
        for (int32_t i = 0; i < portal.polygon.vertexCount; ++i) {
            w.push_back(portal.polygon.vertices[i].Position());
            centre += w.back();
        }
        centre /= static_cast<float>(w.size());
        int32_t la = a->second, lb = b->second;
        uint64_t key = (uint64_t(std::min(la, lb)) << 32) | uint32_t(std::max(la, lb));
        auto& centresOfPair = seen[key];
        bool duplicate = false;
        for (const CVector& c : centresOfPair)
            if ((c - centre).LengthSquared() < 0.25f) duplicate = true;
        if (duplicate) continue;
        centresOfPair.push_back(centre);
        CPlane plane = portal.plane;
        float length = plane.normal.Length();
        if (length <= 0) continue;
        plane.normal = plane.normal / length;
        plane.d /= length;
        // Orient the plane from leaf a into leaf b.
        if (plane.Distance(centres[lb]) - plane.Distance(centres[la]) < 0) plane = Flipped(plane);
        COneWay forward{plane, w, la, lb};
        COneWay backward{Flipped(plane), w, lb, la};
        oneWays.push_back(std::move(forward));
        oneWays.push_back(std::move(backward));
    }
    const int32_t count = static_cast<int32_t>(oneWays.size());
    std::vector<std::vector<int32_t>> leafPortals(leafCount);
    for (int32_t p = 0; p < count; ++p) leafPortals[oneWays[p].from].push_back(p);

    CPortalFlow flow(oneWays, leafPortals);
    std::vector<CBits> might(count);
    ParallelFor(count, threads, [&](int32_t p) { might[p] = flow.MightSee(p); });
    flow.mightSee = &might;

    std::vector<CBits> vis;
    std::atomic<int64_t> steps{0};
    if (!fast) {
        vis.resize(count);
        ParallelFor(count, threads, [&](int32_t p) {
            int64_t local = 0;
            vis[p] = flow.See(p, might[p], local);
            steps += local;
        });
    }
    const std::vector<CBits>& seenBy = fast ? might : vis;
    for (int32_t p = 0; p < count; ++p) {
        int32_t from = oneWays[p].from;
        mark(from, oneWays[p].to);
        const std::vector<uint64_t>& words = seenBy[p].words;
        for (size_t w = 0; w < words.size(); ++w)
            for (uint64_t bits = words[w]; bits; bits &= bits - 1)
                mark(from, oneWays[w * 64 + __builtin_ctzll(bits)].to);
    }
    // A leaf sees those that see it: the clipping is not exactly symmetric.
    for (int32_t i = 0; i < leafCount; ++i)
        for (int32_t j = i + 1; j < leafCount; ++j) {
            bool ij = RowBit(rows, rowBytes, i, j), ji = RowBit(rows, rowBytes, j, i);
            if (ij != ji) {
                mark(i, j);
                mark(j, i);
            }
        }
    if (stats) {
        stats->portals = count;
        stats->chainSteps = steps;
        int64_t total = 0;
        for (uint8_t byte : rows) total += __builtin_popcount(byte);
        stats->visibleShare =
            leafCount > 0 ? double(total) / (double(leafCount) * double(leafCount)) : 0;
    }
    return rows;
}
