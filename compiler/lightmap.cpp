#include "compiler/lightmap.h"

#include <cstring>
#include <vector>

#include "compiler/facegeom.h"
#include "compiler/tokenizer.h"
#include "compiler/visibility.h"

namespace {

// Float constant of the falloff: 3.14159 as a float.
constexpr float LIGHT_PI = 3.14159f;

CNameNode* FindName(CNameNode* node, const char* text) {
    while (node) {
        const char* nodeText = node->name.GetText() ? node->name.GetText() : "";
        int c = std::strcmp(nodeText, text);
        if (c == 0) return node;
        node = c < 0 ? node->after : node->before;
    }
    return nullptr;
}

void InsertLight(CLightNode** slot, int32_t key, const CLightRecord& light) {
    while (*slot) slot = (*slot)->key >= key ? &(*slot)->left : &(*slot)->right;
    CLightNode* node = new CLightNode;
    node->key = key;
    node->light = light;
    *slot = node;
}

// Front subtree, back subtree, then the node.
template <typename Visit>
void PostOrder(CBuildNode* node, Visit visit) {
    for (CBuildNode* current : PostOrderNodes(node)) visit(current);
}

bool IsLitLeaf(const CBuildNode* node) {
    return node->HasFaces() && !node->receivers.empty() && node->reached;
}

}  // namespace

CLightNode* LoadLights(CNameNode* nameTree, const char* fileName) {
    CTokenizer tokenizer;
    if (tokenizer.Open(fileName)) {
        CToken name;
        while (tokenizer.NextToken(name)) {
            int32_t values[4] = {0, 0, 0, 0};
            for (int32_t& value : values) {
                CToken token;
                tokenizer.NextToken(token);
                value = token.ToInt();
            }
            CNameNode* entry = FindName(nameTree, name.GetText() ? name.GetText() : "");
            if (entry)
                entry->properties = CLightRecord{values[0], values[1], values[2], values[3], 0};
        }
        tokenizer.Close();
    }
    CLightNode* root = nullptr;
    // Pre-order over the name index: an entry, then its two subtrees.
    std::vector<CNameNode*> stack;
    if (nameTree) stack.push_back(nameTree);
    while (!stack.empty()) {
        CNameNode* entry = stack.back();
        stack.pop_back();
        if (entry->properties.intensity != 0) InsertLight(&root, entry->index, entry->properties);
        if (entry->before) stack.push_back(entry->before);
        if (entry->after) stack.push_back(entry->after);
    }
    return root;
}

CLightNode* FindLight(CLightNode* lightTree, int32_t textureIndex) {
    CLightNode* node = lightTree;
    while (node && node->key != textureIndex)
        node = node->key < textureIndex ? node->right : node->left;
    return node;
}

void FreeLightTree(CLightNode** slot) {
    if (!slot) return;
    std::vector<CLightNode*> stack;
    if (*slot) stack.push_back(*slot);
    while (!stack.empty()) {
        CLightNode* node = stack.back();
        stack.pop_back();
        if (node->left) stack.push_back(node->left);
        if (node->right) stack.push_back(node->right);
        delete node;
    }
    *slot = nullptr;
}

bool CreateLuxels(CFaceLightmap& lightmap, CFace& face) {
    FreeFaceLightmap(lightmap);
    try {
        lightmap.luxels.assign(LIGHTMAP_LUXELS, CLuxel());
    } catch (const std::bad_alloc&) {
        return false;
    }
    lightmap.luxelCount = LIGHTMAP_LUXELS;
    CVector normal(0, 0, 0), corner(0, 0, 0), uStep(0, 0, 0), vStep(0, 0, 0);
    ComputeLightmapFrame(face, &normal, &corner, &uStep, &vStep);
    float area = uStep.Length() * vStep.Length();
    for (int32_t r = 0; r < LIGHTMAP_SIZE; ++r) {
        for (int32_t c = 0; c < LIGHTMAP_SIZE; ++c) {
            CLuxel& luxel = lightmap.luxels[r * LIGHTMAP_SIZE + c];
            luxel.area = area;
            luxel.position = corner + uStep * static_cast<float>(c) + vStep * static_cast<float>(r);
        }
    }
    lightmap.normal = CVector(0, 0, 0);
    if (face.vertexCount >= 3 && face.vertices)
        lightmap.normal = CPlane(face.vertices[0].Position(), face.vertices[1].Position(),
                                 face.vertices[2].Position())
                              .normal;
    return true;
}

bool InitEmissive(CFaceLightmap& lightmap, CFace& face, const CLightRecord& light) {
    if (!CreateLuxels(lightmap, face)) return false;
    for (CLuxel& luxel : lightmap.luxels) {
        luxel.colour = light;
        luxel.emissive = 1;
    }
    return true;
}

void FreeFaceLightmap(CFaceLightmap& lightmap) {
    std::vector<CLuxel>().swap(lightmap.luxels);
    lightmap.luxelCount = 0;
}

CLightRecord LuxelLight(const CLuxel& light, const CVector& at) {
    float f = static_cast<float>(light.colour.intensity) * light.area /
              ((at - light.position).LengthSquared() * LIGHT_PI) * light.area;
    CLightRecord contribution = light.colour;
    contribution.ScaleRgb(f);
    return contribution;
}

