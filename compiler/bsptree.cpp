/*
 * Turns an array set or a linked list of polygon faces into a binary space partition tree, and
 * searches and walks such trees. For an array, MakeFaceSet fills the set, FillFacePlanes gives
 * each face a plane to offer, and BuildTree splits by the plane PickPlane scores best until a
 * subset is convex with no plane left, or is a single face. The list builder takes the first plane
 * it meets instead. Both keep unfinished halves on an explicit stack, each with the slot in its
 * parent that it fills.
 */
#include "compiler/bsptree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "compiler/facegeom.h"
#include "compiler/treewalk.h"
#include "core/error.h"

namespace {

// Leaves the caller's face empty, so the source must be owned. The three vectors and count grow
// together, because one index means the same face in each.
void MoveFace(CFace& face, const CPlane& plane, int32_t id, CFaceSet& set) {
    set.faces.push_back(std::move(face));
    set.planes.push_back(plane);
    set.ids.push_back(id);
    ++set.count;
}

// Whether face i of the set belongs to a brush that splits no visibility
// cell (detail and brush entities).
bool IsDetailFace(const CFaceSet& set, int32_t i, const std::vector<uint8_t>& detail) {
    // An id below zero or beyond the table counts as structural, so an empty table makes every
    // face structural. Pieces of a split face keep its id.
    const int32_t id = set.ids[i];
    return id >= 0 && static_cast<size_t>(id) < detail.size() && detail[id] != 0;
}

// A face's bounding box as centre and half extents.
struct CFaceBounds {
    CVector centre;
    CVector extent;
};

std::vector<CFaceBounds> BoundsOf(const CFaceSet& set) {
    std::vector<CFaceBounds> bounds(set.count, CFaceBounds{CVector(0, 0, 0), CVector(-1, -1, -1)});
    for (int32_t i = 0; i < set.count; ++i) {
        const CFace& face = set.faces[i];
        if (!face.vertices || face.vertexCount <= 0) continue;
        CVector lo = face.vertices[0].Position(), hi = lo;
        for (int32_t k = 1; k < face.vertexCount; ++k) {
            CVector p = face.vertices[k].Position();
            lo = CVector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = CVector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        bounds[i] = {(lo + hi) * 0.5f, (hi - lo) * 0.5f};
    }
    return bounds;
}

// Counts the faces PartitionFaces would send to each side, without copying
// or splitting anything: one pass over each face's vertex distances gives
// both the on-plane test and the sizes of the two split parts.
void CountPartition(const CPlane& plane, const CFaceSet& set, int32_t& frontCount,
                    int32_t& backCount, const std::vector<CFaceBounds>* bounds = nullptr,
                    const std::vector<uint8_t>* skip = nullptr) {
    // The results are overwritten, not added to. The decisions below have to match
    // DistributeFaces, since PickPlane judges by these numbers a split that is made there.
    frontCount = 0;
    backCount = 0;
    const float eps = COMPILER_EPSILON;
    // Faces whose box lies clearly beyond the band (by a margin far above the
    // rounding of the vertex distances) are whole on one side.
    for (int32_t i = 0; i < set.count; ++i) {
        const CFace& face = set.faces[i];
        int32_t n = face.vertices ? face.vertexCount : 0;
        if (n <= 0 || (skip && IsDetailFace(set, i, *skip))) continue;
        if (bounds) {
            const CFaceBounds& box = (*bounds)[i];
            // The centre's distance, plus or minus reach, brackets every vertex. With normal (0,
            // 0, 1) and d = -64, a box centred at z = 100 with half height 10 spans distances 26
            // to 46: the face is in front and its vertices need no look.
            float centre = Dot(plane.normal, box.centre) + plane.d;
            float reach = std::fabs(plane.normal.x) * box.extent.x +
                          std::fabs(plane.normal.y) * box.extent.y +
                          std::fabs(plane.normal.z) * box.extent.z;
            float magnitude = std::fabs(plane.normal.x * box.centre.x) +
                              std::fabs(plane.normal.y * box.centre.y) +
                              std::fabs(plane.normal.z * box.centre.z) + std::fabs(plane.d) + reach;
            // Grows with the terms summed, as float rounding does: a magnitude of 4000 gives 0.05
            // + 0.04 = 0.09. Boxes nearer to the band get the vertex test.
            float margin = 0.05f + 1e-5f * magnitude;
            if (centre - reach >= eps + margin) {
                frontCount += n > 2;
                continue;
            }
            if (centre + reach <= -eps - margin) {
                backCount += n > 2;
                continue;
            }
        }
        const CLVertex* v = face.vertices.get();
        auto distance = [&plane](const CLVertex& p) {
            return plane.normal.x * p.x + plane.normal.y * p.y + plane.normal.z * p.z + plane.d;
        };
        bool onPlane = true;
        int32_t front = 0, back = 0;
        float first = distance(v[0]);
        float di = first;
        for (int32_t k = 0; k < n; ++k) {
            float dn = k + 1 == n ? first : distance(v[k + 1]);
            if (di < -eps || di > eps) onPlane = false;
            if (di > -eps) ++front;
            if (di < eps) ++back;
            // An edge adds a cut point to both parts only if its ends lie beyond the band on
            // opposite sides; a vertex inside the band was already counted for both. Distances 4,
            // 4, -4 have two such edges, so front = 2 + 2 = 4 and back = 1 + 2 = 3.
            if ((di > eps && dn < -eps) || (di < -eps && dn > eps)) {
                ++front;
                ++back;
            }
            di = dn;
        }
        if (onPlane) {
            if (NearlyEqual(plane.d, set.planes[i].d, eps))
                ++frontCount;
            else
                ++backCount;
            continue;
        }
        // Fewer than 3 vertices make no polygon. Distances 4, 4, 0 give front = 3 and back = 1, so
        // the face counts for the front alone.
        if (front > 2) ++frontCount;
        if (back > 2) ++backCount;
    }
}

// The faces of the set sent to the side of the plane each lies on, split
// where one crosses it; a face on the plane goes to the side it faces. With
// OWNED the set is discarded afterwards and whole faces are moved out of it
// instead of copied: the results are the same.
template <bool OWNED, typename TSet>
bool DistributeFaces(const CPlane& plane, TSet& set, CFaceSet& front, CFaceSet& back) {
    try {
        // A face yields at most one piece per side, so for halves that come in empty the vectors
        // need not grow inside the loop.
        for (CFaceSet* out : {&front, &back}) {
            out->faces.reserve(set.count);
            out->planes.reserve(set.count);
            out->ids.reserve(set.count);
        }
        for (int32_t i = 0; i < set.count; ++i) {
            auto& face = set.faces[i];
            if (IsFaceOnPlane(plane, face)) {
                bool toFront = NearlyEqual(plane.d, set.planes[i].d, COMPILER_EPSILON);
                CFaceSet& side = toFront ? front : back;
                if constexpr (OWNED)
                    MoveFace(face, set.planes[i], set.ids[i], side);
                else
                    AddFace(face, set.planes[i], set.ids[i], side, false);
                continue;
            }
            if constexpr (OWNED) {
                int side = WholeSide(plane, face);
                if (side != 0) {
                    if (face.vertexCount > 2)
                        MoveFace(face, set.planes[i], set.ids[i], side > 0 ? front : back);
                    continue;
                }
            }
            CFace backPart, frontPart;
            SplitFace(plane, face, backPart, frontPart);
            if (frontPart.vertexCount > 2) MoveFace(frontPart, set.planes[i], set.ids[i], front);
            if (backPart.vertexCount > 2) MoveFace(backPart, set.planes[i], set.ids[i], back);
        }
    } catch (const std::bad_alloc&) {
        // The caller gets all the pieces or none, but an owned set may already have lost faces
        // that were moved out.
        FreeFaceSet(front);
        FreeFaceSet(back);
        return false;
    }
    return true;
}

// Whether some structural face of the set still offers its plane.
bool HasStructuralCandidate(const CFaceSet& set, const std::vector<uint8_t>& detail) {
    for (int32_t i = 0; i < set.count; ++i)
        if (set.faces[i].facePlane && !IsDetailFace(set, i, detail)) return true;
    return false;
}

// A node made from one face set, either a leaf or a split whose two halves
// are returned for the caller to build. While structural faces offer planes
// only those split: the node where they run out is the top of a structural
// leaf's subtree (cellRoot), and detail faces split only below it.
std::unique_ptr<CBuildNode> MakeNode(CFaceSet* set, bool owned, CBuildNode* parent, bool structural,
                                     const std::vector<uint8_t>& detail, CFaceSet& front,
                                     CFaceSet& back, bool& split, bool& structuralBelow) {
    split = false;
    auto node = std::make_unique<CBuildNode>(parent);
    // Once false it stays false for the whole subtree, because BuildTree hands it down as
    // structural. So cellRoot is set at most once on a path from the root.
    structuralBelow = structural && HasStructuralCandidate(*set, detail);
    if (structural && !structuralBelow) node->cellRoot = 1;
    // Being convex is not enough for a leaf: two or more faces are split further while one still
    // offers a plane. A set that is not convex and has no plane left makes PickPlane throw.
    if (!IsConvexSet(set, true)) {
        int32_t i = structuralBelow ? PickPlane(set, &detail) : PickPlane(set);
        CFace& chosen = set->faces[i];
        if (!chosen.facePlane) throw CError("Splitting plane does not exist... wtf?!");
        node->plane = *chosen.facePlane;
        // Must be cleared before the faces are handed on, or a half would offer this plane again
        // through the same face and the splitting would not end.
        chosen.facePlane.reset();
        // On lack of memory the halves stay empty and the node has no children.
        if (owned)
            DistributeFaces<true>(node->plane, *set, front, back);
        else
            DistributeFaces<false>(node->plane, *set, front, back);
        split = true;
        return node;
    }
    node->faceCount = set->count;
    node->ids.assign(set->ids.begin(), set->ids.begin() + set->count);
    node->faces.resize(set->count);
    for (int32_t k = 0; k < set->count; ++k) CopyFace(node->faces[k], set->faces[k]);
    // The loop below finds a plane only in a set of one face, which IsConvexSet accepts with its
    // plane unused; in larger leaves no face has one left.
    node->plane = set->planes[0];
    for (int32_t k = 0; k < set->count; ++k) {
        if (set->faces[k].facePlane) {
            node->plane = *set->faces[k].facePlane;
            set->faces[k].facePlane.reset();
            break;
        }
    }
    return node;
}

// A half still to be built. The slot is the front or back member of the parent, and its address
// holds because nodes stay where they are on the heap.
struct CSetWork {
    CFaceSet set;
    CBuildNode* parent;
    std::unique_ptr<CBuildNode>* slot;
    bool structural;  // structural faces still split
};

void FreeList(CFaceListNode* node) {
    while (node) {
        CFaceListNode* next = node->next;
        delete node;
        node = next;
    }
}

// Copies of this struct share one list, so only one may free it: BuildTreeFromList does so with
// the copy it pops, after building from it.
struct CListWork {
    CFaceListNode* faces;  // owned by the work item
    bool isLeaf;
    CBuildNode* parent;
    std::unique_ptr<CBuildNode>* slot;
};

// Pushes a piece at the head of a list, with the source node's carried
// values and, unless it is the splitter's, its plane.
bool PushPiece(CFace& piece, const CFaceListNode& source, const CPlaneNode* splitter,
               CFaceListNode*& head, bool& isLeaf) {
    CFaceListNode* node = new (std::nothrow) CFaceListNode;
    if (!node) return false;
    node->face = std::move(piece);
    node->mappingRef = source.mappingRef;
    node->nameRef = source.nameRef;
    // Dropping the splitter's plane leaves fewer planes to each half, so the building ends. A
    // piece that carries another plane makes its side an interior node.
    if (source.planeRef && source.planeRef != splitter) {
        node->planeRef = source.planeRef;
        isLeaf = false;
    }
    node->next = head;
    head = node;
    return true;
}

}  // namespace

CBuildNode::CBuildNode(CBuildNode* parent) : parent(parent) {}

CBuildNode::~CBuildNode() {
    // Each node is stripped of its children before it is destroyed, so its own destructor finds
    // nothing to free and the calls do not nest with the depth of the tree.
    std::vector<std::unique_ptr<CBuildNode>> pending;
    if (front) pending.push_back(std::move(front));
    if (back) pending.push_back(std::move(back));
    while (!pending.empty()) {
        std::unique_ptr<CBuildNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->front) pending.push_back(std::move(node->front));
        if (node->back) pending.push_back(std::move(node->back));
    }
}

