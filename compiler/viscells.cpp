#include "compiler/viscells.h"

#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>

#include "compiler/threadpool.h"

namespace {

// The leaves grouped by their structural cell, in the order of the first
// leaf of each.
struct CCells {
    std::vector<int32_t> cellOf;                // by leaf
    std::vector<std::vector<int32_t>> members;  // leaves by cell
    std::vector<CBuildNode*> roots;             // by cell

    explicit CCells(const std::vector<CBuildNode*>& leaves) : cellOf(leaves.size()) {
        std::unordered_map<const CBuildNode*, int32_t> cellOfRoot;
        for (size_t i = 0; i < leaves.size(); ++i) {
            CBuildNode* root = StructuralCell(leaves[i]);
            auto [it, added] = cellOfRoot.try_emplace(root, static_cast<int32_t>(roots.size()));
            if (added) {
                roots.push_back(root);
                members.emplace_back();
            }
            cellOf[i] = it->second;
            members[it->second].push_back(static_cast<int32_t>(i));
        }
    }
    int32_t Count() const { return static_cast<int32_t>(roots.size()); }
};

// One stand-in leaf per cell that holds the faces of the cell's leaves while
// the rows are computed, and gives them back afterwards, also on an
// exception. It hangs below the cell's parent, so that the flow's grouping of
// subtrees sees it where the cell lies.
class CCellLeaves {
public:
    CCellLeaves(const std::vector<CBuildNode*>& leaves, const CCells& cells)
        : leaves(leaves), cells(cells) {
        for (int32_t c = 0; c < cells.Count(); ++c) {
            auto proxy = std::make_unique<CBuildNode>(cells.roots[c]->parent);
            size_t count = 0;
            for (int32_t i : cells.members[c]) count += leaves[i]->faces.size();
            proxy->faces.reserve(count);
            for (int32_t i : cells.members[c])
                for (CFace& face : leaves[i]->faces) proxy->faces.push_back(std::move(face));
            proxy->faceCount = static_cast<int32_t>(count);
            proxies.push_back(std::move(proxy));
            list.push_back(proxies.back().get());
        }
    }
    ~CCellLeaves() {
        for (int32_t c = 0; c < cells.Count(); ++c) {
            size_t k = 0;
            for (int32_t i : cells.members[c])
                for (CFace& face : leaves[i]->faces) face = std::move(proxies[c]->faces[k++]);
        }
    }
    CCellLeaves(const CCellLeaves&) = delete;
    CCellLeaves& operator=(const CCellLeaves&) = delete;

    const std::vector<CBuildNode*>& List() const { return list; }
    CBuildNode* Proxy(int32_t cell) const { return list[cell]; }

private:
    const std::vector<CBuildNode*>& leaves;
    const CCells& cells;
    std::vector<std::unique_ptr<CBuildNode>> proxies;
    std::vector<CBuildNode*> list;
};

}  // namespace

int32_t StructuralCellCount(const std::vector<CBuildNode*>& leaves) {
    return CCells(leaves).Count();
}

std::vector<uint8_t> ComputeCellRows(const std::vector<CBuildNode*>& leaves,
                                     std::vector<COpenPortalPart> parts, bool fast, int threads,
                                     CPvsStats* stats, int32_t targetCells, int rounds) {
    const CCells cells(leaves);
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    if (cells.Count() == leafCount)
        return ComputeVisibilityRows(leaves, parts, fast, threads, stats, targetCells, rounds);

    std::unordered_map<const CBuildNode*, int32_t> leafIndex;
    for (int32_t i = 0; i < leafCount; ++i) leafIndex[leaves[i]] = i;
    CCellLeaves proxies(leaves, cells);
    // The cell of each end of a portal between two listed leaves, or -1.
    auto cellsOf = [&](const CPortal* portal, int32_t& a, int32_t& b) {
        a = b = -1;
        if (!portal || portal->skip || portal->leafCount != 2) return false;
        auto la = leafIndex.find(portal->leafA), lb = leafIndex.find(portal->leafB);
        if (la == leafIndex.end() || lb == leafIndex.end()) return false;
        a = cells.cellOf[la->second];
        b = cells.cellOf[lb->second];
        return a != b;
    };
    // Each portal between two cells once, joining their stand-ins; only its
    // plane is read.
    std::deque<CPortal> joins;
    std::unordered_map<const CPortal*, CPortal*> joinOf;
    auto join = [&](const CPortal* portal, int32_t a, int32_t b) {
        auto [it, added] = joinOf.try_emplace(portal, nullptr);
        if (added) {
            CPortal& copy = joins.emplace_back();
            copy.plane = portal->plane;
            copy.leafA = proxies.Proxy(a);
            copy.leafB = proxies.Proxy(b);
            copy.leafCount = 2;
            copy.leafA->portals.push_back(&copy);
            copy.leafB->portals.push_back(&copy);
            it->second = &copy;
        }
        return it->second;
    };
    for (CBuildNode* leaf : leaves)
        for (const CPortal* portal : leaf->portals) {
            int32_t a, b;
            if (cellsOf(portal, a, b)) join(portal, a, b);
        }
    // A cell of one leaf keeps the groups of its open pieces; a cell of
    // several is open as a whole.
    std::vector<COpenPortalPart> between;
    for (COpenPortalPart& part : parts) {
        int32_t a, b;
        if (!cellsOf(part.portal, a, b)) continue;
        COpenPortalPart moved{
            join(part.portal, a, b), cells.members[a].size() == 1 ? part.groupA : 0,
            cells.members[b].size() == 1 ? part.groupB : 0, std::move(part.winding)};
        between.push_back(std::move(moved));
    }
    parts = {};

    const int32_t cellCount = cells.Count();
    const std::vector<uint8_t> cellRows =
        ComputeVisibilityRows(proxies.List(), between, fast, threads, stats, targetCells, rounds);
    const int32_t cellBytes = (cellCount + 7) / 8, rowBytes = (leafCount + 7) / 8;
    std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * leafCount, 0);
    ParallelFor(cellCount, threads, [&](int32_t c) {
        std::vector<uint8_t> row(rowBytes, 0);
        const uint8_t* seen = &cellRows[static_cast<size_t>(c) * cellBytes];
        for (int32_t byte = 0; byte < cellBytes; ++byte)
            for (uint32_t bits = seen[byte]; bits; bits &= bits - 1)
                for (int32_t leaf : cells.members[byte * 8 + __builtin_ctz(bits)])
                    row[leaf / 8] |= uint8_t(1u << (leaf % 8));
        for (int32_t leaf : cells.members[c])
            std::copy(row.begin(), row.end(), rows.begin() + static_cast<size_t>(leaf) * rowBytes);
    });
    if (stats) MeasureRows(leaves, rows, *stats);
    return rows;
}
