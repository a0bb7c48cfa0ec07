// The portals BuildPortals stands for, made step by step.
#pragma once

#include <vector>

#include "compiler/portals.h"

// For each plane, the opposite orientation and then the plane as given:
// MakePlanePortals, PushPortal on every piece, and the pieces that found two
// leaves kept. expected lists them in BuildPortals' order, each plane's
// portals before the earlier planes'; steps owns them.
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
            PushPortal(root, pieces[i]);
            if (pieces[i].leafCount == 2) kept.push_back(std::move(pieces[i]));
        }
        out.steps.push_back(std::move(kept));
    }
    for (auto step = out.steps.rbegin(); step != out.steps.rend(); ++step)
        for (const CPortal& portal : *step) out.expected.push_back(&portal);
}
