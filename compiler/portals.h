// Portals: convex polygons on the map's planes that join two leaves through
// open space, found by cutting a large square on every plane by the tree.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/bsptree.h"
#include "core/face.h"
#include "core/plane.h"

struct CPortal {
    CPlane plane{};  // in the orientation the portal was generated with
    CFace polygon;   // vertices translucent white
    CBuildNode* leafA = nullptr;
    CBuildNode* leafB = nullptr;
    int32_t leafCount = 0;  // 0, 1 or 2
    uint8_t skip = 0;       // duplicate for a leaf, or covered by a face

    // Vertex colours to translucent white; no leaves, skip clear.
    void Reset();
};

// A stack of face copies.
class CFaceStack {
public:
    bool Push(const CFace& face);
    // Copies the top face into face and drops it; false when empty.
    bool Pop(CFace& face);
    bool IsEmpty() const { return faces.empty(); }

private:
    std::vector<CFace> faces;
};

// The faces that never close a portal, by the face ids the tree's leaves
// keep (1 = passable): the faces of liquid brushes, whose surfaces sight and
// the flood go through. Ids beyond the list are solid.
using CPassableFaces = std::vector<uint8_t>;
// Whether face k of the leaf is passable.
bool IsPassableFace(const CBuildNode& leaf, size_t k, const CPassableFaces& passable);

// The portals of the tree cut along the planes, linked into their leaves.
// The planes are shared out over threads; the result does not depend on
// their number.
int32_t CreatePortals(CPlane* planes, int32_t planeCount, CBuildNode* root,
                      std::vector<CPortal>& out, int threads = 1);
// CreatePortals without the linking: for each plane, the opposite
// orientation and then the plane as given, a portal for each pair of the
// leaves that PushPortal's walk reaches from a piece of MakePlanePortals
// (most pieces reach two); each plane's portals in front of the earlier
// planes'. Passable faces cover no portal. With keepSide, a
// piece that went to one side of its own plane at a node keeps to that side
// at the plane's later nodes, so that a leaf of no thickness behind such a
// node does not take the place of the leaf across the plane.
int32_t BuildPortals(CPlane* planes, int32_t planeCount, CBuildNode* root,
                     std::vector<CPortal>& out, int threads = 1,
                     const CPassableFaces& passable = {}, bool keepSide = false);
// The pieces of one plane's square after cutting by the tree.
int32_t MakePlanePortals(CPlane& plane, CBuildNode* root, std::vector<CPortal>& out);
// Cuts the faces by the subtree; the array becomes the front pieces followed
// by the back pieces. Returns their number.
int32_t CutByTree(std::vector<CFace>& faces, int32_t count, CBuildNode* node);
void PushPortal(CBuildNode* node, CPortal& portal);
bool FaceCoversPortal(const CPortal& portal, const CFace& face);
void LinkPortals(std::vector<CPortal>& portals, int32_t count);
void FreePortals(std::vector<CPortal>& portals, int32_t count);
void ClipPortalsToLeaves(std::vector<CPortal>& portals, int32_t count);
// Mean of all vertex positions of the leaf's faces; (0, 0, 0) when there
// are none.
CVector LeafCentre(const CBuildNode* leaf);
// One plane's square cut by a list of planes.
int32_t MakePortals2(CPlane& plane, const CPlane* planes, int32_t planeCount,
                     std::vector<CPortal>& out);
