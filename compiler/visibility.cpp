#include "compiler/visibility.h"

#include <cstdio>
#include <new>
#include <string>

#include "compiler/facegeom.h"
#include "compiler/treewalk.h"
#include "core/error.h"
#include "platform/win32.h"

namespace {

const char VIS_LOG[] = "c:\\vis.txt";

void AppendRecord(const CBuildNode* node) {
    HANDLE log = CreateFileA(VIS_LOG, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (log == INVALID_HANDLE_VALUE) return;
    SetFilePointer(log, 0, nullptr, FILE_END);
    char record[96];
    int length = std::snprintf(record, sizeof(record), "Node:\n\tFaces:%d\n\tPortals:%d\n",
                               node->faceCount, node->PortalCount());
    DWORD written = 0;
    if (length > 0) WriteFile(log, record, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(log);
}

bool AddReached(const CBuildNode* node, const CFaceSet& source, CFaceSet& out) {
    if (!node->reached || !node->HasFaces()) return true;
    for (int32_t k = 0; k < node->faceCount; ++k) {
        int32_t id = k < static_cast<int32_t>(node->ids.size()) ? node->ids[k] : 0;
        // An id outside the source set has no plane to carry.
        if (id < 0 || id >= source.count) continue;
        AddFace(node->faces[k], source.planes[id], id, out, false);
    }
    return true;
}

}  // namespace

void SetVisibility(CBuildNode* root, const CVector& start) {
    HANDLE log = CreateFileA(VIS_LOG, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    CBuildNode* leaf = FindLeaf(root, start);
    if (!leaf) throw CError("Start location is not in the tree.");
    Flood(leaf);
}

void Flood(CBuildNode* node) {
    // Depth-first in portal order, as a recursion over the portal lists would
    // go, with an explicit stack: chains of leaves can be thousands long.
    struct CFrame {
        CBuildNode* node;
        size_t portal;
        int slot;
    };
    if (!node || node->reached) return;
    AppendRecord(node);
    node->reached = 1;
    std::vector<CFrame> stack{{node, 0, 0}};
    while (!stack.empty()) {
        CFrame& frame = stack.back();
        if (frame.portal >= frame.node->portals.size()) {
            stack.pop_back();
            continue;
        }
        const CPortal* portal = frame.node->portals[frame.portal];
        if (!portal || portal->skip) {
            ++frame.portal;
            frame.slot = 0;
            continue;
        }
        CBuildNode* next = frame.slot == 0 ? portal->leafA : portal->leafB;
        if (++frame.slot == 2) {
            ++frame.portal;
            frame.slot = 0;
        }
        if (!next || next->reached) continue;
        AppendRecord(next);
        next->reached = 1;
        stack.push_back({next, 0, 0});
    }
}

bool IsSegmentClear(const CBuildNode* node, const CVector& a, const CVector& b) {
    while (true) {
        if (!node) return false;
        if (node->HasFaces()) return node->reached != 0;
        float da = node->plane.Distance(a);
        float db = node->plane.Distance(b);
        bool aOn = da > -COMPILER_EPSILON && da < COMPILER_EPSILON;
        bool bOn = db > -COMPILER_EPSILON && db < COMPILER_EPSILON;
        if (aOn && bOn)
            return IsSegmentClear(node->back.get(), a, b) ||
                   IsSegmentClear(node->front.get(), a, b);
        if (aOn || bOn) {
            float other = aOn ? db : da;
            node = other >= COMPILER_EPSILON ? node->front.get() : node->back.get();
            continue;
        }
        if ((da >= COMPILER_EPSILON) == (db >= COMPILER_EPSILON)) {
            node = da >= COMPILER_EPSILON ? node->front.get() : node->back.get();
            continue;
        }
        CVector m = node->plane.Intersect(a, b);
        if (da <= -COMPILER_EPSILON)
            return IsSegmentClear(node->back.get(), a, m) &&
                   IsSegmentClear(node->front.get(), m, b);
        return IsSegmentClear(node->back.get(), b, m) && IsSegmentClear(node->front.get(), m, a);
    }
}

void PruneUnreached(CBuildNode* node) {
    if (!node) return;
    for (std::unique_ptr<CBuildNode>* child : {&node->front, &node->back})
        if (*child && (*child)->HasFaces() && !(*child)->reached) FreeTree(*child);
}

bool CollectReachedFaces(const CBuildNode* node, const CFaceSet& source,
                         std::unique_ptr<CFaceSet>& out) {
    out.reset();
    if (!node) return false;
    try {
        auto collected = std::make_unique<CFaceSet>();
        if (!node->front && !node->back) {
            AddReached(node, source, *collected);
            out = std::move(collected);
            return true;
        }
        // Childless nodes are leaves; front subtrees come before back ones.
        WalkTree(node, CFirstChild::Front, [&](const CBuildNode* current) {
            if (current->front || current->back) return true;
            AddReached(current, source, *collected);
            return false;
        });
        if (collected->count == 0) return false;
        out = std::move(collected);
        return true;
    } catch (const std::bad_alloc&) {
        out.reset();
        return false;
    }
}