// Makes every face a splitting candidate with its own copy of its plane. Run it before BuildTree:
// without planes to offer, a set that is not convex makes PickPlane throw.
bool FillFacePlanes(CFaceSet* set) {
    if (!set) return false;
    for (int32_t i = 0; i < set->count; ++i) {
        CPlane* plane = new (std::nothrow) CPlane(set->planes[i]);
        if (!plane) throw CError("FillFacePlanes: Not enough memoery.");
        set->faces[i].facePlane.reset(plane);
    }
    return true;
}

// True when no vertex lies more than the epsilon behind a plane of the set. Null, empty and
// one-face sets pass before the candidates are looked at. With requireNoCandidates a convex set is
// refused while a face offers a plane, so that its walls become splitting planes too.
bool IsConvexSet(const CFaceSet* set, bool requireNoCandidates) {
    if (!set || set->faces.empty() || set->planes.empty() || set->count < 2) return true;
    if (requireNoCandidates) {
        for (int32_t k = 0; k < set->count; ++k)
            if (set->faces[k].facePlane) return false;
    }
    for (int32_t j = 0; j < set->count; ++j) {
        const CPlane& plane = set->planes[j];
        for (int32_t k = 0; k < set->count; ++k) {
            const CFace& face = set->faces[k];
            for (int32_t v = 0; face.vertices && v < face.vertexCount; ++v)
                if (plane.Distance(face.vertices[v].Position()) < -COMPILER_EPSILON) return false;
        }
    }
    return true;
}

