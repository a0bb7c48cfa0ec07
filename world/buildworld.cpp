#include <unordered_map>
#include <vector>

#include "framework/application.h"
#include "map/mapreader.h"
#include "world/bsptree.h"

namespace {

// Gives the tree the leaves it links. Tables from the reader link every leaf
// once; for any others a second link to a leaf is cut, and when a leaf is
// left unlinked the world is emptied, since visibility lists may point at it.
void HandOverLeaves(CBspNode& root, std::vector<std::unique_ptr<CBspLeaf>>& owned) {
    std::unordered_map<CBspLeaf*, size_t> index;
    for (size_t i = 0; i < owned.size(); ++i) index[owned[i].get()] = i;
    std::vector<bool> linked(owned.size(), false);
    size_t linkedCount = 0;
    std::vector<CBspNode*> pending{&root};
    while (!pending.empty()) {
        CBspNode* node = pending.back();
        pending.pop_back();
        for (CBspElementPtr* child : {&node->front, &node->back}) {
            if (!*child) continue;
            if (!(*child)->IsLeaf()) {
                pending.push_back(static_cast<CBspNode*>(child->get()));
                continue;
            }
            auto found = index.find(static_cast<CBspLeaf*>(child->get()));
            if (found == index.end() || linked[found->second]) {
                (void)child->release();  // not this link's to own
                continue;
            }
            linked[found->second] = true;
            ++linkedCount;
        }
    }
    for (size_t i = 0; i < owned.size(); ++i)
        if (linked[i]) (void)owned[i].release();
    if (linkedCount != owned.size()) root.Clear();
}

}  // namespace

void BuildWorld(CBspNode& root, const CMapContents& map, const CTextureSizeIndex* sizes,
                CApplication* app) {
    // The leaves are held here until the nodes link them; the reader has
    // made sure that every leaf is linked exactly once.
    std::vector<std::unique_ptr<CBspLeaf>> owned(map.leaves.size());
    auto visibility = std::make_shared<CWorldVisibility>();
    std::vector<CBspLeaf*>& leafObjects = visibility->leaves;
    leafObjects.resize(map.leaves.size());
    for (size_t i = 0; i < owned.size(); ++i) {
        owned[i] = std::make_unique<CBspLeaf>();
        leafObjects[i] = owned[i].get();
    }
    if (map.hasVisibility) visibility->rows.assign(map.visibility.begin(), map.visibility.end());

    MapBuildData data;
    data.vertices = map.vertices.data();
    data.mappings = map.mappings.data();
    data.textureSizes = sizes;
    data.textureNames = map.textureNames.data();
    data.faces = map.faces.data();
    data.vertexIndices = map.vertexIndices.data();
    data.leaves = map.leaves.data();
    data.nodes = map.nodes.data();
    data.faceCount = static_cast<int32_t>(map.faces.size());
    data.visibility = map.hasVisibility ? visibility->rows.data() : nullptr;
    data.rowBytes = map.rowBytes;
    data.leafCount = static_cast<int32_t>(map.leaves.size());
    data.lightmaps = map.lightmaps.empty() ? nullptr : map.lightmaps.data();
    data.leafObjects = leafObjects.data();
    data.worldVisibility = visibility;
    data.app = app;
    // Lightmaps are made like one blank lightmap made through the format
    // search, which goes when the load is done.
    CTexture lightmapModel;
    if (app) {
        lightmapModel.SetStage(1);
        if (lightmapModel.CreateFromMemory(app, MAP_LIGHTMAP_SIDE, MAP_LIGHTMAP_SIDE, nullptr, 0) ==
            0)
            data.lightmapModel = &lightmapModel;
    }
    data.vertexCount = static_cast<int32_t>(map.vertices.size());
    data.mappingCount = static_cast<int32_t>(map.mappings.size());
    data.nodeCount = static_cast<int32_t>(map.nodes.size());
    data.vertexIndexCount = map.vertexIndices.size();
    data.visibilityBytes = map.hasVisibility ? visibility->rows.size() : 0;
    data.lightmapBytes = map.lightmaps.size();

    // All leaves before any node: nodes link leaf objects, and visibility
    // lists point at other leaves.
    for (int32_t i = 0; i < data.leafCount; ++i) leafObjects[i]->Build(&data, i);
    if (data.nodeCount > 0) root.Build(&data, 0);
    HandOverLeaves(root, owned);
}
