#include "compiler/portals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "compiler/facegeom.h"
#include "compiler/threadpool.h"
#include "core/colour.h"
#include "core/error.h"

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

bool IsPassableFace(const CBuildNode& leaf, size_t k, const CPassableFaces& passable) {
    if (k >= leaf.ids.size()) return false;
    const int32_t id = leaf.ids[k];
    return id >= 0 && static_cast<size_t>(id) < passable.size() && passable[id] != 0;
}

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

// A polygon during the cut: count vertices of the arena from first, carrying
// the tags and plane of input face origin. An input face that comes through
// untouched is handed back itself (whole).
struct CPiece {
    uint32_t first = 0;
    int32_t count = 0;
    int32_t origin = 0;
    bool whole = false;
};

// The tree as the cut walks it, straight over the build nodes.
struct CLinkedTree {
    using Node = const CBuildNode*;
    static constexpr Node NONE = nullptr;
    const CPlane& Plane(Node node) const { return node->plane; }
    Node Front(Node node) const { return node->front.get(); }
    Node Back(Node node) const { return node->back.get(); }
};

// A compact copy of the tree for the portal stage, which walks it once per
// piece of every plane: planes and child indices side by side in one array,
// and for each leaf its faces' planes and edge planes for FaceCoversPortal,
// worked out once instead of once per portal.
class CFlatTree {
public:
    using Node = int32_t;
    static constexpr Node NONE = -1;

    CFlatTree(CBuildNode* root, const CPassableFaces& passable) {
        if (!root) return;
        std::vector<std::pair<CBuildNode*, int32_t>> stack;  // node, parent slot
        stack.emplace_back(root, -1);
        while (!stack.empty()) {
            auto [node, slot] = stack.back();
            stack.pop_back();
            int32_t index = static_cast<int32_t>(nodes.size());
            if (slot >= 0) *ChildSlot(slot) = index;
            CFlatNode flat;
            flat.plane = node->plane;
            if (node->HasFaces()) flat.leaf = AddLeaf(node, passable);
            nodes.push_back(flat);
            // Back pushed first, so front is laid out next to its parent.
            if (node->back) stack.emplace_back(node->back.get(), index * 2 + 1);
            if (node->front) stack.emplace_back(node->front.get(), index * 2);
        }
    }

    Node Root() const { return nodes.empty() ? NONE : 0; }
    const CPlane& Plane(Node node) const { return nodes[node].plane; }
    Node Front(Node node) const { return nodes[node].front; }
    Node Back(Node node) const { return nodes[node].back; }
    int32_t Leaf(Node node) const { return nodes[node].leaf; }

    // A node's plane in double precision for tests of a polygon's mean
    // position, with the band those tests use (see CMeanPoint).
    struct CSideTest {
        double nx = 0, ny = 0, nz = 0, d = 0;
        double bandBase = 0;   // the band for coordinates of magnitude 0
        double bandScale = 0;  // its growth with the coordinates' magnitude
        bool leaf = false;

        CSideTest() = default;
        CSideTest(const CPlane& plane, bool isLeaf)
            : nx(plane.normal.x),
              ny(plane.normal.y),
              nz(plane.normal.z),
              d(plane.d),
              bandBase(COMPILER_EPSILON + 1e-6 * std::fabs(d)),
              bandScale(1e-6 * (std::fabs(nx) + std::fabs(ny) + std::fabs(nz))),
              leaf(isLeaf) {}
    };
    CSideTest SideTest(Node node) const { return CSideTest(nodes[node].plane, Leaf(node) >= 0); }
    CBuildNode* LeafNode(int32_t leaf) const { return leaves[leaf]; }

