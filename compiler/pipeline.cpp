/*
 * Drives a compile from faces to visibility through two entry points that differ in how they build
 * the tree and where the cutting planes come from. CompileFaceSet reduces the set's own planes
 * with MakeUniquePlaneSet, while CompileFaceList reads them from the list's plane index. Both then
 * share RunPortalsAndVisibility and end in KeepOrForgetTree, which settles who owns the tree. The
 * order is fixed: planes are cut by the finished tree, and leaves and portals point at each other
 * until one side is released.
 */
#include "compiler/pipeline.h"

#include <new>
#include <utility>

#include "compiler/facegeom.h"
#include "compiler/visibility.h"
#include "platform/win32.h"

namespace {

double Seconds(DWORD start) {
    return (WinClock() - start) / 1000.0;
}

// Removes repeated normals from one middle group, moving the group's last
// plane into each removed plane's place.
void RemoveRepeatedNormals(std::vector<CPlane>& group) {
    for (size_t i = 0; i < group.size(); ++i) {
        size_t j = i + 1;
        while (j < group.size()) {
            // Only normals are compared, since the caller has already grouped the planes by d. The
            // first plane of a normal stays with its own d. After a removal j stands still,
            // because the plane moved into its place has not been compared yet: normals A, B, A, C
            // become A, B, C.
            if (group[j].normal == group[i].normal) {
                group[j] = group.back();
                group.pop_back();
            } else {
                ++j;
            }
        }
    }
}

// Pre-order over the plane index (node, after, before), storing numbers.
void CollectPlanes(CPlaneNode* root, std::vector<CPlane>& planes) {
    // NumberTree supplies both the count and each node's index, so the index alone fixes a plane's
    // place in the output and the walk's order does not.
    int32_t count = NumberTree(root, 0);
    planes.assign(count, CPlane{});
    std::vector<CPlaneNode*> stack;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        CPlaneNode* node = stack.back();
        stack.pop_back();
        if (node->index >= 0 && node->index < count) planes[node->index] = node->plane;
        if (node->before) stack.push_back(node->before);
        if (node->after) stack.push_back(node->after);
    }
}

// The stages after the tree, shared by both entry points.
bool RunPortalsAndVisibility(CPlane* planes, int32_t planeCount, const CVector& start,
                             CBuildNode* tree, std::vector<CPortal>* portalsOut,
                             int32_t* portalCountOut, std::ostream& log) {
    log << "\n===== Creating portals. ======" << std::endl;
    DWORD clock = WinClock();
    // A portal array exists whenever there is at least one plane to cut.
    bool havePortals = planes && planeCount > 0;
    std::vector<CPortal> scratch;
    // Without a caller's vector the portals still need a home until visibility has run, as linked
    // leaves hold pointers to them.
    std::vector<CPortal>& portals = portalsOut ? *portalsOut : scratch;
    int32_t count = havePortals ? CreatePortals(planes, planeCount, tree, portals) : 0;
    if (portalCountOut) *portalCountOut = count;
    log << "Portals created in " << Seconds(clock) << " seconds." << std::endl;

    log << "\n==== Setting visibility. =====" << std::endl;
    clock = WinClock();
    if (havePortals) SetVisibility(tree, start);
    log << "Visibility set in " << Seconds(clock) << " seconds." << std::endl;
    // Clears the leaves' pointers into scratch before it goes out of scope; the tree outlives this
    // call and may be handed to the caller.
    if (!portalsOut) FreePortals(scratch, count);
    // Tells whether there were planes to cut, not whether any portal came out: a count of 0 can
    // still return true.
    return havePortals;
}

// Hands the tree to the caller, or frees it; portals kept without their tree
// lose their leaves rather than point at freed nodes.
void KeepOrForgetTree(std::unique_ptr<CBuildNode>& tree, std::unique_ptr<CBuildNode>* treeOut,
                      std::vector<CPortal>* portalsOut) {
    // When both are kept, the leaves point at elements of the caller's portal vector, so
    // reallocating it would leave those pointers dangling.
    if (treeOut) {
        *treeOut = std::move(tree);
        return;
    }
    if (portalsOut) {
        for (CPortal& portal : *portalsOut) {
            portal.leafA = nullptr;
            portal.leafB = nullptr;
            portal.leafCount = 0;
        }
    }
    tree.reset();
}

}  // namespace