// Scores the first planes on offer in set order, so the order of the faces affects the tree.
// Throws for a null set, or when no face outside skip offers a plane.
int32_t PickPlane(const CFaceSet* set, const std::vector<uint8_t>* skip) {
    if (!set) throw CError("PickPlane(): Null plane set partitioning faces.");
    // Skipped faces count for nothing: the split of the others is as if they
    // were not there.
    int32_t counted = set->count;
    if (skip)
        for (int32_t i = 0; i < set->count; ++i) counted -= IsDetailFace(*set, i, *skip);
    // One trial per 16 faces, between 1 and 32: 10 faces give 1, 100 give 6, 1000 give 62, cut to
    // 32. This bounds the passes over a large set.
    int32_t candidates = counted / 16;
    if (candidates > 32) candidates = 32;
    if (candidates < 1) candidates = 1;
    int32_t best = -1;
    int64_t bestScore = 0;
    int32_t tried = 0;
    const std::vector<CFaceBounds> bounds = BoundsOf(*set);
    std::vector<CPlane> triedPlanes;
    for (int32_t i = 0; i < set->count && tried < candidates; ++i) {
        const CFace& face = set->faces[i];
        if (!face.facePlane || (skip && IsDetailFace(*set, i, *skip))) continue;
        ++tried;
        // A plane equal to one tried before scores the same and loses the
        // tie: it uses up its place in the quota without a trial. Coplanar
        // faces repeat their plane often (a floor shared by many brushes).
        bool repeated = false;
        for (const CPlane& plane : triedPlanes)
            repeated = repeated || std::memcmp(&plane, face.facePlane.get(), sizeof(CPlane)) == 0;
        if (repeated) continue;
        triedPlanes.push_back(*face.facePlane);
        int32_t frontCount, backCount;
        CountPartition(*face.facePlane, *set, frontCount, backCount, &bounds, skip);
        // Imbalance plus the faces added by cutting; lower is better. Of 10 faces, 5 in front, 4
        // behind and 1 cut count as 6 and 5, which scores 1 + 1 = 2. All 10 on one side score 10.
        int64_t score = std::llabs(int64_t(frontCount) - backCount) +
                        (int64_t(frontCount) + backCount - counted);
        // Strictly less, so the earlier face wins a tie; skipping repeated planes relies on this.
        if (best < 0 || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    if (best < 0) throw CError("PickPlane(): Could not find a splitting plane.");
    return best;
}

// With countOnly the vectors stay as they are, so count can exceed their size and must not be used
// to index them.
void AddFace(const CFace& face, const CPlane& plane, int32_t id, CFaceSet& set, bool countOnly) {
    if (!countOnly) {
        CFace copy;
        CopyFace(copy, face);
        set.faces.push_back(std::move(copy));
        set.planes.push_back(plane);
        set.ids.push_back(id);
    }
    ++set.count;
}

bool PartitionFaces(const CPlane& plane, const CFaceSet& set, CFaceSet& front, CFaceSet& back,
                    bool countOnly) {
    // Adds to the counts already in front and back; start them at zero for a fresh result.
    if (countOnly) {
        int32_t frontCount, backCount;
        CountPartition(plane, set, frontCount, backCount);
        front.count += frontCount;
        back.count += backCount;
        return true;
    }
    return DistributeFaces<false>(plane, set, front, back);
}

void FreeFaceSet(CFaceSet& set) {
    // Swapping with empty vectors releases their storage.
    std::vector<CFace>().swap(set.faces);
    std::vector<CPlane>().swap(set.planes);
    std::vector<int32_t>().swap(set.ids);
    set.count = 0;
}

// Faces skipped for want of vertices use up no id: if the second of three is skipped, the third
// gets id 1. A detail table must therefore follow the set, not the list.
bool MakeFaceSet(const CFaceList& list, CFaceSet& set) {
    FreeFaceSet(set);
    for (const CFaceListNode* node = list.faceList; node; node = node->next) {
        const CFace& face = node->face;
        if (face.vertexCount < 3 || !face.vertices) continue;
        CPlane plane = node->planeRef
                           ? node->planeRef->plane
                           : CPlane(face.vertices[0].Position(), face.vertices[1].Position(),
                                    face.vertices[2].Position());
        AddFace(face, plane, set.count, set, false);
    }
    return set.count > 0;
}

std::unique_ptr<CBuildNode> BuildTree(CFaceSet* set, CBuildNode* parent,
                                      const std::vector<uint8_t>& detail) {
    if (!set || set->count < 1) return nullptr;
    // Depth-first with an explicit stack: trees of large maps are deeper than
    // the call stack allows.
    std::unique_ptr<CBuildNode> root;
    std::vector<CSetWork> stack;
    auto build = [&stack, &detail](CFaceSet* from, bool owned, CBuildNode* up,
                                   std::unique_ptr<CBuildNode>* slot, bool structural) {
        CSetWork front{CFaceSet(), nullptr, nullptr, false};
        CSetWork back{CFaceSet(), nullptr, nullptr, false};
        bool split = false, structuralBelow = false;
        *slot = MakeNode(from, owned, up, structural, detail, front.set, back.set, split,
                         structuralBelow);
        if (!split) return;
        CBuildNode* node = slot->get();
        front.parent = back.parent = node;
        front.slot = &node->front;
        back.slot = &node->back;
        front.structural = back.structural = structuralBelow;
        // An empty half is not queued, so that child stays null; FindLeaf stops at such a gap.
        if (front.set.count > 0) stack.push_back(std::move(front));
        if (back.set.count > 0) stack.push_back(std::move(back));
    };
    // The caller's set keeps its faces, though the one whose plane is chosen loses its facePlane.
    // Deeper sets belong to their work items and are moved from.
    build(set, false, parent, &root, true);
    while (!stack.empty()) {
        // Moved out first, because build pushes onto the same stack, and a reallocation would
        // leave a reference into it dangling.
        CSetWork work = std::move(stack.back());
        stack.pop_back();
        build(&work.set, true, work.parent, work.slot, work.structural);
    }
    return root;
}

std::unique_ptr<CBuildNode> BuildTreeFromList(CFaceList* list) {
    if (!list || !list->faceList) return nullptr;
    std::unique_ptr<CBuildNode> root;
    std::vector<CListWork> stack;
    // The caller's list is read, never consumed; the halves made below are
    // owned by their work items.
    auto build = [&stack](CFaceListNode* faces, bool isLeaf, CBuildNode* up,
                          std::unique_ptr<CBuildNode>* slot) {
        if (!faces) return;
        *slot = std::make_unique<CBuildNode>(up);
        CBuildNode* node = slot->get();
        if (isLeaf) {
            int32_t count = 0;
            for (CFaceListNode* f = faces; f; f = f->next) ++count;
            node->faces.resize(count);
            node->ids.assign(count, 0);
            node->faceCount = count;
            int32_t k = 0;
            for (CFaceListNode* f = faces; f; f = f->next) CopyFace(node->faces[k++], f->face);
            if (count > 0 && node->faces[0].vertexCount >= 3) {
                const CFace& first = node->faces[0];
                node->plane = CPlane(first.vertices[0].Position(), first.vertices[1].Position(),
                                     first.vertices[2].Position());
            }
            return;
        }
        // No scoring here: the first planeRef found splits. A half that is no leaf has one, so the
        // return below can only concern the caller's own list.
        const CPlaneNode* splitter = nullptr;
        for (CFaceListNode* f = faces; f && !splitter; f = f->next) splitter = f->planeRef;
        if (!splitter) return;
        node->plane = splitter->plane;
        CListWork front{nullptr, true, node, &node->front};
        CListWork back{nullptr, true, node, &node->back};
        for (CFaceListNode* f = faces; f; f = f->next) {
            const CFace& face = f->face;
            if (IsFaceOnPlane(splitter->plane, face)) {
                bool toFront = false;
                if (face.vertexCount >= 3) {
                    CPlane own(face.vertices[0].Position(), face.vertices[1].Position(),
                               face.vertices[2].Position());
                    toFront = NearlyEqual(splitter->plane.d, own.d, COMPILER_EPSILON);
                }
                CFace copy;
                CopyFace(copy, face);
                CListWork& side = toFront ? front : back;
                PushPiece(copy, *f, splitter, side.faces, side.isLeaf);
                continue;
            }
            CFace backPart, frontPart;
            SplitFace(splitter->plane, face, backPart, frontPart);
            if (frontPart.vertexCount > 2)
                PushPiece(frontPart, *f, splitter, front.faces, front.isLeaf);
            if (backPart.vertexCount > 2)
                PushPiece(backPart, *f, splitter, back.faces, back.isLeaf);
        }
        // The front is built first here, the back in BuildTree. The halves are independent, so the
        // order does not change the tree.
        if (back.faces) stack.push_back(back);
        if (front.faces) stack.push_back(front);
    };
    build(list->faceList, list->isLeaf != 0, nullptr, &root);
    while (!stack.empty()) {
        CListWork work = stack.back();
        stack.pop_back();
        build(work.faces, work.isLeaf, work.parent, work.slot);
        FreeList(work.faces);
    }
    return root;
}

// A point inside the epsilon band goes to the front. The result can be an interior node whose
// chosen child is missing; HasFaces tells it from a leaf.
CBuildNode* FindLeaf(CBuildNode* root, const CVector& point) {
    CBuildNode* node = root;
    while (node) {
        CBuildNode* child =
            node->plane.Distance(point) <= -COMPILER_EPSILON ? node->back.get() : node->front.get();
        if (!child) return node;
        node = child;
    }
    return nullptr;
}

void FreeTree(std::unique_ptr<CBuildNode>& slot) {
    slot.reset();
}

// The walks keep their own stacks: trees can be deeper than the call stack.
void WalkInOrder(CBuildNode* node, const CNodeCallback& callback, void* argument) {
    // Visits the back subtree, the node, then the front subtree. front is read after the callback,
    // which therefore must not free the node; its result is ignored.
    std::vector<CBuildNode*> stack;
    while (node || !stack.empty()) {
        while (node) {
            stack.push_back(node);
            node = node->back.get();
        }
        node = stack.back();
        stack.pop_back();
        callback(node, argument);
        node = node->front.get();
    }
}

void WalkPreOrder(CBuildNode* node, const CNodeCallback& callback, void* argument) {
    WalkTree(node, CFirstChild::Back, [&](CBuildNode* current) {
        callback(current, argument);
        return true;
    });
}

void WalkPostOrder(CBuildNode* node, const CNodeCallback& callback, void* argument) {
    WalkTreePostOrder(node, CFirstChild::Back,
                      [&](CBuildNode* current) { callback(current, argument); });
}

// The callback also runs for the node whose chosen side is missing, so the last node it sees is
// where the path ends.
void WalkDescend(CBuildNode* node, const CNodeCallback& callback, void* argument) {
    while (node) node = callback(node, argument) ? node->front.get() : node->back.get();
}

int32_t TreeDepth(const CBuildNode* root) {
    int32_t deepest = 0;
    std::vector<std::pair<const CBuildNode*, int32_t>> stack;
    if (root) stack.push_back({root, 1});
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > deepest) deepest = depth;
        if (node->front) stack.push_back({node->front.get(), depth + 1});
        if (node->back) stack.push_back({node->back.get(), depth + 1});
    }
    return deepest;
}

CBuildNode* StructuralCell(CBuildNode* leaf) {
    for (CBuildNode* node = leaf; node; node = node->parent)
        if (node->cellRoot) return node;
    // Reached, for one, when a structural face was alone in its set: MakeNode made it a leaf with
    // its plane still on offer, so neither it nor a node above it got cellRoot. Such a leaf is its
    // own cell.
    return leaf;
}
