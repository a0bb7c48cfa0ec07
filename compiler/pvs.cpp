#include "compiler/pvs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <unordered_map>

#include "compiler/hull2d.h"
#include "compiler/lightblocks.h"

namespace {

// How many chains from one portal are followed into the same cell; past it
// the cell's remaining candidates count as seen (the rows stay conservative
// and the work bounded).
constexpr int32_t PVS_VISIT_LIMIT = 4;
// Points closer than this to a plane count as lying on it.
constexpr float PVS_ON_EPSILON = 0.1f;

using CWinding = std::vector<CVector>;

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
// The planes that narrow the lines from source through pass: each runs
// through an edge of one winding and a corner of the other, with source
// wholly on one side and pass on the other; what lies beyond pass is on
// their front. sourceIsEdges says which winding gives the edges.
void AddSeparators(const CWinding& source, const CWinding& pass, bool sourceIsEdges,
                   std::vector<CPlane>& out) {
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
            // lines run from front to back, so what lies beyond is behind.
            out.push_back(sourceIsEdges ? separator : Flipped(separator));
        }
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

class CPortalFlow {
public:
    CPortalFlow(const std::vector<COneWay>& portals,
                const std::vector<std::vector<int32_t>>& leafPortals)
        : portals(portals), leafPortals(leafPortals) {}

    // Leaves that might be seen through p: a flood through the portals that
    // lie partly beyond p and have p partly behind them.
    CLeafBits MightSee(int32_t p, std::vector<uint64_t>& dense, std::vector<int32_t>& portalStamp,
                       int32_t stamp) const {
        const COneWay& source = portals[p];
        std::fill(dense.begin(), dense.end(), 0);
        auto setLeaf = [&](int32_t leaf) { dense[leaf / 64] |= uint64_t(1) << (leaf % 64); };
        auto testLeaf = [&](int32_t leaf) { return (dense[leaf / 64] >> (leaf % 64)) & 1; };
        std::vector<int32_t> stack{source.to};
        setLeaf(source.to);
        while (!stack.empty()) {
            int32_t leaf = stack.back();
            stack.pop_back();
            for (int32_t q : leafPortals[leaf]) {
                if (portalStamp[q] == stamp) continue;
                const COneWay& target = portals[q];
                // The bounding spheres settle most pairs without the corners.
                float front = source.plane.Distance(target.centre);
                if (front + target.radius <= PVS_ON_EPSILON) continue;
                if (front - target.radius <= PVS_ON_EPSILON &&
                    !AnyInFront(target.winding, source.plane))
                    continue;
                float behind = target.plane.Distance(source.centre);
                if (behind - source.radius >= -PVS_ON_EPSILON) continue;
                if (behind + source.radius >= -PVS_ON_EPSILON &&
                    !AnyBehind(source.winding, target.plane))
                    continue;
                portalStamp[q] = stamp;
                if (!testLeaf(target.to)) {
                    setLeaf(target.to);
                    stack.push_back(target.to);
                }
            }
        }
        return Trimmed(dense);
    }

    // Adds the leaves seen through p along some line of sight to vis
    // (dense leaf bits).
    void See(int32_t p, std::vector<uint64_t>& vis, int64_t& steps) {
        const COneWay& source = portals[p];
        const CLeafBits& might = (*mightSee)[p];
        if (masks.capacity() < leafPortals.size() + 2) masks.reserve(leafPortals.size() + 2);
        masks.resize(1);
        CMask& first = masks[0];
        first.firstWord = might.firstWord;
        first.words = might.words;
        path.assign(1, source.to);
        visits.assign(leafPortals.size(), 0);
        vis[source.to / 64] |= uint64_t(1) << (source.to % 64);
        Flow(p, source.to, source.winding, source.winding, 0, vis, steps);
    }

    const std::vector<CLeafBits>* mightSee = nullptr;
    // Portals whose own result is ready: a tighter bound than mightSee.
    const std::vector<CLeafBits>* seeThrough = nullptr;
    const std::vector<std::atomic<bool>>* finished = nullptr;

private:
    // A chain's candidate leaves, over a range of words.
    struct CMask {
        int32_t firstWord = 0;
        std::vector<uint64_t> words;
    };

