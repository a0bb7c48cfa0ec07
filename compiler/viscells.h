// Visibility rows between structural cells. Detail brushes and brush
// entities split a structural leaf into a subtree of leaves (see BuildTree);
// sight is followed only between the structural leaves, and every leaf of a
// subtree takes the row of its cell.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/bsptree.h"
#include "compiler/pvs.h"
#include "compiler/seal.h"

// Rows of (leaves.size() + 7) / 8 bytes as ComputeVisibilityRows gives them,
// computed between the cells StructuralCell finds for the leaves: the open
// parts inside a cell are left out, those between two cells join them, and a
// leaf sees every leaf of each cell its own cell sees. Where every cell holds
// one leaf the rows are those of ComputeVisibilityRows. The stats count the
// flow's portals and cells, and the shares are those of the leaves.
std::vector<uint8_t> ComputeCellRows(const std::vector<CBuildNode*>& leaves,
                                     std::vector<COpenPortalPart> parts, bool fast, int threads,
                                     CPvsStats* stats = nullptr,
                                     int32_t targetCells = PVS_TARGET_CELLS,
                                     int rounds = PVS_ROUNDS);

// The number of structural cells the leaves lie in.
int32_t StructuralCellCount(const std::vector<CBuildNode*>& leaves);
