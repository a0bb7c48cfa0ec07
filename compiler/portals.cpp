#include "compiler/portals.h"

#include <utility>

#include "compiler/facegeom.h"
#include "core/colour.h"
#include "framework/error.h"

namespace {

bool Records(const CPortal& portal, const CBuildNode* leaf) {
    return (portal.leafCount > 0 && portal.leafA == leaf) ||
           (portal.leafCount > 1 && portal.leafB == leaf);
}

void PushToLeaf(CBuildNode* leaf, CPortal& portal) {
    if (Records(portal, leaf)) return;
    for (const CFace& face : leaf->faces) {
        if (FaceCoversPortal(portal, face)) {
            portal.skip = 1;
            return;
        }
    }
    if (portal.leafCount == 0) {
        portal.leafA = leaf;
        portal.leafCount = 1;
    } else if (portal.leafCount == 1) {
        portal.leafB = leaf;
        portal.leafCount = 2;
    }
}

}  // namespace

void CPortal::Reset() {
    const uint32_t colour = MakeColour(1.0f, 1.0f, 1.0f, 0.15f);
    for (int32_t i = 0; polygon.vertices && i < polygon.vertexCount; ++i)
        polygon.vertices[i].diffuse = colour;
    leafA = nullptr;
    leafB = nullptr;
    leafCount = 0;
    skip = 0;
}

bool CFaceStack::Push(const CFace& face) {
    CFace copy;
    if (!CopyFace(copy, face)) return false;
    faces.push_back(std::move(copy));
    return true;
}

bool CFaceStack::Pop(CFace& face) {
    if (faces.empty()) return false;
    CopyFace(face, faces.back());
    faces.pop_back();
    return true;
}

namespace {

// The pieces of faces on the node's plane or split by it, moved to fronts
// and backs. A face wholly outside the band on one side would come out of
// the split unchanged on that side and empty on the other: it is moved.
void SplitAll(const CPlane& plane, std::vector<CFace>& faces, std::vector<CFace>& fronts,
              std::vector<CFace>& backs) {
    fronts.reserve(faces.size());
    backs.reserve(faces.size());
    for (CFace& face : faces) {
        int side = WholeSide(plane, face);
        if (side != 0) {
            if (face.vertexCount > 2) (side > 0 ? fronts : backs).push_back(std::move(face));
            ClearFace(face);
            continue;
        }
        CFace backPart, frontPart;
        SplitFace(plane, face, backPart, frontPart);
        if (frontPart.vertexCount > 2) fronts.push_back(std::move(frontPart));
        if (backPart.vertexCount > 2) backs.push_back(std::move(backPart));
        ClearFace(face);
    }
    faces.clear();
}

}  // namespace

int32_t CutByTree(std::vector<CFace>& faces, int32_t count, CBuildNode* node) {
    if (count < static_cast<int32_t>(faces.size())) faces.resize(count > 0 ? count : 0);
    // The recursion (on the plane: back subtree, then front subtree on its
    // result; otherwise front pieces through the front subtree followed by
    // back pieces through the back subtree) with an explicit stack, as trees
    // can be thousands of nodes deep.
    enum EStep { START, ON_AFTER_BACK, ON_AFTER_FRONT, SPLIT_AFTER_FRONT, SPLIT_AFTER_BACK };
    struct CFrame {
        CFrame(CBuildNode* node, std::vector<CFace>&& faces)
            : node(node), faces(std::move(faces)) {}
        CBuildNode* node;
        std::vector<CFace> faces;
        EStep step = START;
        std::vector<CFace> backs;
        std::vector<CFace> frontResult;
    };
    std::vector<CFrame> stack;
    std::vector<CFace> result;
    stack.emplace_back(node, std::move(faces));
    while (!stack.empty()) {
        size_t top = stack.size() - 1;
        CFrame& frame = stack[top];
        CBuildNode* current = frame.node;
        switch (frame.step) {
            case START:
                if (!current || frame.faces.empty()) {
                    result = std::move(frame.faces);
                    stack.pop_back();
                } else if (IsFaceOnPlane(current->plane, frame.faces[0])) {
                    frame.step = ON_AFTER_BACK;
                    std::vector<CFace> input = std::move(frame.faces);
                    stack.emplace_back(current->back.get(), std::move(input));
                } else {
                    std::vector<CFace> fronts;
                    SplitAll(current->plane, frame.faces, fronts, frame.backs);
                    frame.step = SPLIT_AFTER_FRONT;
                    stack.emplace_back(current->front.get(), std::move(fronts));
                }
                break;
            case ON_AFTER_BACK:
                frame.step = ON_AFTER_FRONT;
                stack.emplace_back(current->front.get(), std::move(result));
                break;
            case ON_AFTER_FRONT:
                stack.pop_back();  // the result is the front subtree's
                break;
            case SPLIT_AFTER_FRONT: {
                frame.frontResult = std::move(result);
                frame.step = SPLIT_AFTER_BACK;
                std::vector<CFace> backs = std::move(frame.backs);
                stack.emplace_back(current->back.get(), std::move(backs));
                break;
            }
            case SPLIT_AFTER_BACK: {
                std::vector<CFace> joined = std::move(frame.frontResult);
                joined.reserve(joined.size() + result.size());
                for (CFace& face : result) joined.push_back(std::move(face));
                result = std::move(joined);
                stack.pop_back();
                break;
            }
        }
    }
    faces = std::move(result);
    return static_cast<int32_t>(faces.size());
}