    // FaceCoversPortal for some face of the leaf, faces in order.
    bool LeafCovers(int32_t leaf, const CLVertex* polygon, int32_t count) const {
        for (int32_t c = coverFirst[leaf]; c < coverFirst[leaf + 1]; ++c) {
            const CCover& cover = covers[c];
            bool on = count > 0;
            for (int32_t k = 0; k < count && on; ++k) {
                float d = VertexDistance(cover.facePlane, polygon[k]);
                on = !(d < -COMPILER_EPSILON || d > COMPILER_EPSILON);  // as IsFaceOnPlane
            }
            if (!on) continue;
            bool inside = true;
            for (int32_t e = cover.firstEdge; e < cover.firstEdge + cover.edgeCount && inside; ++e)
                for (int32_t k = 0; k < count; ++k)
                    if (edges[e].Distance(polygon[k].Position()) > COMPILER_EPSILON) {
                        inside = false;
                        break;
                    }
            if (inside) return true;
        }
        return false;
    }

private:
    struct CFlatNode {
        CPlane plane;
        int32_t front = NONE;
        int32_t back = NONE;
        int32_t leaf = -1;  // index into the leaves, -1 for a node without faces
    };
    struct CCover {
        CPlane facePlane;
        int32_t firstEdge;
        int32_t edgeCount;
    };

    int32_t* ChildSlot(int32_t slot) {
        CFlatNode& parent = nodes[slot / 2];
        return slot % 2 == 0 ? &parent.front : &parent.back;
    }

    // The leaf's faces as FaceCoversPortal sees them; faces that can never
    // cover a portal (degenerate or passable) are left out.
    int32_t AddLeaf(CBuildNode* node, const CPassableFaces& passable) {
        if (coverFirst.empty()) coverFirst.push_back(0);
        for (size_t k = 0; k < node->faces.size(); ++k) {
            const CFace& face = node->faces[k];
            if (face.vertexCount < 3 || !face.vertices || IsPassableFace(*node, k, passable))
                continue;
            CVector p0 = face.vertices[0].Position();
            CVector p1 = face.vertices[1].Position();
            CVector p2 = face.vertices[2].Position();
            if (p0 == p1 || p1 == p2 || p0 == p2) continue;
            CCover cover;
            cover.facePlane = CPlane(p0, p1, p2);
            cover.firstEdge = static_cast<int32_t>(edges.size());
            cover.edgeCount = face.vertexCount;
            for (int32_t i = 0; i < face.vertexCount; ++i) {
                CVector a = face.vertices[i].Position();
                CVector b = face.vertices[(i + 1) % face.vertexCount].Position();
                edges.emplace_back(a, a - cover.facePlane.normal, b);
            }
            covers.push_back(cover);
        }
        coverFirst.push_back(static_cast<int32_t>(covers.size()));
        leaves.push_back(node);
        return static_cast<int32_t>(leaves.size()) - 1;
    }

    std::vector<CFlatNode> nodes;
    std::vector<CBuildNode*> leaves;
    std::vector<int32_t> coverFirst;
    std::vector<CCover> covers;
    std::vector<CPlane> edges;
};

// The polygon's mean position and largest coordinate magnitude, for the
// walk of MayJoinLeaves.
struct CMeanPoint {
    double x = 0, y = 0, z = 0;
    float reach = 0;
    bool finite = false;

