// The visibility flood: marks every leaf reachable through portals from a
// start point, logging each to "c:\vis.txt".
#pragma once

#include "compiler/bsptree.h"
#include "compiler/portals.h"

void SetVisibility(CBuildNode* root, const CVector& start);
void Flood(CBuildNode* node);
// Whether the segment a-b runs through reached leaves only.
bool IsSegmentClear(const CBuildNode* node, const CVector& a, const CVector& b);
// Frees each direct child of node that is an unreached leaf.
void PruneUnreached(CBuildNode* node);
// A new set with the faces of every reached leaf of the subtree, each with
// source.planes[id] and its id. False (and no set) when there are none.
bool CollectReachedFaces(const CBuildNode* node, const CFaceSet& source,
                         std::unique_ptr<CFaceSet>& out);
