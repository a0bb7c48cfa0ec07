#include "compiler/lightmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "compiler/facegeom.h"
#include "compiler/lightsight.h"
#include "compiler/threadpool.h"
#include "compiler/tokenizer.h"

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

namespace {

// A receiving face with the sphere around it, to pass over faces that a
// light cannot reach.
struct CReceiverFace {
    CFaceLightmap* lightmap;
    CVector centre;
    float radius;
};

std::vector<CReceiverFace> ReceiverFaces(CBuildNode* leaf) {
    std::vector<CReceiverFace> faces;
    for (size_t k = 0; k < leaf->lightmaps.size() && k < leaf->faces.size(); ++k) {
        CReceiverFace face{&leaf->lightmaps[k], CVector(0, 0, 0), 0};
        FaceSphere(leaf->faces[k], face.centre, face.radius);
        faces.push_back(face);
    }
    return faces;
}

// One emitting luxel's light on the luxels of a receiver's faces, in front
// of both planes and in sight, as LuxelLight gives it. Faces beyond the
// distance where every channel scales below one, and contributions of zero,
// are passed over without a line of sight. skipFace takes nothing (the
// bounce's emitter); glowing luxels never take light.
void ShineOn(const CSightTree& sight, const CVector& emitterNormal, const CLuxel& light,
             std::vector<CReceiverFace>& faces, const CFaceLightmap* skipFace, int64_t& rays) {
    const CLightRecord& colour = light.colour;
    int32_t strongest =
        std::max({std::abs(colour.red), std::abs(colour.green), std::abs(colour.blue)});
    if (colour.intensity == 0 || strongest == 0 || light.area == 0) return;
    double reach = std::sqrt(std::fabs(double(colour.intensity)) * double(light.area) *
                             double(light.area) * strongest / double(LIGHT_PI)) *
                       1.001 +
                   1.0;
    CPlane emitterPlane(light.position, emitterNormal);
    for (CReceiverFace& face : faces) {
        if (face.lightmap == skipFace) continue;
        if ((face.centre - light.position).Length() - face.radius > reach) continue;
        CFaceLightmap& target = *face.lightmap;
        CLuxel* first = target.Luxel(0, 0);
        if (!first) continue;
        CPlane targetPlane(first->position, target.normal);
        if (targetPlane.Distance(light.position) < 0) continue;
        for (int32_t c = 0; c < LIGHTMAP_SIZE; ++c) {
            for (int32_t r = 0; r < LIGHTMAP_SIZE; ++r) {
                CLuxel* luxel = target.Luxel(c, r);
                if (!luxel || luxel->colour.intensity != 0) continue;
                if (emitterPlane.Distance(luxel->position) < 0) continue;
                const CLightRecord contribution = LuxelLight(light, luxel->position);
                if (contribution.red == 0 && contribution.green == 0 && contribution.blue == 0)
                    continue;
                ++rays;
                if (!sight.IsClear(light.position, luxel->position)) continue;
                luxel->colour.AddClamped(contribution);
            }
        }
    }
}

// Runs shine(emitter, faces, rays) for every emitter (in the order given)
// on the faces of each leaf among its receivers, receiver by receiver on up
// to threads threads: each receiver's luxels are written by one thread, and
// take the emitters' light in the emitters' order, as emitter by emitter
// would give it. Returns the lines of sight tested.
template <typename Shine>
int64_t ShineOnReceivers(const std::vector<CBuildNode*>& emitters, int threads, Shine shine) {
    std::vector<CBuildNode*> receivers;
    std::unordered_map<const CBuildNode*, int32_t> index;
    std::vector<std::vector<int32_t>> emittersOf;  // by receiver, indices into emitters
    for (int32_t e = 0; e < static_cast<int32_t>(emitters.size()); ++e)
        for (CBuildNode* receiver : emitters[e]->receivers) {
            auto [found, added] = index.emplace(receiver, static_cast<int32_t>(receivers.size()));
            if (added) {
                receivers.push_back(receiver);
                emittersOf.emplace_back();
            }
            emittersOf[found->second].push_back(e);
        }
    std::atomic<int64_t> rays{0};
    ParallelFor(static_cast<int32_t>(receivers.size()), threads, [&](int32_t r) {
        if (receivers[r]->lightmaps.empty()) return;
        int64_t local = 0;
        std::vector<CReceiverFace> faces = ReceiverFaces(receivers[r]);
        for (int32_t e : emittersOf[r]) shine(emitters[e], faces, local);
        rays += local;
    });
    return rays;
}

int64_t DirectPass(const CSightTree& sight, CBuildNode* node, int threads) {
    std::vector<CBuildNode*> emitters;
    for (CBuildNode* leaf : PostOrderNodes(node))
        if (IsLitLeaf(leaf)) emitters.push_back(leaf);
    auto shine = [&sight](CBuildNode* emitter, std::vector<CReceiverFace>& faces, int64_t& rays) {
        for (CFaceLightmap& lightmap : emitter->lightmaps) {
            // Every luxel of a glowing face shines; a face stops at its
            // first luxel that does not glow.
            bool glowing = true;
            for (int32_t c = 0; c < LIGHTMAP_SIZE && glowing; ++c) {
                for (int32_t r = 0; r < LIGHTMAP_SIZE; ++r) {
                    CLuxel* luxel = lightmap.Luxel(c, r);
                    if (!luxel || luxel->colour.intensity == 0) {
                        glowing = false;
                        break;
                    }
                    ShineOn(sight, lightmap.normal, *luxel, faces, nullptr, rays);
                }
            }
        }
    };
    return ShineOnReceivers(emitters, threads, shine);
}

int64_t BouncePass(const CSightTree& sight, CBuildNode* node, int threads) {
    std::vector<CBuildNode*> emitters;
    for (CBuildNode* current : PreOrderNodes(node))
        if (!current->lightmaps.empty() && current->reached) emitters.push_back(current);
    auto shine = [&sight](CBuildNode* emitter, std::vector<CReceiverFace>& faces, int64_t& rays) {
        // Every face that does not glow shines its gathered colour once
        // more from near its middle.
        for (CFaceLightmap& lightmap : emitter->lightmaps) {
            CLuxel* first = lightmap.Luxel(0, 0);
            CLuxel* middle = lightmap.Luxel(7, 7);
            if (!first || !middle || first->colour.intensity != 0) continue;
            CLuxel light;
            light.area = 20.0f;
            light.position = middle->position;
            light.colour = lightmap.colour;
            ShineOn(sight, lightmap.normal, light, faces, &lightmap, rays);
        }
    };
    return ShineOnReceivers(emitters, threads, shine);
}

}  // namespace

