// Lines of sight through the compiler's tree for the light passes: open
// where the segment stays in reached leaves.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/brush.h"
#include "compiler/bsptree.h"
#include "core/vector.h"

// IsSegmentClear over a compact copy of the tree (planes, children and the
// leaves' reached flags side by side), for the many lines of sight of the
// light stage. The copy does not follow later changes to the tree.
// Occluders are brushes that the flood passes through (detail) but that
// still cast shadows: a reached leaf inside one blocks sight like solid.
class CSightTree {
public:
    explicit CSightTree(const CBuildNode* root, const std::vector<CConvexBrush>& occluders = {});
    // The same answer as IsSegmentClear(root, a, b).
    bool IsClear(const CVector& a, const CVector& b) const { return Clear(0, a, b); }
    // Where the segment a-b first enters solid space: the fraction along it
    // (1 when it stays open) and the open leaf it leaves there.
    struct CHit {
        float fraction = 1;
        const CBuildNode* leaf = nullptr;
    };
    CHit Trace(const CVector& a, const CVector& b) const {
        CHit hit;
        Trace(0, a, b, 0, 1, hit);
        return hit;
    }

private:
    struct CSightNode {
        CPlane plane;
        int32_t front = -1;  // -1: no child
        int32_t back = -1;
        int32_t leaf = 0;  // 1 for a node with faces
        int32_t reached = 0;
    };
    void AddOccluder(int32_t node, int32_t brush);
    bool Occluded(int32_t node, const CVector& a, const CVector& b) const;
    bool Clear(int32_t node, CVector a, CVector b) const;
    bool Trace(int32_t node, CVector a, CVector b, float ta, float tb, CHit& hit) const;
    std::vector<CSightNode> nodes;
    std::vector<const CBuildNode*> sources;  // the tree node of each
    std::vector<CConvexBrush> occluders;
    std::vector<std::vector<int32_t>> leafOccluders;  // by node: occluders overlapping it
};
