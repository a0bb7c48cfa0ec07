// The portals BuildPortals stands for, made step by step.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "compiler/facegeom.h"
#include "compiler/portals.h"

// The leaves a piece reaches in PushPortal's walk (back before front), in
// the order met, and whether a face of one of them covers it.
inline std::vector<CBuildNode*> ReachedLeaves(CBuildNode* root, const CPortal& piece,
                                              bool& covered) {
    std::vector<CBuildNode*> reached, stack;
    covered = false;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        CBuildNode* node = stack.back();
        stack.pop_back();
        if (node->HasFaces()) {
            if (std::find(reached.begin(), reached.end(), node) != reached.end()) continue;
            bool covers = false;
            for (const CFace& face : node->faces) covers = covers || FaceCoversPortal(piece, face);
            if (covers)
                covered = true;
            else
                reached.push_back(node);
            continue;
        }
        const int side = ClassifyFace(piece.polygon, node->plane);
        if ((side == FACE_FRONT || side == FACE_ON) && node->front)
            stack.push_back(node->front.get());
        if ((side == FACE_BACK || side == FACE_ON) && node->back) stack.push_back(node->back.get());
    }
    return reached;
}

// For each plane, the opposite orientation and then the plane as given:
// MakePlanePortals, and for every piece one portal for each pair of the
// leaves it reaches. expected lists them in BuildPortals' order, each
// plane's portals before the earlier planes'; steps owns them.
struct CPerPlaneSteps {
    std::vector<std::vector<CPortal>> steps;
    std::vector<const CPortal*> expected;
};

inline void MakePerPlaneSteps(const CPlane* planes, int32_t planeCount, CBuildNode* root,
                              CPerPlaneSteps& out) {
    out.steps.clear();
    out.expected.clear();
    for (int32_t k = 0; k < 2 * planeCount; ++k) {
        CPlane plane = k % 2 == 0 ? -planes[k / 2] : planes[k / 2];
        std::vector<CPortal> pieces, kept;
        int32_t count = MakePlanePortals(plane, root, pieces);
        for (int32_t i = 0; i < count; ++i) {
            bool covered = false;
            const std::vector<CBuildNode*> reached = ReachedLeaves(root, pieces[i], covered);
            for (size_t a = 0; a < reached.size(); ++a)
                for (size_t b = a + 1; b < reached.size(); ++b) {
                    CPortal& portal = kept.emplace_back();
                    CopyFace(portal.polygon, pieces[i].polygon);
                    portal.plane = pieces[i].plane;
                    portal.leafA = reached[a];
                    portal.leafB = reached[b];
                    portal.leafCount = 2;
                    portal.skip = covered ? 1 : 0;
                }
        }
        out.steps.push_back(std::move(kept));
    }
    for (auto step = out.steps.rbegin(); step != out.steps.rend(); ++step)
        for (const CPortal& portal : *step) out.expected.push_back(&portal);
}

// Whether BuildPortals' first `count` portals are the expected ones, in
// order, with the same planes, leaves, skip flags and vertices bit for bit.
inline ::testing::AssertionResult SamePortals(const std::vector<CPortal>& got, int32_t count,
                                              const std::vector<const CPortal*>& expected) {
    if (count != static_cast<int32_t>(expected.size()) || count > static_cast<int32_t>(got.size()))
        return ::testing::AssertionFailure()
               << count << " portals built, " << expected.size() << " expected";
    for (int32_t i = 0; i < count; ++i) {
        const CPortal& a = got[i];
        const CPortal& b = *expected[i];
        const char* differs = nullptr;
        if (std::memcmp(&a.plane, &b.plane, sizeof(CPlane)) != 0)
            differs = "plane";
        else if (a.leafA != b.leafA || a.leafB != b.leafB)
            differs = "leaves";
        else if (a.skip != b.skip)
            differs = "skip flag";
        else if (a.polygon.vertexCount != b.polygon.vertexCount ||
                 std::memcmp(a.polygon.vertices.get(), b.polygon.vertices.get(),
                             sizeof(CLVertex) * b.polygon.vertexCount) != 0)
            differs = "vertices";
        if (differs) return ::testing::AssertionFailure() << "portal " << i << ": " << differs;
    }
    return ::testing::AssertionSuccess();
}
