// Visibility rows from the portals: which leaves a leaf can see. The full
// pass follows lines of sight through chains of portals, narrowing each
// chain by the planes that separate its first and last portal, and keeps as
// candidates only the cells whose bounds reach the space those planes leave;
// the fast pass only asks whether each portal lies at least partly beyond the
// previous one.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/bsptree.h"
#include "compiler/portals.h"
#include "compiler/seal.h"

// Leaves are grouped into about this many cells for the portal flow. Cells of
// several leaves let lines of sight through their whole region, so maps of up
// to this many leaves keep one leaf a cell.
constexpr int32_t PVS_TARGET_CELLS = 16384;
// Rounds of the full pass: each starts from the results of the one before
// and tightens them. All but the last go portal by portal, the portals with
// the fewest candidates first, each bounded by the results of those before
// it; the last goes cell by cell, the portals of a cell sharing what they
// have found.
constexpr int PVS_ROUNDS = 2;
constexpr int PVS_MAX_ROUNDS = 16;

struct CPvsStats {
    int32_t portals = 0;      // one-way portals used
    int32_t cells = 0;        // groups of leaves the flow runs between
    double visibleShare = 0;  // mean share of the leaves a leaf sees
    double faceShare = 0;     // mean share of the faces in the leaves a leaf sees
    int64_t chainSteps = 0;   // portals entered by the full pass
};

// The mean share of the leaves, and of their faces, that a leaf's row holds.
void MeasureRows(const std::vector<CBuildNode*>& leaves, const std::vector<uint8_t>& rows,
                 CPvsStats& stats);

// Rows of (leaves.size() + 7) / 8 bytes, one per leaf in the order given;
// bit j of row i is set when leaf j is visible from leaf i. Every leaf sees
// itself and its neighbours. Portals whose leaves are not in the list, or
// that are skipped, are not followed. Leaves are grouped into about
// targetCells cells (one leaf each in smaller maps) for the portal flow.
std::vector<uint8_t> ComputeVisibilityRows(const std::vector<CBuildNode*>& leaves,
                                           const std::vector<CPortal>& portals, bool fast,
                                           int threads, CPvsStats* stats = nullptr,
                                           int32_t targetCells = PVS_TARGET_CELLS,
                                           int rounds = PVS_ROUNDS);
// The same through the open parts of the portals only (as the carved flood
// finds them): in cells of one leaf, each group of a leaf's open pieces is a
// cell of its own, and a leaf sees what any of its groups sees.
std::vector<uint8_t> ComputeVisibilityRows(const std::vector<CBuildNode*>& leaves,
                                           const std::vector<COpenPortalPart>& parts, bool fast,
                                           int threads, CPvsStats* stats = nullptr,
                                           int32_t targetCells = PVS_TARGET_CELLS,
                                           int rounds = PVS_ROUNDS);

// The planes that separate two flat convex windings, each through an edge
// of one and a corner of the other, with source behind: every line from
// source through pass runs on in front of each of them (within the 0.1 band
// of the windings' corners).
std::vector<CPlane> SeparatingPlanes(const std::vector<CVector>& source,
                                     const std::vector<CVector>& pass);

inline bool RowBit(const std::vector<uint8_t>& rows, int32_t rowBytes, int32_t from, int32_t to) {
    return (rows[static_cast<size_t>(from) * rowBytes + to / 8] >> (to % 8)) & 1;
}