int32_t MakePlanePortals(CPlane& plane, CBuildNode* root, std::vector<CPortal>& out) {
    std::vector<CFace> pieces(1);
    if (!MakeBaseWinding(COMPILER_BASE_SIZE, plane, pieces[0])) return 0;
    int32_t count = CutByTree(pieces, 1, root);
    out.clear();
    out.resize(count);
    for (int32_t i = 0; i < count; ++i) {
        out[i].polygon = std::move(pieces[i]);
        out[i].Reset();
        out[i].plane = plane;
    }
    return count;
}

void PushPortal(CBuildNode* node, CPortal& portal) {
    // Depth-first, back before front, with an explicit stack.
    std::vector<CBuildNode*> stack;
    if (node) stack.push_back(node);
    while (!stack.empty()) {
        CBuildNode* current = stack.back();
        stack.pop_back();
        if (current->HasFaces()) {
            PushToLeaf(current, portal);
            continue;
        }
        switch (ClassifyFace(portal.polygon, current->plane)) {
            case FACE_BACK:
                if (current->back) stack.push_back(current->back.get());
                break;
            case FACE_ON:
                if (current->front) stack.push_back(current->front.get());
                if (current->back) stack.push_back(current->back.get());
                break;
            case FACE_FRONT:
                if (current->front) stack.push_back(current->front.get());
                break;
            default:  // spanning: goes no further this way
                break;
        }
    }
}

bool FaceCoversPortal(const CPortal& portal, const CFace& face) {
    if (face.vertexCount < 3 || !face.vertices) return false;
    CVector p0 = face.vertices[0].Position();
    CVector p1 = face.vertices[1].Position();
    CVector p2 = face.vertices[2].Position();
    if (p0 == p1 || p1 == p2 || p0 == p2) return false;
    CPlane facePlane(p0, p1, p2);
    if (!IsFaceOnPlane(facePlane, portal.polygon)) return false;
    for (int32_t i = 0; i < face.vertexCount; ++i) {
        CVector a = face.vertices[i].Position();
        CVector b = face.vertices[(i + 1) % face.vertexCount].Position();
        CPlane edge(a, a - facePlane.normal, b);
        for (int32_t k = 0; k < portal.polygon.vertexCount; ++k)
            if (edge.Distance(portal.polygon.vertices[k].Position()) > COMPILER_EPSILON)
                return false;
    }
    return true;
}

void LinkPortals(std::vector<CPortal>& portals, int32_t count) {
    for (int32_t p = 0; p < count; ++p) {
        CPortal& portal = portals[p];
        for (int slot = 0; slot < 2; ++slot) {
            if (portal.leafCount <= slot) break;
            CBuildNode* leaf = slot == 0 ? portal.leafA : portal.leafB;
            CBuildNode* other = slot == 0 ? portal.leafB : portal.leafA;
            if (!leaf) continue;
            portal.skip = 1;
            bool duplicate = false;
            for (const CPortal* q : leaf->portals) {
                if (!q) continue;
                if (q->plane.normal == portal.plane.normal &&
                    NearlyEqual(q->plane.d, portal.plane.d, COMPILER_EPSILON) &&
                    ((q->leafA == leaf && q->leafB == other) || q->leafA == other)) {
                    duplicate = true;
                    break;
                }
            }
            if (duplicate) continue;
            portal.skip = 0;
            leaf->portals.push_back(&portal);
        }
    }
}

