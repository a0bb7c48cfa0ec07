#include "compiler/lightsight.h"

#include "compiler/facegeom.h"

CSightTree::CSightTree(const CBuildNode* root) {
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
}

bool CSightTree::Clear(int32_t node, CVector a, CVector b) const {
    while (true) {
        if (node < 0 || node >= static_cast<int32_t>(nodes.size())) return false;
        const CSightNode& current = nodes[node];
        if (current.leaf) return current.reached != 0;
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
            if (!current.reached) {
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