    CMeanPoint(const CLVertex* polygon, int32_t count) {
        if (count <= 0) return;
        for (int32_t i = 0; i < count; ++i) {
            const CLVertex& v = polygon[i];
            x += v.x;
            y += v.y;
            z += v.z;
            reach = std::max({reach, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
        }
        finite = reach < 1e30f;
        x /= count;
        y /= count;
        z /= count;
    }
    // 1 beyond the plane's band in front, -1 behind, 0 near it (or when the
    // plane is not finite). The band is widened by more than four float
    // roundings of any vertex's distance (below 2.4e-7 of the summed
    // magnitudes), so a mean beyond it puts some vertex beyond the band of
    // the float distances on that side.
    double Distance(const CFlatTree::CSideTest& test) const {
        return test.nx * x + test.ny * y + test.nz * z + test.d;
    }
    double Band(const CFlatTree::CSideTest& test) const {
        return test.bandBase + test.bandScale * reach;
    }
    int Side(const CFlatTree::CSideTest& test) const {
        double distance = Distance(test), band = Band(test);
        return distance > band ? 1 : (distance < -band ? -1 : 0);
    }
};

// False when PushPiece is sure to reach at most one leaf. Until its walk
// finds the polygon on a node's plane it follows a single chain of nodes, so
// it can reach a second leaf only past such a node. The chain is followed
// here by the polygon's mean position alone: a mean clearly beyond a plane's
// band puts some vertex beyond it on that side, so the walk goes that way or
// stops there. A mean near a plane, or anything not finite, answers true.
bool MayJoinLeaves(const CFlatTree& tree, const CMeanPoint& mean) {
    if (!mean.finite) return true;
    for (int32_t node = tree.Root(); node != CFlatTree::NONE;) {
        const CFlatTree::CSideTest test = tree.SideTest(node);
        if (test.leaf) return false;
        int side = mean.Side(test);
        if (side == 0) return true;
        node = side > 0 ? tree.Front(node) : tree.Back(node);
    }
    return false;
}

// Two doubles handled together (the compiler's vector extension).
typedef double CDouble2 __attribute__((vector_size(16)));
typedef int64_t CLong2 __attribute__((vector_size(16)));

// The cut's path down the compact tree as the planes of its steps, turned
// to face the side taken, in double precision side by side for
// KeepsOneLeaf; the steps after the first leaf on the path do not count.
class CPathPlanes {
public:
    size_t Size() const { return size; }
    void Clear() { Resize(0); }
    void Resize(size_t length) {
        size = length;
        if (leafAt >= size) leafAt = NO_LEAF;
    }
    // The step from node to its front (back false) or back.
    void Push(const CFlatTree& tree, int32_t node, bool back) {
        if (size == nx.size()) {
            size_t grown = std::max<size_t>(64, 2 * size);
            for (auto* column : {&nx, &ny, &nz, &d, &base, &scale}) column->resize(grown);
        }
        const CFlatTree::CSideTest test = tree.SideTest(node);
        double sign = back ? -1.0 : 1.0;
        nx[size] = sign * test.nx;
        ny[size] = sign * test.ny;
        nz[size] = sign * test.nz;
        d[size] = sign * test.d;
        base[size] = test.bandBase;
        scale[size] = test.bandScale;
        if (test.leaf && leafAt == NO_LEAF) leafAt = size;
        ++size;
    }
    // MayJoinLeaves false, known without its walk: the path is the chain of
    // that walk when the mean lies beyond the band of every plane on the
    // path on the side taken, up to the first leaf.
    bool KeepsOneLeaf(const CMeanPoint& mean) const {
        if (!mean.finite) return false;
        size_t count = std::min(size, leafAt);
        const CDouble2 x = CDouble2{} + mean.x, y = CDouble2{} + mean.y, z = CDouble2{} + mean.z,
                       reach = CDouble2{} + mean.reach;
        CLong2 agree = CLong2{} - 1;
        size_t i = 0;
        for (; i + 2 <= count; i += 2) {
            CDouble2 a, b, c, e, f, g;
            std::memcpy(&a, &nx[i], sizeof a);
            std::memcpy(&b, &ny[i], sizeof b);
            std::memcpy(&c, &nz[i], sizeof c);
            std::memcpy(&e, &d[i], sizeof e);
            std::memcpy(&f, &base[i], sizeof f);
            std::memcpy(&g, &scale[i], sizeof g);
            agree &= a * x + b * y + c * z + e > f + g * reach;  // false for not-a-number
        }
        bool all = (agree[0] & agree[1]) != 0;
        for (; i < count && all; ++i)
            all = nx[i] * mean.x + ny[i] * mean.y + nz[i] * mean.z + d[i] >
                  base[i] + scale[i] * mean.reach;
        return all;
    }

private:
    static constexpr size_t NO_LEAF = SIZE_MAX;
    std::vector<double> nx, ny, nz, d, base, scale;
    size_t size = 0;
    size_t leafAt = NO_LEAF;
};

// Storage of one thread's cuts, kept between planes.
struct CCutScratch {
    // The vertices of the pieces being cut: the first used entries, given
    // back as the cut finishes with a subtree. The pieces of the result keep
    // theirs in results.
    std::vector<CLVertex> arena;
    size_t used = 0;
    std::vector<CLVertex> results;
    size_t resultsUsed = 0;
    std::vector<float> dist;
    std::vector<CPiece> lists;  // the piece lists still to cut, as a stack
    std::vector<CPiece> backs;  // one split's back pieces
    CPathPlanes path;           // the steps down to the list being cut

    void Reset() {
        used = 0;
        resultsUsed = 0;
        lists.clear();
    }
    // Room for count vertices after the used ones (which may move).
    CLVertex* Room(size_t count) {
        if (used + count > arena.size()) arena.resize(std::max(arena.size() * 2, used + count));
        return arena.data() + used;
    }
    uint32_t Append(const CLVertex* vertices, int32_t count) {
        CLVertex* at = Room(count);
        std::memcpy(static_cast<void*>(at), vertices, sizeof(CLVertex) * count);
        uint32_t first = static_cast<uint32_t>(used);
        used += count;
        return first;
    }
    // A copy of the vertices at the end of results.
    uint32_t Keep(const CLVertex* vertices, int32_t count) {
        if (resultsUsed + count > results.size())
            results.resize(std::max(results.size() * 2, resultsUsed + count));
        std::memcpy(static_cast<void*>(results.data() + resultsUsed), vertices,
                    sizeof(CLVertex) * count);
        uint32_t first = static_cast<uint32_t>(resultsUsed);
        resultsUsed += count;
        return first;
    }
};

thread_local CCutScratch cutScratch;

// IsFaceOnPlane for a piece, its distances left in scratch.dist for
// SplitPieces.
bool PieceOnPlane(const CPlane& plane, const CPiece& piece, CCutScratch& scratch) {
    int32_t n = piece.count;
    if (n <= 0) return false;
    if (scratch.dist.size() < static_cast<size_t>(n)) scratch.dist.resize(n);
    const CLVertex* v = scratch.arena.data() + piece.first;
    float* dist = scratch.dist.data();
    bool on = true;
    for (int32_t i = 0; i < n; ++i) {
        float d = VertexDistance(plane, v[i]);
        dist[i] = d;
        on = on && !(d < -COMPILER_EPSILON || d > COMPILER_EPSILON);
    }
    return on;
}

// The pieces lists[begin, end) on the plane's sides as SplitFace makes them,
// fronts appended to the lists and backs left in scratch.backs; a piece
// wholly outside the band on one side goes to that side unchanged. Pieces
// of 2 vertices or fewer are dropped. The first piece's distances are
// those PieceOnPlane left.
void SplitPieces(const CPlane& plane, size_t begin, size_t end, CCutScratch& scratch) {
    scratch.backs.clear();
    for (size_t p = begin; p < end; ++p) {
        const CPiece piece = scratch.lists[p];
        int32_t n = piece.count;
        if (n <= 0) continue;  // a face without vertices splits into nothing
        if (scratch.dist.size() < static_cast<size_t>(n)) scratch.dist.resize(n);
        float* dist = scratch.dist.data();
        bool allFront = true, allBack = true;
        const CLVertex* v = scratch.arena.data() + piece.first;
        for (int32_t i = 0; i < n; ++i) {
            float d = p == begin ? dist[i] : VertexDistance(plane, v[i]);
            dist[i] = d;
            allFront = allFront && d >= COMPILER_EPSILON;
            allBack = allBack && d <= -COMPILER_EPSILON;
        }
        if (allFront || allBack) {
            if (n > 2) {
                if (allFront)
                    scratch.lists.push_back(piece);
                else
                    scratch.backs.push_back(piece);
            }
            continue;
        }
        // Both parts are written after the used vertices, the back part
        // then moved down behind the kept front part.
        CLVertex* front = scratch.Room(4 * static_cast<size_t>(n));
        CLVertex* back = front + 2 * n;
        int32_t frontCount = 0, backCount = 0;
        SplitVertices(plane, scratch.arena.data() + piece.first, n, scratch.dist.data(), front,
                      frontCount, back, backCount);
        if (frontCount > 2) {
            scratch.lists.push_back(
                {static_cast<uint32_t>(scratch.used), frontCount, piece.origin, false});
            scratch.used += frontCount;
        }
        if (backCount > 2) {
            std::memmove(static_cast<void*>(scratch.arena.data() + scratch.used), back,
                         sizeof(CLVertex) * backCount);
            scratch.backs.push_back(
                {static_cast<uint32_t>(scratch.used), backCount, piece.origin, false});
            scratch.used += backCount;
        }
    }
}

// The recursion of CutByTree over pieces, with an explicit stack, as trees
// can be thousands of nodes deep: on the node's plane, the back subtree and
// then the front subtree on its result; otherwise the front pieces through
// the front subtree followed by the back pieces through the back subtree.
// Results are appended to out in that order, so a split only leaves its back
// pieces waiting; a node's plane leaves the front subtree waiting for the
// results of the back one. The lists waiting lie in scratch.lists in the
// order of the stack. Over the compact tree the path to the node is kept
// as well, with the number of nodes on it whose plane the list lay on:
// pieces at the end of a path without such nodes are left out where the
// path's KeepsOneLeaf says so. The result's pieces hold their vertices in
// scratch.results.
template <class TTree>
class CPieceCut {
public:
    using Node = typename TTree::Node;

    CPieceCut(const TTree& tree, CCutScratch& scratch)
        : tree(tree), scratch(scratch), path(scratch.path), lists(scratch.lists) {}

    void Run(Node root, std::vector<CPiece>& pieces) {
        path.Clear();
        lists.assign(pieces.begin(), pieces.end());
        node = root;
        begin = 0;
        end = lists.size();
        for (;;) {
            if (node == TTree::NONE || begin == end) {
                KeepResult();
                if (!Resume()) break;
            } else if (!PassOnPlane()) {
                Split();
            }
        }
        pieces = std::move(out);
    }

private:
    struct CWait {
        Node node;
        size_t begin, end;  // the list to cut by the node's subtree
        bool after;         // instead: the results from out[begin] on, lists cut to end
        size_t used;        // the arena's vertices in use when the node's turn comes
        size_t pathLength;  // the path back to the waiting node's parent
        int32_t onPlanes;
        int32_t step;  // then the step to the node (parent * 2, plus 1 for the back),
                       // -1 for a parent whose plane it was
    };
    static constexpr bool TRACK = std::is_same_v<TTree, CFlatTree>;

    // The list is the result, its vertices kept apart. Over the compact
    // tree, a piece whose portal walk reaches one leaf at most is left out.
    void KeepResult() {
        bool lonesOut = false;
        if constexpr (TRACK) lonesOut = node == TTree::NONE && onPlanes == 0;
        for (size_t p = begin; p < end; ++p) {
            CPiece piece = lists[p];
            const CLVertex* vertices = scratch.arena.data() + piece.first;
            if constexpr (TRACK) {
                if (lonesOut && path.KeepsOneLeaf(CMeanPoint(vertices, piece.count))) continue;
            }
            piece.first = scratch.Keep(vertices, piece.count);
            out.push_back(piece);
        }
    }

    // Takes up the list that waits on top of the stack; false when none does.
    bool Resume() {
        if (stack.empty()) return false;
        CWait wait = stack.back();
        stack.pop_back();
        node = wait.node;
        if constexpr (TRACK) {
            path.Resize(wait.pathLength);
            onPlanes = wait.onPlanes;
            if (wait.step >= 0)
                path.Push(tree, wait.step >> 1, wait.step & 1);
            else
                ++onPlanes;
        }
        scratch.used = wait.used;
        lists.resize(wait.end);
        if (!wait.after) {
            begin = wait.begin;
            end = wait.end;
            return true;
        }
        // The back subtree's results go through the front subtree.
        begin = lists.size();
        for (size_t p = wait.begin; p < out.size(); ++p) {
            CPiece piece = out[p];
            piece.first = scratch.Append(scratch.results.data() + piece.first, piece.count);
            lists.push_back(piece);
        }
        end = lists.size();
        if (wait.begin < out.size()) scratch.resultsUsed = out[wait.begin].first;
        out.resize(wait.begin);
        return true;
    }

    // A list on the node's plane goes through the back subtree and then the
    // front one; false when the list is not on the plane.
    bool PassOnPlane() {
        if (!PieceOnPlane(tree.Plane(node), lists[begin], scratch)) return false;
        Node back = tree.Back(node), front = tree.Front(node);
        if (back == TTree::NONE || front == TTree::NONE) {
            // The missing side hands its input on unchanged.
            node = back == TTree::NONE ? front : back;
            ++onPlanes;
            return true;
        }
        // What the back subtree adds to the lists is done with after it, and
        // so is its input when that lies at the top.
        stack.push_back({front, out.size(), end == lists.size() ? begin : lists.size(), true,
                         scratch.used, path.Size(), onPlanes, -1});
        ++onPlanes;
        node = back;
        return true;
    }

    // Fronts go on top of the lists, the backs behind them; a list at the top
    // gives its room to them. The fronts go on through the front subtree,
    // the backs wait for the back one.
    void Split() {
        size_t top = lists.size();
        SplitPieces(tree.Plane(node), begin, end, scratch);
        if (end == top) {
            lists.erase(lists.begin() + begin, lists.begin() + end);
            top = begin;
        }
        size_t frontEnd = lists.size();
        bool haveFront = frontEnd > top, haveBack = !scratch.backs.empty();
        lists.insert(lists.end(), scratch.backs.begin(), scratch.backs.end());
        begin = top;
        if (haveFront && haveBack) {
            if constexpr (TRACK) {
                stack.push_back({tree.Back(node), frontEnd, lists.size(), false, scratch.used,
                                 path.Size(), onPlanes, node * 2 + 1});
                path.Push(tree, node, false);
            } else {
                stack.push_back(
                    {tree.Back(node), frontEnd, lists.size(), false, scratch.used, 0, 0, 0});
            }
            node = tree.Front(node);
            end = frontEnd;
        } else {
            // The empty side adds nothing to the result.
            if constexpr (TRACK) path.Push(tree, node, haveBack);
            node = haveBack ? tree.Back(node) : tree.Front(node);
            end = lists.size();
        }
    }

    const TTree& tree;
    CCutScratch& scratch;
    CPathPlanes& path;
    std::vector<CPiece>& lists;
    int32_t onPlanes = 0;
    std::vector<CWait> stack;
    std::vector<CPiece> out;
    Node node = TTree::NONE;
    size_t begin = 0, end = 0;  // the list being cut, in lists
};

template <class TTree>
void CutPieces(const TTree& tree, typename TTree::Node root, std::vector<CPiece>& pieces,
               CCutScratch& scratch) {
    CPieceCut<TTree>(tree, scratch).Run(root, pieces);
}

// A face of a result piece's vertices with the tags and plane of its input face.
CFace PieceFace(const CPiece& piece, const CCutScratch& scratch, const CFace* origin) {
    CFace face;
    face.vertices.reset(new CLVertex[piece.count]);
    face.vertexCount = piece.count;
    std::memcpy(static_cast<void*>(face.vertices.get()), scratch.results.data() + piece.first,
                sizeof(CLVertex) * piece.count);
    if (origin) {
        face.mapping = origin->mapping;
        face.textureIndex = origin->textureIndex;
        face.mappingIndex = origin->mappingIndex;
        if (origin->facePlane) face.facePlane = std::make_unique<CPlane>(*origin->facePlane);
    }
    return face;
}

// Cuts the faces by the tree, faces as CutByTree takes and gives them.
template <class TTree>
void CutFaces(const TTree& tree, typename TTree::Node root, std::vector<CFace>& faces) {
    CCutScratch& scratch = cutScratch;
    scratch.Reset();
    std::vector<CPiece> pieces;
    pieces.reserve(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        const CFace& face = faces[i];
        CPiece piece;
        piece.origin = static_cast<int32_t>(i);
        piece.whole = true;
        piece.first = static_cast<uint32_t>(scratch.used);
        if (face.vertices && face.vertexCount > 0) {
            piece.count = face.vertexCount;
            piece.first = scratch.Append(face.vertices.get(), face.vertexCount);
        }
        pieces.push_back(piece);
    }
    CutPieces(tree, root, pieces, scratch);
    std::vector<CFace> out;
    out.reserve(pieces.size());
    for (const CPiece& piece : pieces) {
        if (piece.whole)
            out.push_back(std::move(faces[piece.origin]));
        else
            out.push_back(PieceFace(piece, scratch, &faces[piece.origin]));
    }
    faces = std::move(out);
}

}  // namespace

int32_t CutByTree(std::vector<CFace>& faces, int32_t count, CBuildNode* node) {
    if (count < static_cast<int32_t>(faces.size())) faces.resize(count > 0 ? count : 0);
    CutFaces(CLinkedTree{}, node, faces);
    return static_cast<int32_t>(faces.size());
}

int32_t MakePlanePortals(CPlane& plane, CBuildNode* root, std::vector<CPortal>& out) {
    std::vector<CFace> pieces(1);
    if (!MakeBaseWinding(COMPILER_PORTAL_BASE_SIZE, plane, pieces[0])) return 0;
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

namespace {

// Four floats handled together (the compiler's vector extension): each lane
// is the same single-precision sum as the scalar code's.
typedef float CFloat4 __attribute__((vector_size(16)));
typedef int32_t CInt4 __attribute__((vector_size(16)));

// A polygon's positions four vertices at a time, the last group filled up
// with the first vertex (which changes no side test).
struct CPositions4 {
    std::vector<CFloat4> x, y, z;

    void Set(const CLVertex* polygon, int32_t count) {
        size_t groups = (static_cast<size_t>(count) + 3) / 4;
        x.assign(groups, CFloat4{});
        y.assign(groups, CFloat4{});
        z.assign(groups, CFloat4{});
        for (size_t i = 0; i < groups * 4; ++i) {
            const CLVertex& v = polygon[i < static_cast<size_t>(count) ? i : 0];
            x[i / 4][i % 4] = v.x;
            y[i / 4][i % 4] = v.y;
            z[i / 4][i % 4] = v.z;
        }
    }
};

// ClassifyFace of the positions: spanning when some vertex is beyond the
// band on each side, else the side some vertex is beyond, else on.
int ClassifyPositions(const CPlane& plane, const CPositions4& p) {
    const CFloat4 nx = CFloat4{} + plane.normal.x, ny = CFloat4{} + plane.normal.y,
                  nz = CFloat4{} + plane.normal.z, d = CFloat4{} + plane.d;
    const CFloat4 band = CFloat4{} + COMPILER_EPSILON, negativeBand = CFloat4{} - COMPILER_EPSILON;
    CInt4 front{}, back{};
    for (size_t g = 0; g < p.x.size(); ++g) {
        CFloat4 distance = nx * p.x[g] + ny * p.y[g] + nz * p.z[g] + d;
        front |= distance > band;
        back |= distance < negativeBand;
    }
    bool anyFront = (front[0] | front[1] | front[2] | front[3]) != 0;
    bool anyBack = (back[0] | back[1] | back[2] | back[3]) != 0;
    if (anyFront) return anyBack ? FACE_SPANNING : FACE_FRONT;
    return anyBack ? FACE_BACK : FACE_ON;
}

// PushPortal over the compact tree for a piece's vertices: every leaf it
// reaches, in the order PushToLeaf meets them, and whether a face of one
// covers it. A piece can reach more than two: one that lies within the band
// of another node's plane goes to both sides there, and a leaf of no
// thickness beside it must not stand in for the leaves across (lines of
// sight pass between those). With keepSide, a piece that went to
// one side at a node on its own plane (own, either way round) keeps to that
// side at the plane's later nodes: behind them lies none of the space it
// went to, only leaves of no thickness, which would take the place of the
// leaf across the plane.
void PushPiece(const CFlatTree& tree, const CLVertex* polygon, int32_t count,
               std::vector<CBuildNode*>& reached, bool& covered, std::vector<int32_t>& stack,
               CPositions4& positions, const CPlane& own, bool keepSide) {
    positions.Set(polygon, count);
    stack.clear();
    reached.clear();
    covered = false;
    // Each entry is a node times 4 plus the side of the own plane taken: 0
    // none yet, 1 in front, 2 behind.
    if (tree.Root() != CFlatTree::NONE) stack.push_back(tree.Root() * 4);
    while (!stack.empty()) {
        const int32_t node = stack.back() >> 2;
        const int32_t taken = stack.back() & 3;
        stack.pop_back();
        int32_t leaf = tree.Leaf(node);
        if (leaf >= 0) {
            CBuildNode* leafNode = tree.LeafNode(leaf);
            if (std::find(reached.begin(), reached.end(), leafNode) != reached.end()) continue;
            if (tree.LeafCovers(leaf, polygon, count)) {
                covered = true;
                continue;
            }
            reached.push_back(leafNode);
            continue;
        }
        const CPlane& plane = tree.Plane(node);
        int side = ClassifyPositions(plane, positions);
        int frontTaken = taken, backTaken = taken;
        if (keepSide && side == FACE_ON) {
            const bool same = plane.normal == own.normal;
            if (same || plane.normal == -own.normal) {
                if (taken == 0) {
                    frontTaken = same ? 1 : 2;
                    backTaken = same ? 2 : 1;
                } else {
                    side = (taken == 1) == same ? FACE_FRONT : FACE_BACK;
                }
            }
        }
        int32_t front = tree.Front(node), back = tree.Back(node);
        switch (side) {
            case FACE_BACK:
                if (back != CFlatTree::NONE) stack.push_back(back * 4 + backTaken);
                break;
            case FACE_ON:
                if (front != CFlatTree::NONE) stack.push_back(front * 4 + frontTaken);
                if (back != CFlatTree::NONE) stack.push_back(back * 4 + backTaken);
                break;
            case FACE_FRONT:
                if (front != CFlatTree::NONE) stack.push_back(front * 4 + frontTaken);
                break;
            default:  // spanning: goes no further this way
                break;
        }
    }
}

// MakePlanePortals and PushPortal for one plane, keeping the pieces that
// reach two leaves or more: one portal for each pair of them.
void PlanePortals(CPlane plane, const CFlatTree& tree, bool keepSide, std::vector<CPortal>& kept) {
    CFace base;
    if (!MakeBaseWinding(COMPILER_PORTAL_BASE_SIZE, plane, base)) return;
    CCutScratch& scratch = cutScratch;
    scratch.Reset();
    std::vector<CPiece> pieces(1);
    pieces[0].count = base.vertexCount;
    pieces[0].first = scratch.Append(base.vertices.get(), base.vertexCount);
    CutPieces(tree, tree.Root(), pieces, scratch);
    const uint32_t colour = MakeColour(1.0f, 1.0f, 1.0f, 0.15f);
    std::vector<int32_t> stack;
    std::vector<CBuildNode*> reached;
    CPositions4 positions;
    for (const CPiece& piece : pieces) {
        CLVertex* polygon = scratch.results.data() + piece.first;
        if (!MayJoinLeaves(tree, CMeanPoint(polygon, piece.count))) continue;
        bool covered = false;
        PushPiece(tree, polygon, piece.count, reached, covered, stack, positions, plane, keepSide);
        if (reached.size() < 2) continue;
        for (int32_t i = 0; i < piece.count; ++i) polygon[i].diffuse = colour;
        for (size_t a = 0; a < reached.size(); ++a)
            for (size_t b = a + 1; b < reached.size(); ++b) {
                CPortal portal;
                portal.leafA = reached[a];
                portal.leafB = reached[b];
                portal.leafCount = 2;
                portal.skip = covered ? 1 : 0;
                portal.polygon = PieceFace(piece, scratch, nullptr);
                portal.plane = plane;
                kept.push_back(std::move(portal));
            }
    }
}

}  // namespace

int32_t BuildPortals(CPlane* planes, int32_t planeCount, CBuildNode* root,
                     std::vector<CPortal>& out, int threads, const CPassableFaces& passable,
                     bool keepSide) {
    out.clear();
    if (!planes || planeCount <= 0) return 0;
    CFlatTree tree(root, passable);
    std::vector<std::vector<CPortal>> steps(static_cast<size_t>(2 * planeCount));
    ParallelFor(2 * planeCount, threads, [&](int32_t k) {
        PlanePortals(k % 2 == 0 ? -planes[k / 2] : planes[k / 2], tree, keepSide, steps[k]);
    });
    // Each step's portals go in front of the earlier ones.
    size_t total = 0;
    for (const auto& step : steps) total += step.size();
    out.reserve(total);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        for (CPortal& portal : *step) out.push_back(std::move(portal));
        std::vector<CPortal>().swap(*step);
    }
    return static_cast<int32_t>(out.size());
}

int32_t CreatePortals(CPlane* planes, int32_t planeCount, CBuildNode* root,
                      std::vector<CPortal>& out, int threads) {
    int32_t count = BuildPortals(planes, planeCount, root, out, threads);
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
        MakeBaseWinding(COMPILER_PORTAL_BASE_SIZE, portal.plane, portal.polygon);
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
    MakeBaseWinding(COMPILER_PORTAL_BASE_SIZE, plane, out[0].polygon);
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