int32_t BuildPortals(CPlane* planes, int32_t planeCount, CBuildNode* root,
                     std::vector<CPortal>& out) {
    std::vector<std::vector<CPortal>> steps;
    for (int32_t k = 0; planes && k < 2 * planeCount; ++k) {
        CPlane plane = k % 2 == 0 ? -planes[k / 2] : planes[k / 2];
        std::vector<CPortal> pieces;
        int32_t count = MakePlanePortals(plane, root, pieces);
        std::vector<CPortal> kept;
        for (int32_t i = 0; i < count; ++i) {
            PushPortal(root, pieces[i]);
            if (pieces[i].leafCount == 2) kept.push_back(std::move(pieces[i]));
        }
        steps.push_back(std::move(kept));
    }
    // Each step's portals go in front of the earlier ones.
    size_t total = 0;
    for (const auto& step : steps) total += step.size();
    out.clear();
    out.reserve(total);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        for (CPortal& portal : *step) out.push_back(std::move(portal));
    return static_cast<int32_t>(out.size());
}

int32_t CreatePortals(CPlane* planes, int32_t planeCount, CBuildNode* root,
                      std::vector<CPortal>& out) {
    int32_t count = BuildPortals(planes, planeCount, root, out);
    LinkPortals(out, count);
    return count;
}

void FreePortals(std::vector<CPortal>& portals, int32_t count) {
    for (int32_t p = 0; p < count && p < static_cast<int32_t>(portals.size()); ++p) {
        CPortal& portal = portals[p];
        ClearFace(portal.polygon);
        for (CBuildNode* leaf : {portal.leafA, portal.leafB}) {
            if (!leaf) continue;
            for (CPortal*& entry : leaf->portals)
                if (entry == &portal) entry = nullptr;
        }
    }
    portals.clear();
}

CVector LeafCentre(const CBuildNode* leaf) {
    CVector sum(0, 0, 0);
    int64_t count = 0;
    if (!leaf) return sum;
    for (const CFace& face : leaf->faces) {
        for (int32_t i = 0; face.vertices && i < face.vertexCount; ++i) {
            sum += face.vertices[i].Position();
            ++count;
        }
    }
    // A leaf whose faces hold no vertices has its centre at the origin.
    if (count == 0) return CVector(0, 0, 0);
    return sum / static_cast<float>(count);
}

void ClipPortalsToLeaves(std::vector<CPortal>& portals, int32_t count) {
    for (int32_t p = 0; p < count; ++p) {
        CPortal& portal = portals[p];
        ClearFace(portal.polygon);
        if (portal.skip) continue;
        MakeBaseWinding(COMPILER_BASE_SIZE, portal.plane, portal.polygon);
        for (int slot = 0; slot < 2; ++slot) {
            CBuildNode* leaf = slot == 0 ? portal.leafA : portal.leafB;
            if (!leaf) continue;
            CVector centre = LeafCentre(leaf);
            // The leaf's region is bounded by the planes of its ancestors; its
            // own plane is only that of one of its faces.
            for (CBuildNode* node = leaf->parent; node; node = node->parent) {
                if (IsFaceOnPlane(node->plane, portal.polygon)) continue;
                CFace backPart, frontPart;
                SplitFace(node->plane, portal.polygon, backPart, frontPart);
                bool keepFront = node->plane.Distance(centre) > COMPILER_EPSILON;
                CopyFace(portal.polygon, keepFront ? frontPart : backPart);
            }
        }
    }
}

int32_t MakePortals2(CPlane& plane, const CPlane* planes, int32_t planeCount,
                     std::vector<CPortal>& out) {
    out.clear();
    out.resize(1);
    MakeBaseWinding(COMPILER_BASE_SIZE, plane, out[0].polygon);
    out[0].Reset();
    out[0].plane = plane;
    for (int32_t j = 0; planes && j < planeCount; ++j) {
        if (out.empty() || IsFaceOnPlane(planes[j], out[0].polygon)) continue;
        CFaceStack stack;
        int32_t pushed = 0;
        for (CPortal& piece : out) {
            CFace backPart, frontPart;
            SplitFace(planes[j], piece.polygon, backPart, frontPart);
            if (frontPart.vertexCount > 2 && stack.Push(frontPart)) ++pushed;
            if (backPart.vertexCount > 2 && stack.Push(backPart)) ++pushed;
        }
        if (pushed == 0) throw CError("Lost all faces.");
        std::vector<CPortal> next(pushed);
        for (int32_t i = 0; i < pushed; ++i) {
            if (!stack.Pop(next[i].polygon)) throw CError("MakePortals2(): Missing Faces.");
            next[i].plane = plane;
        }
        if (!stack.IsEmpty()) throw CError("Face without a home.");
        out = std::move(next);
    }
    for (CPortal& piece : out) piece.Reset();
    return static_cast<int32_t>(out.size());
}