    void Flow(int32_t p, int32_t leaf, const CWinding& source, const CWinding& pass, size_t depth,
              std::vector<uint64_t>& vis, int64_t& steps) {
        const COneWay& base = portals[p];
        if (masks.size() <= depth + 1) masks.resize(depth + 2);
        std::vector<CPlane> separators;
        bool separatorsReady = false;
        for (int32_t q : leafPortals[leaf]) {
            const COneWay& next = portals[q];
            const CMask& might = masks[depth];
            int32_t w = next.to / 64 - might.firstWord;
            if (w < 0 || w >= static_cast<int32_t>(might.words.size()) ||
                !((might.words[w] >> (next.to % 64)) & 1))
                continue;
            if (std::find(path.begin(), path.end(), next.to) != path.end()) continue;
            // What stays visible beyond q: this chain's candidates that q
            // itself might see.
            const CLeafBits& qMight =
                (*finished)[q].load(std::memory_order_acquire) ? (*seeThrough)[q] : (*mightSee)[q];
            CMask& narrowed = masks[depth + 1];
            int32_t from = std::max(might.firstWord, qMight.firstWord);
            int32_t to = std::min(might.firstWord + static_cast<int32_t>(might.words.size()),
                                  qMight.EndWord());
            narrowed.firstWord = from;
            narrowed.words.assign(to > from ? to - from : 0, 0);
            bool more = false;
            for (int32_t word = from; word < to; ++word) {
                uint64_t bits =
                    might.words[word - might.firstWord] & qMight.words[word - qMight.firstWord];
                narrowed.words[word - from] = bits;
                if (bits & ~vis[word]) more = true;
            }
            bool seen = (vis[next.to / 64] >> (next.to % 64)) & 1;
            if (!more && seen) continue;
            CWinding target = ClipFront(next.winding, base.plane);
            if (target.empty()) continue;
            CWinding newSource = source;
            if (depth > 0) {
                // The planes between source and pass are the same for every
                // portal out of this leaf: found once (from the whole source,
                // which can only let more through).
                if (!separatorsReady) {
                    separators.clear();
                    AddSeparators(source, pass, true, separators);
                    AddSeparators(source, pass, false, separators);
                    separatorsReady = true;
                }
                bool hidden = false;
                for (const CPlane& separator : separators) {
                    target = ClipFront(target, separator);
                    if (target.empty()) {
                        hidden = true;
                        break;
                    }
                }
                if (hidden) continue;
                // Only the source behind q can send a line through it.
                newSource = ClipFront(source, Flipped(next.plane));
                if (newSource.empty()) continue;
            }
            ++steps;
            vis[next.to / 64] |= uint64_t(1) << (next.to % 64);
            if (++visits[next.to] > PVS_VISIT_LIMIT) {
                // Chains through this cell were followed often enough: take
                // everything they might still show as seen, and stop.
                for (size_t i = 0; i < narrowed.words.size(); ++i)
                    vis[narrowed.firstWord + i] |= narrowed.words[i];
                continue;
            }
            path.push_back(next.to);
            Flow(p, next.to, newSource, target, depth + 1, vis, steps);
            path.pop_back();
        }
    }

    const std::vector<COneWay>& portals;
    const std::vector<std::vector<int32_t>>& leafPortals;
    std::vector<CMask> masks;  // per depth of the chain
    std::vector<int32_t> path;
    std::vector<int32_t> visits;  // chains entered per cell, for this source
};

}  // namespace

