#include "compiler/mapoutput.h"

#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "compiler/mapparser.h"
#include "compiler/nvmc.h"
#include "compiler/treewalk.h"

namespace {

// Whether any written leaf lies under node.
bool HoldsOutput(const CBuildNode* node, std::unordered_map<const CBuildNode*, bool>& memo) {
    if (!node) return false;
    if (node->HasFaces()) return node->reached != 0;
    auto found = memo.find(node);
    if (found != memo.end()) return found->second;
    // Deep trees: walk with a stack, filling the memo bottom-up.
    std::vector<std::pair<const CBuildNode*, bool>> stack{{node, false}};
    while (!stack.empty()) {
        auto [current, expanded] = stack.back();
        stack.pop_back();
        if (!current || current->HasFaces() || memo.count(current)) continue;
        if (!expanded) {
            stack.push_back({current, true});
            stack.push_back({current->front.get(), false});
            stack.push_back({current->back.get(), false});
            continue;
        }
        bool holds = false;
        for (const CBuildNode* child : {current->front.get(), current->back.get()}) {
            if (!child) continue;
            holds = holds || (child->HasFaces() ? child->reached != 0 : memo[child]);
        }
        memo[current] = holds;
    }
    return memo[node];
}

// Exact coordinates as the key of a shared vertex.
struct CVertexKey {
    uint32_t bits[3];
    bool operator==(const CVertexKey& other) const {
        return std::memcmp(bits, other.bits, sizeof(bits)) == 0;
    }
};
struct CVertexKeyHash {
    size_t operator()(const CVertexKey& key) const {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t b : key.bits) h = (h ^ b) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

CVertexKey KeyOf(const CVector& p) {
    // -0 and +0 are one position.
    float c[3] = {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};
    CVertexKey key;
    std::memcpy(key.bits, c, sizeof(c));
    return key;
}

struct CMappingLess {
    bool operator()(const CTexMapping& a, const CTexMapping& b) const {
        return std::memcmp(&a, &b, sizeof(CTexMapping)) < 0;
    }
};

constexpr size_t LIGHTMAP_BYTES = 768;  // of one face

// The de-duplicating indexes of the tables being written.
struct CTableIndexes {
    std::unordered_map<CVertexKey, int32_t, CVertexKeyHash> vertices;
    std::map<CTexMapping, int32_t, CMappingLess> mappings;
    std::map<std::string, int32_t> names;
    std::unordered_map<int32_t, int32_t> textures;  // the parser's texture index to the tables'
};

// A face's record: its corners, mapping and texture name, each added to the
// tables when the indexes do not hold it yet.
CMapWriterFace MakeFaceRecord(const CFace& face, const std::vector<std::string>& textureNames,
                              CTableIndexes& indexes, CMapTables& tables) {
    CMapWriterFace out;
    for (int32_t i = 0; face.vertices && i < face.vertexCount; ++i) {
        CVector p = face.vertices[i].Position();
        auto [it, added] =
            indexes.vertices.try_emplace(KeyOf(p), static_cast<int32_t>(tables.vertices.size()));
        if (added) tables.vertices.push_back(p);
        out.vertexIndices.push_back(it->second);
    }
    auto [m, mappingAdded] =
        indexes.mappings.try_emplace(face.mapping, static_cast<int32_t>(tables.mappings.size()));
    if (mappingAdded) tables.mappings.push_back(face.mapping);
    out.mappingIndex = m->second;
    auto remap = indexes.textures.find(face.textureIndex);
    if (remap == indexes.textures.end()) {
        std::string name =
            face.textureIndex >= 0 && face.textureIndex < static_cast<int32_t>(textureNames.size())
                ? TextureFileName(textureNames[face.textureIndex])
                : std::string("unnamed");
        auto [n, nameAdded] =
            indexes.names.try_emplace(name, static_cast<int32_t>(tables.textureNames.size()));
        if (nameAdded) tables.textureNames.push_back(name);
        remap = indexes.textures.emplace(face.textureIndex, n->second).first;
    }
    out.textureIndex = remap->second;
    return out;
}

// The faces and the leaf records, leaf by leaf. Faces of hidden textures are
// left out; when any is, true, and keptLightmaps holds the others' lightmaps.
bool WriteLeaves(const std::vector<CBuildNode*>& leaves,
                 const std::vector<std::string>& textureNames,
                 const std::vector<uint8_t>& lightmaps, const std::vector<uint8_t>& hiddenTextures,
                 CMapTables& tables, std::vector<uint8_t>& keptLightmaps) {
    CTableIndexes indexes;
    size_t sourceFace = 0;  // in leaf order, for the lightmaps
    bool anyHidden = false;
    for (const CBuildNode* leaf : leaves) {
        int32_t first = static_cast<int32_t>(tables.faces.size());
        for (const CFace& face : leaf->faces) {
            const size_t lightmap = sourceFace++ * LIGHTMAP_BYTES;
            if (face.textureIndex >= 0 &&
                face.textureIndex < static_cast<int32_t>(hiddenTextures.size()) &&
                hiddenTextures[face.textureIndex]) {
                anyHidden = true;
                continue;
            }
            if (lightmap + LIGHTMAP_BYTES <= lightmaps.size())
                keptLightmaps.insert(keptLightmaps.end(), lightmaps.begin() + lightmap,
                                     lightmaps.begin() + lightmap + LIGHTMAP_BYTES);
            tables.faces.push_back(MakeFaceRecord(face, textureNames, indexes, tables));
        }
        MapLeafRecord record =
            MakeLeafRecord(first, static_cast<int32_t>(tables.faces.size()) - first);
        record.plane = leaf->plane;
        tables.leaves.push_back(record);
    }
    return anyHidden;
}

// The node records in pre-order from the root (a node's record before its
// children's); references to subtrees without a written leaf become solid.
void WriteNodes(const CBuildNode* root, const std::vector<CBuildNode*>& leaves,
                CMapTables& tables) {
    std::unordered_map<const CBuildNode*, int32_t> leafIndex;
    for (size_t i = 0; i < leaves.size(); ++i) leafIndex[leaves[i]] = static_cast<int32_t>(i);
    auto leafReference = [&](const CBuildNode* leaf) {
        auto found = leafIndex.find(leaf);
        return found == leafIndex.end() ? 0 : LeafReference(found->second);
    };
    if (!root) return;
    if (root->HasFaces()) {
        // A lone leaf: one node holding everything in front of it.
        CPlane all;
        all.normal = CVector(0, 1, 0);
        all.d = 1e9f;
        tables.nodes.push_back(MakeNodeRecord(all, leafReference(root), 0));
        return;
    }
    std::unordered_map<const CBuildNode*, bool> memo;
    struct CPending {
        const CBuildNode* node;
        int32_t record;
    };
    auto addNode = [&](const CBuildNode* node) {
        tables.nodes.push_back(MakeNodeRecord(node->plane, 0, 0));
        return static_cast<int32_t>(tables.nodes.size()) - 1;
    };
    std::vector<CPending> stack{{root, addNode(root)}};
    while (!stack.empty()) {
        CPending pending = stack.back();
        stack.pop_back();
        const CBuildNode* children[2] = {pending.node->front.get(), pending.node->back.get()};
        int32_t refs[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            const CBuildNode* child = children[side];
            if (!child) continue;
            if (child->HasFaces()) {
                refs[side] = leafReference(child);
            } else if (HoldsOutput(child, memo)) {
                int32_t record = addNode(child);
                refs[side] = NodeReference(record);
                stack.push_back({child, record});
            }
        }
        tables.nodes[pending.record].front = refs[0];
        tables.nodes[pending.record].back = refs[1];
    }
}

}  // namespace

std::vector<CBuildNode*> OutputLeaves(CBuildNode* root) {
    std::vector<CBuildNode*> leaves;
    WalkTree(root, CFirstChild::Front, [&](CBuildNode* node) {
        if (!node->HasFaces()) return true;
        if (node->reached) leaves.push_back(node);
        return false;
    });
    return leaves;
}

void PrepareFace(CFace& face) {
    if (face.vertexCount < 3 || !face.vertices) return;
    std::vector<CLVertex> corners;
    for (int32_t i = 0; i < face.vertexCount; ++i) {
        const CLVertex& v = face.vertices[i];
        if (!corners.empty() && (corners.back().Position() - v.Position()).LengthSquared() < 1e-6f)
            continue;
        corners.push_back(v);
    }
    while (corners.size() > 1 &&
           (corners.back().Position() - corners.front().Position()).LengthSquared() < 1e-6f)
        corners.pop_back();
    if (corners.size() < 3) return;
    // Start at the corner with the sharpest turn: its two edges span
    // the face's plane best.
    size_t n = corners.size();
    size_t best = 0;
    float bestScore = -1;
    for (size_t i = 0; i < n; ++i) {
        CVector a = corners[i].Position();
        CVector b = corners[(i + 1) % n].Position();
        CVector c = corners[(i + 2) % n].Position();
        CVector e1 = b - a, e2 = c - a;
        float l = e1.Length() * e2.Length();
        float score = l > 0 ? Cross(e1, e2).Length() / l : 0;
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    face.vertexCount = static_cast<int32_t>(n);
    face.vertices.reset(new CLVertex[n]);
    for (size_t i = 0; i < n; ++i) face.vertices[i] = corners[(best + i) % n];
}

void PrepareFaces(const std::vector<CBuildNode*>& leaves) {
    for (CBuildNode* leaf : leaves)
        for (CFace& face : leaf->faces) PrepareFace(face);
}

CMapTables MakeMapTables(const CBuildNode* root, const std::vector<CBuildNode*>& leaves,
                         const std::vector<std::string>& textureNames,
                         std::vector<uint8_t> visibility, std::vector<uint8_t> lightmaps,
                         const std::vector<uint8_t>& hiddenTextures) {
    CMapTables tables;
    std::vector<uint8_t> keptLightmaps;
    const bool anyHidden =
        WriteLeaves(leaves, textureNames, lightmaps, hiddenTextures, tables, keptLightmaps);
    WriteNodes(root, leaves, tables);
    tables.visibility = std::move(visibility);
    tables.lightmaps = anyHidden ? std::move(keptLightmaps) : std::move(lightmaps);
    return tables;
}

bool TablesContainPoint(const CMapTables& tables, const CVector& p) {
    if (tables.nodes.empty()) return false;
    // Depth-first over the references that the band lets through.
    std::vector<int32_t> stack{NodeReference(0)};
    while (!stack.empty()) {
        int32_t ref = stack.back();
        stack.pop_back();
        if (ref < 0) return true;
        if (ref == 0 || ref > static_cast<int32_t>(tables.nodes.size())) continue;
        const MapNodeRecord& node = tables.nodes[ref - 1];
        float dist = node.plane.Distance(p);
        if (dist > 0.2f) {
            stack.push_back(node.front);
        } else if (dist < -0.2f) {
            stack.push_back(node.back);
        } else {
            stack.push_back(node.back);
            stack.push_back(node.front);
        }
    }
    return false;
}