void CreateLightmaps(CBuildNode* node, CLightNode* lightTree) {
    PostOrder(node, [lightTree](CBuildNode* leaf) {
        if (!leaf->HasFaces() || !leaf->reached) return;
        leaf->lightmaps.clear();
        leaf->lightmaps.resize(leaf->faces.size());
        for (size_t k = 0; k < leaf->faces.size(); ++k) {
            CLightNode* light = FindLight(lightTree, leaf->faces[k].textureIndex);
            if (light)
                InitEmissive(leaf->lightmaps[k], leaf->faces[k], light->light);
            else
                CreateLuxels(leaf->lightmaps[k], leaf->faces[k]);
        }
    });
}

void LightLeaf(const CBuildNode* root, const CFaceLightmap* emitter, const CLuxel* light,
               CBuildNode* receiver) {
    if (!emitter || !light || !receiver || receiver->lightmaps.empty()) return;
    CPlane emitterPlane(light->position, emitter->normal);
    for (CFaceLightmap& target : receiver->lightmaps) {
        CLuxel* first = target.Luxel(0, 0);
        if (!first) continue;
        CPlane targetPlane(first->position, target.normal);
        if (targetPlane.Distance(light->position) < 0) continue;
        for (int32_t c = 0; c < LIGHTMAP_SIZE; ++c) {
            for (int32_t r = 0; r < LIGHTMAP_SIZE; ++r) {
                CLuxel* luxel = target.Luxel(c, r);
                if (!luxel || luxel->colour.intensity != 0) continue;
                if (emitterPlane.Distance(luxel->position) < 0) continue;
                if (!IsSegmentClear(root, light->position, luxel->position)) continue;
                luxel->colour.AddClamped(LuxelLight(*light, luxel->position));
            }
        }
    }
}

void DirectLight(const CBuildNode* root, CBuildNode* node) {
    PostOrder(node, [root](CBuildNode* leaf) {
        if (!IsLitLeaf(leaf)) return;
        for (CFaceLightmap& lightmap : leaf->lightmaps) {
            bool glowing = true;
            for (int32_t c = 0; c < LIGHTMAP_SIZE && glowing; ++c) {
                for (int32_t r = 0; r < LIGHTMAP_SIZE; ++r) {
                    CLuxel* luxel = lightmap.Luxel(c, r);
                    if (!luxel || luxel->colour.intensity == 0) {
                        glowing = false;
                        break;
                    }
                    for (CBuildNode* receiver : leaf->receivers)
                        LightLeaf(root, &lightmap, luxel, receiver);
                }
            }
        }
    });
}

void GatherFaceColours(CBuildNode* node) {
    PostOrder(node, [](CBuildNode* leaf) {
        if (!IsLitLeaf(leaf)) return;
        for (CFaceLightmap& lightmap : leaf->lightmaps) {
            CLightRecord sum;
            for (const CLuxel& luxel : lightmap.luxels)
                if (luxel.colour.red >= 0 && luxel.colour.green >= 0 && luxel.colour.blue >= 0)
                    sum.AddRgb(luxel.colour);
            sum.ScaleRgb(0.00390625f);
            float intensity = (static_cast<float>(sum.red) + static_cast<float>(sum.green) +
                               static_cast<float>(sum.blue)) *
                              0.013f;
            sum.intensity = static_cast<int32_t>(intensity);
            sum.reserved = 0;
            lightmap.colour = sum;
        }
    });
}

void BounceLight(const CBuildNode* root, CBuildNode* node) {
    for (CBuildNode* current : PreOrderNodes(node)) {
        if (current->lightmaps.empty() || !current->reached) continue;
        for (CFaceLightmap& lightmap : current->lightmaps) {
            CLuxel* first = lightmap.Luxel(0, 0);
            CLuxel* middle = lightmap.Luxel(7, 7);
            if (!first || !middle || first->colour.intensity != 0) continue;
            CLuxel light;
            light.area = 20.0f;
            light.position = middle->position;
            light.colour = lightmap.colour;
            for (CLuxel& luxel : lightmap.luxels) luxel.colour.intensity = 1;
            for (CBuildNode* receiver : current->receivers)
                LightLeaf(root, &lightmap, &light, receiver);
            for (CLuxel& luxel : lightmap.luxels) luxel.colour.intensity = 0;
        }
    }
}

void SetReceivers(CBuildNode* root) {
    std::vector<CBuildNode*> leaves;
    PostOrder(root, [&leaves](CBuildNode* node) {
        if (node->HasFaces() && node->reached) leaves.push_back(node);
    });
    for (CBuildNode* leaf : leaves) leaf->receivers = leaves;
}

void ComputeLightmaps(CBuildNode* root, CNameNode* nameTree, const char* lightFile) {
    CLightNode* lights = LoadLights(nameTree, lightFile);
    CreateLightmaps(root, lights);
    SetReceivers(root);
    DirectLight(root, root);
    GatherFaceColours(root);
    BounceLight(root, root);
    FreeLightTree(&lights);
}
