// Sealing: closes the portals that the faces lying on their plane cover
// together (a wall made of several brush faces that meet or overlap), then
// floods again from the start through the portals that stay open.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "compiler/brush.h"
#include "compiler/bsptree.h"
#include "compiler/portals.h"
#include "core/face.h"
#include "core/plane.h"
#include "core/vector.h"

// Openings narrower than this count as covered (the compiler's 0.2).
constexpr float SEAL_TOLERANCE = 0.2f;

struct CSealStats {
    int32_t examined = 0;      // open portals with a face on their plane in one of their leaves
    int32_t closed = 0;        // of those, closed by the faces together
    int32_t byNeighbours = 0;  // of those, only with faces of the neighbouring leaves
    int32_t narrow = 0;        // closed without a face: no opening as wide as the tolerance
    int32_t slivers = 0;       // leaves too thin to pass, their portals closed
    int32_t hidden = 0;        // leaves whose faces all look into brushes
    int32_t reached = 0;       // nodes reached by the flood after sealing
};

// Whether the faces lying on the polygon's plane (either way round) leave no
// opening in it wider than tolerance: no disc of that diameter fits in the
// polygon without touching a face. Faces off the plane are ignored; a
// polygon narrower than the tolerance is covered without any face.
bool FacesCoverPolygon(const CFace& polygon, const CPlane& plane,
                       const std::vector<const CFace*>& faces, float tolerance = SEAL_TOLERANCE);

// Sets skip on every open two-leaf portal that the faces of its two leaves
// cover together, or that is itself narrower than the tolerance (a crack
// where brushes meet). Passable faces (of liquids) cover nothing. Returns
// the number closed.
int32_t SealPortals(std::vector<CPortal>& portals, int32_t count, int threads,
                    CSealStats* stats = nullptr, const CPassableFaces& passable = {});

// Closes every open portal of the leaves whose faces all look into a brush:
// where brushes overlap, the faces of one inside another make leaves of
// solid space. Returns the number of such leaves.
int32_t CloseHiddenLeaves(const std::vector<CBuildNode*>& leaves,
                          const std::vector<CConvexBrush>& brushes, int threads);

// Whether every corner of the leaf's portals and faces lies within tolerance
// of one of their planes: a sliver of space too thin to pass, in which the
// tree's cuts can lose the pieces of the faces that cross it.
bool IsSliverLeaf(const CBuildNode* leaf, float tolerance = SEAL_TOLERANCE);

// Closes every open portal of the sliver leaves among leaves. Returns the
// number of such leaves.
int32_t CloseSliverLeaves(const std::vector<CBuildNode*>& leaves, int threads);

// A leaf made from a single face is not split by that face's plane, so the
// face lies inside the leaf's region instead of on its edge and a flood
// passes around it. Each such leaf gets a parent on the face's plane with the
// leaf in front and solid space (no child) behind, as every other face of the
// tree has. A passable face (a liquid's surface) bounds nothing: space lies
// on both its sides. Returns the number of leaves bounded.
int32_t BoundSingleFaceLeaves(std::unique_ptr<CBuildNode>& root,
                              const CPassableFaces& passable = {});

// For each node a flood reached, the portal it came in by (null for a seed's).
using CFloodPaths = std::unordered_map<const CBuildNode*, const CPortal*>;

// Where sight can pass a portal: its part inside an open piece of each of
// its two leaves (all of it between leaves that were not carved). Groups
// number the joined pieces of a leaf, as the flood found them.
struct COpenPortalPart {
    const CPortal* portal = nullptr;
    int32_t groupA = 0;  // in portal->leafA
    int32_t groupB = 0;  // in portal->leafB
    std::vector<CVector> winding;
};

// Clears every node's reached flag, then marks the node that holds each seed
// (as FindLeaf finds it) and every node reachable from it through portals
// whose skip flag is clear. The tree's cuts can leave a leaf that passes
// through solid space, so each leaf is first carved by the brushes (on up to
// threads threads) into open convex pieces, joined where they touch over an
// opening: the flood enters the pieces of the next leaf that the portal's
// open part reaches and leaves only through their portals. A seed inside a
// brush floods nothing. Returns the number of leaves marked (those with a
// piece reached); via, when given, receives the way in to each, and open the
// open parts of every portal between two groups the flood reached, in the
// order of the leaves and their portals.
int32_t FloodOpenPortals(CBuildNode* root, const std::vector<CVector>& seeds,
                         const std::vector<CConvexBrush>& brushes = {}, CFloodPaths* via = nullptr,
                         int threads = 1, std::vector<COpenPortalPart>* open = nullptr);
