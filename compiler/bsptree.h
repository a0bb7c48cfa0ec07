// BSP construction of the map compiler: the scoring builder over array face
// sets and the list builder over the parser's face list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "compiler/lightrecord.h"
#include "compiler/mapparser.h"
#include "core/face.h"
#include "core/plane.h"

struct CPortal;

// Faces with the plane of each and an identifier carried along (the face's
// index in the first set built).
struct CFaceSet {
    std::vector<CFace> faces;
    std::vector<CPlane> planes;
    std::vector<int32_t> ids;
    int32_t count = 0;
};

// One tree node; interior nodes and leaves share it. A node is a leaf
// exactly when it has faces.
struct CBuildNode {
    CPlane plane{};            // splitting plane; for a leaf the plane of one of its faces
    std::vector<int32_t> ids;  // leaf only: the ids of its faces
    std::vector<CFace> faces;  // leaf only
    int32_t faceCount = 0;
    uint8_t reached = 0;                   // set by the visibility flood
    uint8_t cellRoot = 0;                  // the top of a structural leaf's subtree
    std::vector<CPortal*> portals;         // not owned
    std::vector<CBuildNode*> receivers;    // leaves lit by this one; not owned
    std::vector<CFaceLightmap> lightmaps;  // one per face
    CBuildNode* parent = nullptr;
    std::unique_ptr<CBuildNode> front;  // positive side; null for none
    std::unique_ptr<CBuildNode> back;   // negative side; null for none

    explicit CBuildNode(CBuildNode* parent = nullptr);
    CBuildNode(const CBuildNode&) = delete;
    CBuildNode& operator=(const CBuildNode&) = delete;
    // Frees the subtrees without recursion, so any depth is safe.
    ~CBuildNode();

    bool HasFaces() const { return !faces.empty(); }
    int32_t PortalCount() const { return static_cast<int32_t>(portals.size()); }
    int32_t ReceiverCount() const { return static_cast<int32_t>(receivers.size()); }
};

bool FillFacePlanes(CFaceSet* set);
bool IsConvexSet(const CFaceSet* set, bool requireNoCandidates);
// The face whose plane splits the set best; faces that skip marks by id
// (when given) are neither tried nor counted.
int32_t PickPlane(const CFaceSet* set, const std::vector<uint8_t>* skip = nullptr);
bool PartitionFaces(const CPlane& plane, const CFaceSet& set, CFaceSet& front, CFaceSet& back,
                    bool countOnly);
void AddFace(const CFace& face, const CPlane& plane, int32_t id, CFaceSet& set, bool countOnly);
void FreeFaceSet(CFaceSet& set);
// Puts every face of the list with at least 3 vertices into a new set, with
// the plane of its planeRef and its position in the set as id.
bool MakeFaceSet(const CFaceList& list, CFaceSet& set);

// The tree of the set's faces. Faces that detail marks by id (brush
// entities, detail and liquids) split only the structural leaves that the
// other faces make: each such leaf is a subtree whose top node has cellRoot
// set, and StructuralCell finds it from any leaf below.
std::unique_ptr<CBuildNode> BuildTree(CFaceSet* set, CBuildNode* parent,
                                      const std::vector<uint8_t>& detail = {});
std::unique_ptr<CBuildNode> BuildTreeFromList(CFaceList* list);
// Descends to back when the point is 0.2 or more behind, else to front, and
// stops where the chosen child is missing.
CBuildNode* FindLeaf(CBuildNode* root, const CVector& point);
void FreeTree(std::unique_ptr<CBuildNode>& slot);
// The top node of the structural leaf that holds the leaf: its nearest
// ancestor (or itself) with cellRoot set, else the leaf itself.
CBuildNode* StructuralCell(CBuildNode* leaf);

using CNodeCallback = std::function<bool(CBuildNode* node, void* argument)>;
void WalkInOrder(CBuildNode* node, const CNodeCallback& callback, void* argument);
void WalkPreOrder(CBuildNode* node, const CNodeCallback& callback, void* argument);
void WalkPostOrder(CBuildNode* node, const CNodeCallback& callback, void* argument);
// One path from node: to front while the callback returns true, else back.
void WalkDescend(CBuildNode* node, const CNodeCallback& callback, void* argument);
// Depth of the deepest node (1 for a lone root, 0 for none).
int32_t TreeDepth(const CBuildNode* root);
