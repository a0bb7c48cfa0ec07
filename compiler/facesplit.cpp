#include "compiler/facesplit.h"

#include <algorithm>

#include "compiler/facegeom.h"
#include "compiler/lightblocks.h"
#include "compiler/mapoutput.h"

namespace {

// Halvings of one piece at most, so that a tiny luxel on a huge face gives
// at most 4096 pieces rather than millions.
constexpr int32_t MOST_CUTS = 12;

}  // namespace

std::vector<CFace> SplitForLuxels(const CFace& face, float luxel) {
    std::vector<CFace> out;
    std::vector<std::pair<CFace, int32_t>> work;
    CFace first;
    CopyFace(first, face);
    PrepareFace(first);
    work.emplace_back(std::move(first), 0);
    const float side = luxel * 16.0f;
    while (!work.empty()) {
        auto [piece, cuts] = std::move(work.back());
        work.pop_back();
        CVector normal, corner, uStep, vStep;
        CFace frame;
        CopyFace(frame, piece);
        ComputeLightmapFrame(frame, &normal, &corner, &uStep, &vStep);
        const float u = uStep.Length() * 16.0f, v = vStep.Length() * 16.0f;
        if (!(luxel > 0) || cuts >= MOST_CUTS || piece.vertexCount < 3 ||
            (u <= side && v <= side)) {
            out.push_back(std::move(piece));
            continue;
        }
        // Cut across the longer side, in the middle.
        const bool alongU = u >= v;
        const CVector axis = (alongU ? uStep : vStep) / (alongU ? u / 16.0f : v / 16.0f);
        const float middle = Dot(axis, corner) + 0.5f * (alongU ? u : v);
        CPlane plane;
        plane.normal = axis;
        plane.d = -middle;
        CFace back, front;
        if (!SplitFace(plane, piece, back, front) || back.vertexCount < 3 ||
            front.vertexCount < 3) {
            out.push_back(std::move(piece));
            continue;
        }
        PrepareFace(back);
        PrepareFace(front);
        work.emplace_back(std::move(front), cuts + 1);
        work.emplace_back(std::move(back), cuts + 1);
    }
    return out;
}

int32_t SplitLeafFacesForLuxels(const std::vector<CBuildNode*>& leaves, float luxel,
                                const std::vector<uint8_t>& textureKinds) {
    if (!(luxel > 0)) return 0;
    int32_t added = 0;
    for (CBuildNode* leaf : leaves) {
        std::vector<CFace> faces;
        std::vector<int32_t> ids;
        bool changed = false;
        for (size_t k = 0; k < leaf->faces.size(); ++k) {
            const CFace& face = leaf->faces[k];
            const int32_t id = k < leaf->ids.size() ? leaf->ids[k] : -1;
            const int32_t texture = face.textureIndex;
            const bool lit = texture < 0 || texture >= static_cast<int32_t>(textureKinds.size()) ||
                             textureKinds[texture] == LIGHT_TEXTURE_LIT;
            std::vector<CFace> pieces;
            if (lit) pieces = SplitForLuxels(face, luxel);
            if (pieces.size() <= 1) {
                CFace copy;
                CopyFace(copy, face);
                faces.push_back(std::move(copy));
                ids.push_back(id);
                continue;
            }
            changed = true;
            added += static_cast<int32_t>(pieces.size()) - 1;
            for (CFace& piece : pieces) {
                faces.push_back(std::move(piece));
                ids.push_back(id);
            }
        }
        if (!changed) continue;
        leaf->faces = std::move(faces);
        if (!leaf->ids.empty()) leaf->ids = std::move(ids);
        leaf->faceCount = static_cast<int32_t>(leaf->faces.size());
    }
    return added;
}