void MakeUniquePlaneSet(const CPlane* planes, int32_t n, std::unique_ptr<CPlane[]>& out,
                        int32_t& countOut) {
    out.reset();
    countOut = 0;
    if (n <= 0 || !planes) return;
    // Quicksort-like buckets by d around the middle plane's d, worked with an
    // explicit stack so that the result is below, middle, above in order.
    struct CTask {
        std::vector<CPlane> planes;
        bool emit;  // planes already unique: append them
    };
    std::vector<CPlane> result;
    result.reserve(n);
    std::vector<CTask> stack;
    stack.push_back({std::vector<CPlane>(planes, planes + n), false});
    while (!stack.empty()) {
        CTask task = std::move(stack.back());
        stack.pop_back();
        if (task.emit) {
            result.insert(result.end(), task.planes.begin(), task.planes.end());
            continue;
        }
        if (task.planes.empty()) continue;
        // With d values 0, 5, 5, 9 the pivot is the third, 5, giving below {0}, middle {5, 5} and
        // above {9}. The pivot itself lands in the middle, so the other two buckets are strictly
        // smaller and the loop ends.
        float pivot = task.planes[task.planes.size() / 2].d;
        std::vector<CPlane> below, middle, above;
        for (const CPlane& plane : task.planes) {
            float diff = plane.d - pivot;
            if (diff < -COMPILER_EPSILON)
                below.push_back(plane);
            else if (diff > COMPILER_EPSILON)
                above.push_back(plane);
            else
                middle.push_back(plane);
        }
        RemoveRepeatedNormals(middle);
        // Pushed in reverse: below is popped and fully expanded before middle is emitted, and
        // above comes last.
        stack.push_back({std::move(above), false});
        stack.push_back({std::move(middle), true});
        stack.push_back({std::move(below), false});
    }
    // A failed allocation leaves out null and countOut 0, the same result as no planes, which
    // CompileFaceSet turns into a failure.
    out.reset(new (std::nothrow) CPlane[result.size()]);
    if (!out) return;
    for (size_t i = 0; i < result.size(); ++i) out[i] = result[i];
    countOut = static_cast<int32_t>(result.size());
}

bool CompileFaceSet(CFaceSet* set, const CVector& start, std::vector<CPortal>* portalsOut,
                    int32_t* portalCountOut, std::unique_ptr<CBuildNode>* treeOut,
                    std::ostream& log) {
    // Set before any stage so that an early return reports no portals; portalsOut and treeOut are
    // left untouched in that case.
    if (portalCountOut) *portalCountOut = 0;
    log << "======= Creating tree. =======" << std::endl;
    DWORD clock = WinClock();
    std::unique_ptr<CBuildNode> tree = BuildTree(set, nullptr);
    if (!tree) return false;
    log << "Tree created in " << Seconds(clock) << " seconds." << std::endl;

    log << "\n= Creating unique plane set. =" << std::endl;
    clock = WinClock();
    std::unique_ptr<CPlane[]> unique;
    int32_t uniqueCount = 0;
    MakeUniquePlaneSet(set->planes.data(), set->count, unique, uniqueCount);
    // Also taken for a set with a count of 0, so past this point there is at least one plane.
    if (!unique) {
        FreeTree(tree);
        return false;
    }
    log << "Set created in " << Seconds(clock) << " seconds." << std::endl;
    log << "Original plane count:\t" << set->count << std::endl;
    log << "Unique plane count:\t" << uniqueCount << std::endl;

    bool result = RunPortalsAndVisibility(unique.get(), uniqueCount, start, tree.get(), portalsOut,
                                          portalCountOut, log);
    KeepOrForgetTree(tree, treeOut, portalsOut);
    return result;
}

bool CompileFaceList(CFaceList* list, const CVector& start, std::vector<CPortal>* portalsOut,
                     int32_t* portalCountOut, std::unique_ptr<CBuildNode>* treeOut,
                     std::ostream& log) {
    if (portalCountOut) *portalCountOut = 0;
    log << "======= Creating tree. =======" << std::endl;
    DWORD clock = WinClock();
    std::unique_ptr<CBuildNode> tree = BuildTreeFromList(list);
    if (!tree) return false;
    log << "Tree created in " << Seconds(clock) << " seconds." << std::endl;

    std::vector<CPlane> planes;
    CollectPlanes(list->planeTree, planes);
    // An empty plane index skips portals and visibility and makes the result false, yet the tree
    // is still passed to treeOut below.
    bool result = RunPortalsAndVisibility(planes.data(), static_cast<int32_t>(planes.size()), start,
                                          tree.get(), portalsOut, portalCountOut, log);
    KeepOrForgetTree(tree, treeOut, portalsOut);
    return result;
}