std::vector<uint8_t> ComputeVisibilityRows(const std::vector<CBuildNode*>& leaves,
                                           const std::vector<CPortal>& portals, bool fast,
                                           int threads, CPvsStats* stats, int32_t targetCells) {
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    const int32_t rowBytes = (leafCount + 7) / 8;
    std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * leafCount, 0);
    auto mark = [&](int32_t from, int32_t to) {
        rows[static_cast<size_t>(from) * rowBytes + to / 8] |= uint8_t(1u << (to % 8));
    };

    std::unordered_map<const CBuildNode*, int32_t> index;
    for (int32_t i = 0; i < leafCount; ++i) index[leaves[i]] = i;
    std::vector<CVector> centres(leafCount);
    for (int32_t i = 0; i < leafCount; ++i) centres[i] = LeafCentre(leaves[i]);

    // Cells: the leaves of small subtrees taken together. A subtree's region
    // is convex, so a line that crosses a cell is only let through where it
    // might be blocked inside: the rows stay conservative. Large maps get
    // cells of several leaves, small maps one leaf each.
    const int32_t target = std::max(1, targetCells);
    const int32_t cap = std::max(1, (leafCount + target - 1) / target);
    std::unordered_map<const CBuildNode*, int32_t> below;  // written leaves under a node
    for (CBuildNode* leaf : leaves)
        for (const CBuildNode* node = leaf; node; node = node->parent) ++below[node];
    std::unordered_map<const CBuildNode*, int32_t> cellOfRoot;
    std::vector<int32_t> cellOf(leafCount);
    std::vector<std::vector<int32_t>> cellLeaves;
    for (int32_t i = 0; i < leafCount; ++i) {
        const CBuildNode* root = leaves[i];
        while (root->parent && below[root->parent] <= cap) root = root->parent;
        auto [it, added] = cellOfRoot.try_emplace(root, static_cast<int32_t>(cellLeaves.size()));
        if (added) cellLeaves.emplace_back();
        cellOf[i] = it->second;
        cellLeaves[it->second].push_back(i);
    }
    const int32_t cellCount = static_cast<int32_t>(cellLeaves.size());

    // One-way portals between cells. The pieces that join the same two
    // cells on the same plane become one portal, their convex hull: a larger
    // portal only lets more lines through, so the rows stay conservative.
    struct CGroup {
        CPlane plane;  // from cell `from` into cell `to`
        int32_t from, to;
        CWinding points;
    };
    std::vector<CGroup> groups;
    std::unordered_map<std::string, int32_t> groupOf;
    for (const CPortal& portal : portals) {
        if (portal.skip || portal.leafCount != 2 || portal.polygon.vertexCount < 3) continue;
        auto a = index.find(portal.leafA), b = index.find(portal.leafB);
        if (a == index.end() || b == index.end() || a->second == b->second) continue;
        int32_t la = a->second, lb = b->second;
        // Neighbours see each other whatever the cells.
        mark(la, lb);
        mark(lb, la);
        if (cellOf[la] == cellOf[lb]) continue;
        CPlane plane = portal.plane;
        float length = plane.normal.Length();
        if (!(length > 0)) continue;
        plane.normal = plane.normal / length;
        plane.d /= length;
        // Orient the plane from the lower cell into the higher one.
        if (plane.Distance(centres[lb]) - plane.Distance(centres[la]) < 0) plane = Flipped(plane);
        int32_t from = cellOf[la], to = cellOf[lb];
        if (from > to) {
            std::swap(from, to);
            plane = Flipped(plane);
        }
        std::string key(reinterpret_cast<const char*>(&plane), sizeof(plane));
        key.append(reinterpret_cast<const char*>(&from), sizeof(from));
        key.append(reinterpret_cast<const char*>(&to), sizeof(to));
        auto [it, added] = groupOf.try_emplace(key, static_cast<int32_t>(groups.size()));
        if (added) groups.push_back(CGroup{plane, from, to, {}});
        CGroup& group = groups[it->second];
        for (int32_t i = 0; i < portal.polygon.vertexCount; ++i)
            group.points.push_back(portal.polygon.vertices[i].Position());
    }
    std::vector<COneWay> oneWays;
    for (CGroup& group : groups) {
        CWinding hull = ConvexHullOnPlane(group.points, group.plane);
        if (hull.size() < 3) continue;
        oneWays.push_back(COneWay{group.plane, hull, group.from, group.to});
        oneWays.push_back(COneWay{Flipped(group.plane), std::move(hull), group.to, group.from});
    }
    const int32_t count = static_cast<int32_t>(oneWays.size());
    for (COneWay& portal : oneWays) portal.Bound();
    std::vector<std::vector<int32_t>> cellPortals(cellCount);
    for (int32_t p = 0; p < count; ++p) cellPortals[oneWays[p].from].push_back(p);

    const size_t cellWords = (static_cast<size_t>(cellCount) + 63) / 64;
    std::vector<CLeafBits> might(count);
    {
        std::atomic<int32_t> next{0};
        auto work = [&](int32_t) {
            // Per thread: a dense scratch row and portal stamps.
            std::vector<uint64_t> scratch(cellWords);
            std::vector<int32_t> stamp(count, -1);
            CPortalFlow flow(oneWays, cellPortals);
            for (int32_t p = next++; p < count; p = next++)
                might[p] = flow.MightSee(p, scratch, stamp, p);
        };
        ParallelFor(std::max(1, std::min(threads, count)), threads, work);
    }

    // The full pass, portal by portal, those with the fewest candidates
    // first: a finished portal's result narrows the chains through it.
    std::atomic<int64_t> steps{0};
    std::vector<CLeafBits> seeThrough(count);
    std::vector<std::atomic<bool>> finished(count);
    if (!fast) {
        std::vector<int32_t> order(count);
        std::vector<int64_t> weight(count);
        for (int32_t p = 0; p < count; ++p) {
            order[p] = p;
            for (uint64_t w : might[p].words) weight[p] += __builtin_popcountll(w);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return weight[a] < weight[b]; });
        // In waves: a portal uses the results of earlier waves only, so the
        // rows do not depend on the number of threads or their timing.
        const int32_t wave = std::max<int32_t>(64, count / 3);
        std::atomic<int64_t> waveSteps{0};
        for (int32_t first = 0; first < count; first += wave) {
            const int32_t end = std::min(count, first + wave);
            std::atomic<int32_t> next{first};
            auto work = [&](int32_t) {
                CPortalFlow flow(oneWays, cellPortals);
                flow.mightSee = &might;
                flow.seeThrough = &seeThrough;
                flow.finished = &finished;
                std::vector<uint64_t> vis(cellWords);
                int64_t local = 0;
                for (int32_t i = next++; i < end; i = next++) {
                    int32_t p = order[i];
                    std::fill(vis.begin(), vis.end(), 0);
                    flow.See(p, vis, local);
                    seeThrough[p] = Trimmed(vis);
                }
                waveSteps += local;
            };
            ParallelFor(std::max(1, std::min(threads, end - first)), threads, work);
            for (int32_t i = first; i < end; ++i)
                finished[order[i]].store(true, std::memory_order_release);
        }
        steps += waveSteps;
    }
    {
        std::atomic<int32_t> nextCell{0};
        auto work = [&](int32_t) {
            std::vector<uint64_t> vis(cellWords);
            std::vector<uint8_t> row(rowBytes);
            for (int32_t cell = nextCell++; cell < cellCount; cell = nextCell++) {
                std::fill(vis.begin(), vis.end(), 0);
                vis[cell / 64] |= uint64_t(1) << (cell % 64);
                for (int32_t p : cellPortals[cell]) {
                    vis[oneWays[p].to / 64] |= uint64_t(1) << (oneWays[p].to % 64);
                    const CLeafBits& m = fast ? might[p] : seeThrough[p];
                    for (size_t w = 0; w < m.words.size(); ++w) vis[m.firstWord + w] |= m.words[w];
                }
                // The leaves of every visible cell, for each leaf of this one.
                std::fill(row.begin(), row.end(), 0);
                for (size_t w = 0; w < cellWords; ++w)
                    for (uint64_t bits = vis[w]; bits; bits &= bits - 1)
                        for (int32_t leaf : cellLeaves[w * 64 + __builtin_ctzll(bits)])
                            row[leaf / 8] |= uint8_t(1u << (leaf % 8));
                for (int32_t leaf : cellLeaves[cell]) {
                    uint8_t* out = &rows[static_cast<size_t>(leaf) * rowBytes];
                    for (int32_t b = 0; b < rowBytes; ++b) out[b] |= row[b];
                }
            }
        };
        ParallelFor(std::max(1, std::min(threads, cellCount)), threads, work);
    }
    for (int32_t i = 0; i < leafCount; ++i) mark(i, i);
    // A leaf sees those that see it: the clipping is not exactly symmetric.
    // Tiles of 64 x 64 leaves, each pair of mirrored tiles on one thread
    // (the tiles own disjoint bytes of the rows).
    const int32_t tiles = (leafCount + 63) / 64;
    ParallelFor(tiles, threads, [&](int32_t ti) {
        for (int32_t tj = ti; tj < tiles; ++tj) {
            for (int32_t i = ti * 64; i < std::min(leafCount, ti * 64 + 64); ++i) {
                int32_t jFirst = tj == ti ? i + 1 : tj * 64;
                for (int32_t j = jFirst; j < std::min(leafCount, tj * 64 + 64); ++j) {
                    bool ij = RowBit(rows, rowBytes, i, j), ji = RowBit(rows, rowBytes, j, i);
                    if (ij != ji) {
                        mark(i, j);
                        mark(j, i);
                    }
                }
            }
        }
    });
    if (stats) {
        stats->portals = count;
        stats->cells = cellCount;
        stats->chainSteps = steps;
        int64_t total = 0;
        for (uint8_t byte : rows) total += __builtin_popcount(byte);
        stats->visibleShare =
            leafCount > 0 ? double(total) / (double(leafCount) * double(leafCount)) : 0;
        // What a viewer in each leaf draws with the rows, against every face:
        // the rows are symmetric, so leaf j is drawn from as many leaves as
        // its own row holds.
        int64_t faces = 0;
        double drawn = 0;
        for (int32_t j = 0; j < leafCount; ++j) {
            const int64_t count = static_cast<int64_t>(leaves[j]->faces.size());
            int64_t seen = 0;
            const uint8_t* row = &rows[static_cast<size_t>(j) * rowBytes];
            for (int32_t b = 0; b < rowBytes; ++b) seen += __builtin_popcount(row[b]);
            faces += count;
            drawn += double(count) * double(seen);
        }
        stats->faceShare =
            faces > 0 && leafCount > 0 ? drawn / (double(faces) * double(leafCount)) : 0;
    }
    return rows;
}