void FaceSphere(const CFace& face, CVector& centre, float& radius) {
    CVector sum(0, 0, 0);
    for (int32_t i = 0; i < face.vertexCount; ++i) sum += face.vertices[i].Position();
    centre = face.vertexCount > 0 ? sum / static_cast<float>(face.vertexCount) : sum;
    radius = 0;
    for (int32_t i = 0; i < face.vertexCount; ++i)
        radius = std::max(radius, (face.vertices[i].Position() - centre).Length());
}

void LightLeaf(const CBuildNode* root, const CFaceLightmap* emitter, const CLuxel* light,
               CBuildNode* receiver) {
    if (!emitter || !light || !receiver || receiver->lightmaps.empty()) return;
    std::vector<CReceiverFace> faces = ReceiverFaces(receiver);
    int64_t rays = 0;
    ShineOn(CSightTree(root), emitter->normal, *light, faces, nullptr, rays);
}

void DirectLight(const CBuildNode* root, CBuildNode* node, int threads) {
    DirectPass(CSightTree(root), node, threads);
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

void BounceLight(const CBuildNode* root, CBuildNode* node, int threads) {
    BouncePass(CSightTree(root), node, threads);
}

int64_t RunGlowPasses(CBuildNode* root, const CSightTree& sight, int threads) {
    int64_t rays = DirectPass(sight, root, threads);
    GatherFaceColours(root);
    return rays + BouncePass(sight, root, threads);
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
    RunGlowPasses(root, CSightTree(root), 1);
    FreeLightTree(&lights);
}
