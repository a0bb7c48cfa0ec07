#include "compiler/lightsight.h"

#include <cmath>

#include "compiler/facegeom.h"

CSightTree::CSightTree(const CBuildNode* root, const std::vector<CConvexBrush>& occluderList)
    : occluders(occluderList) {
    if (!root) return;
    // Pre-order, front child next to its parent; each entry remembers the
    // parent's index and side so that the child's index can be filled in.
    struct CEntry {
        const CBuildNode* node;
        int32_t parent;
        bool front;
    };
    std::vector<CEntry> stack{{root, -1, false}};
    while (!stack.empty()) {
        CEntry entry = stack.back();
        stack.pop_back();
        int32_t index = static_cast<int32_t>(nodes.size());
        if (entry.parent >= 0)
            (entry.front ? nodes[entry.parent].front : nodes[entry.parent].back) = index;
        CSightNode flat;
        flat.plane = entry.node->plane;
        flat.leaf = entry.node->HasFaces() ? 1 : 0;
        flat.reached = entry.node->reached;
        nodes.push_back(flat);
        sources.push_back(entry.node);
        if (flat.leaf) continue;  // the walk stops at a node with faces
        if (entry.node->back) stack.push_back({entry.node->back.get(), index, false});
        if (entry.node->front) stack.push_back({entry.node->front.get(), index, true});
    }
    leafOccluders.resize(nodes.size());
    for (int32_t b = 0; b < static_cast<int32_t>(occluders.size()); ++b) AddOccluder(0, b);
}

// Files the occluder under every reached leaf its bounds overlap; the
// exact test is made when a line of sight passes through the leaf.
void CSightTree::AddOccluder(int32_t node, int32_t brush) {
    const CConvexBrush& b = occluders[static_cast<size_t>(brush)];
    const CVector centre = (b.low + b.high) * 0.5f, half = (b.high - b.low) * 0.5f;
    while (node >= 0 && node < static_cast<int32_t>(nodes.size())) {
        const CSightNode& current = nodes[node];
        if (current.leaf) {
            if (current.reached) leafOccluders[static_cast<size_t>(node)].push_back(brush);
            return;
        }
        const CVector& n = current.plane.normal;
        const float reach =
            std::fabs(n.x) * half.x + std::fabs(n.y) * half.y + std::fabs(n.z) * half.z;
        const float d = current.plane.Distance(centre);
        if (d - reach >= 0) {
            node = current.front;
        } else if (d + reach <= 0) {
            node = current.back;
        } else {
            AddOccluder(current.front, brush);
            node = current.back;
        }
    }
}

// The brushes' faces split the tree, so a leaf lies wholly inside an
// occluder or outside it: the middle of the segment's piece in the leaf
// tells which.
bool CSightTree::Occluded(int32_t node, const CVector& a, const CVector& b) const {
    const std::vector<int32_t>& list = leafOccluders[static_cast<size_t>(node)];
    if (list.empty()) return false;
    const CVector middle = (a + b) * 0.5f;
    for (int32_t brush : list)
        if (BrushContains(occluders[static_cast<size_t>(brush)], middle, COMPILER_EPSILON))
            return true;
    return false;
}

bool CSightTree::Clear(int32_t node, CVector a, CVector b) const {
    while (true) {
        if (node < 0 || node >= static_cast<int32_t>(nodes.size())) return false;
        const CSightNode& current = nodes[node];
        if (current.leaf) return current.reached != 0 && !Occluded(node, a, b);
        float da = current.plane.Distance(a);
        float db = current.plane.Distance(b);
        bool aOn = da > -COMPILER_EPSILON && da < COMPILER_EPSILON;
        bool bOn = db > -COMPILER_EPSILON && db < COMPILER_EPSILON;
        if (aOn && bOn) return Clear(current.back, a, b) || Clear(current.front, a, b);
        if (aOn || bOn) {
            float other = aOn ? db : da;
            node = other >= COMPILER_EPSILON ? current.front : current.back;
            continue;
        }
        if ((da >= COMPILER_EPSILON) == (db >= COMPILER_EPSILON)) {
            node = da >= COMPILER_EPSILON ? current.front : current.back;
            continue;
        }
        CVector m = current.plane.Intersect(a, b);
        if (da <= -COMPILER_EPSILON) return Clear(current.back, a, m) && Clear(current.front, m, b);
        return Clear(current.back, b, m) && Clear(current.front, m, a);
    }
}

bool CSightTree::Trace(int32_t node, CVector a, CVector b, float ta, float tb, CHit& hit) const {
    while (true) {
        if (node < 0 || node >= static_cast<int32_t>(nodes.size())) {
            hit.fraction = ta;
            return false;
        }
        const CSightNode& current = nodes[node];
        if (current.leaf) {
            if (!current.reached || Occluded(node, a, b)) {
                hit.fraction = ta;
                return false;
            }
            hit.leaf = sources[node];
            return true;
        }
        float da = current.plane.Distance(a);
        float db = current.plane.Distance(b);
        if (da >= 0 && db >= 0) {
            node = current.front;
            continue;
        }
        if (da < 0 && db < 0) {
            node = current.back;
            continue;
        }
        // Crosses the plane: the near side first, then the far side.
        float s = da / (da - db);
        CVector m = a + (b - a) * s;
        float tm = ta + (tb - ta) * s;
        if (!Trace(da >= 0 ? current.front : current.back, a, m, ta, tm, hit)) return false;
        node = da >= 0 ? current.back : current.front;
        a = m;
        ta = tm;
        (void)tb;
    }
}
