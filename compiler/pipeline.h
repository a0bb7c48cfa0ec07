// The compile pipeline: tree, unique planes, portals and visibility, each
// stage timed and reported on a text stream.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "compiler/bsptree.h"
#include "compiler/mapparser.h"
#include "compiler/portals.h"

// Builds with the scoring builder. True when a portal array was produced.
// The portals point at leaves of the tree: without treeOut the tree is freed
// and the portals keep no leaves.
bool CompileFaceSet(CFaceSet* set, const CVector& start, std::vector<CPortal>* portalsOut,
                    int32_t* portalCountOut, std::unique_ptr<CBuildNode>* treeOut,
                    std::ostream& log);
// The same with the list builder and the parser's plane index.
bool CompileFaceList(CFaceList* list, const CVector& start, std::vector<CPortal>* portalsOut,
                     int32_t* portalCountOut, std::unique_ptr<CBuildNode>* treeOut,
                     std::ostream& log);
// The planes without repeats, ordered by d in buckets; out stays empty (and
// countOut 0) for no planes.
void MakeUniquePlaneSet(const CPlane* planes, int32_t n, std::unique_ptr<CPlane[]>& out,
                        int32_t& countOut);
