#include "compiler/lightblocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "compiler/facegeom.h"
#include "compiler/lightmap.h"
#include "compiler/pvs.h"
#include "compiler/threadpool.h"
#include "compiler/visibility.h"
#include "core/face.h"
#include "map/mapformat.h"

namespace {

// Samples are lifted this far off their face, so that the line to a light
// does not start on the face's own plane.
constexpr float LIGHT_LIFT = 1.0f;
// Light entities' levels are halved into the lightmap, so that a surface lit
// to its light's full level saturates only at twice the stored range; sky
// light is given in stored units.
constexpr float LIGHT_SCALE = 0.5f;
// Light is sampled at least this densely (units) and spread between samples.
constexpr float LIGHT_SAMPLE_SPACING = 16.0f;
// How far a ray looks for the sky.
constexpr float SKY_DISTANCE = 16384.0f;

// One edge of a face for the inside test: a corner and the unit vector in
// the face's plane pointing inward across the edge.
struct CFaceEdge {
    CVector corner;
    CVector inward;
};

struct CFaceFrame {
    CVector normal{0, 0, 0};
    CVector corner{0, 0, 0};
    CVector uStep{0, 0, 0};
    CVector vStep{0, 0, 0};
    CVector centre{0, 0, 0};
    float radius = 0;
    std::vector<CFaceEdge> edges;  // edges of (nearly) zero length left out
};

CFaceFrame FrameOf(const CFace& face) {
    CFaceFrame frame;
    CFace copy;
    copy.vertexCount = face.vertexCount;
    copy.vertices.reset(new CLVertex[face.vertexCount > 0 ? face.vertexCount : 1]);
    for (int32_t i = 0; i < face.vertexCount; ++i) copy.vertices[i] = face.vertices[i];
    ComputeLightmapFrame(copy, &frame.normal, &frame.corner, &frame.uStep, &frame.vStep);
    CVector sum(0, 0, 0);
    for (int32_t i = 0; i < face.vertexCount; ++i) sum += face.vertices[i].Position();
    if (face.vertexCount > 0) frame.centre = sum / static_cast<float>(face.vertexCount);
    for (int32_t i = 0; i < face.vertexCount; ++i)
        frame.radius =
            std::max(frame.radius, (face.vertices[i].Position() - frame.centre).Length());
    for (int32_t i = 0; i < face.vertexCount; ++i) {
        CVector a = face.vertices[i].Position();
        CVector b = face.vertices[(i + 1) % face.vertexCount].Position();
        CVector inward = Cross(frame.normal, b - a);
        float length = inward.Length();
        if (length < 1e-6f) continue;
        frame.edges.push_back({a, inward / length});
    }
    return frame;
}

// Whether p (in the face's plane) is inside the convex face, with a margin.
bool InsideFace(const CFaceFrame& frame, const CVector& p, float margin) {
    for (const CFaceEdge& edge : frame.edges)
        if (Dot(edge.inward, p - edge.corner) < margin) return false;
    return true;
}

CVector SamplePoint(const CFace& face, const CFaceFrame& frame, int32_t column, int32_t row) {
    CVector p = frame.corner + frame.uStep * (column + 0.5f) + frame.vStep * (row + 0.5f);
    if (face.vertexCount >= 3 && !InsideFace(frame, p, 0.25f)) {
        // Pull the texel's centre toward the face's centre until it lies
        // inside, so that edge texels take the light of the face's border.
        float inside = 0, outside = 1;
        for (int step = 0; step < 8; ++step) {
            float t = 0.5f * (inside + outside);
            if (InsideFace(frame, frame.centre + (p - frame.centre) * t, 0.25f))
                inside = t;
            else
                outside = t;
        }
        p = frame.centre + (p - frame.centre) * inside;
    }
    return p + frame.normal * LIGHT_LIFT;
}

struct CReceiverFace {
    CFaceLightmap* lightmap;
    CVector centre;
    float radius;
};

// One light's share for the luxels of a receiving leaf, as the lightmapper's
// LightLeaf adds it, leaving out only the tests whose contribution would be
// zero anyway (a zero colour, a luxel too far for a whole unit of light).
// skipFace is a lightmap whose luxels take nothing (the bounce's emitter).
void AddLight(const CSightTree& sight, const CVector& emitterNormal, const CLuxel& light,
              std::vector<CReceiverFace>& faces, const CFaceLightmap* skipFace, int64_t& rays) {
    const CLightRecord& colour = light.colour;
    int32_t strongest =
        std::max({std::abs(colour.red), std::abs(colour.green), std::abs(colour.blue)});
    if (colour.intensity == 0 || strongest == 0 || light.area == 0) return;
    // Beyond this distance every channel scales below one.
    double reach = std::sqrt(std::fabs(double(colour.intensity)) * double(light.area) *
                             double(light.area) * strongest / 3.14159) *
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

// The direct, gather and bounce passes with receivers from the rows. Returns
// false when nothing glows (every luxel stays black).
bool RunGlowPasses(CBuildNode* root, const CSightTree& sight,
                   const std::vector<CBuildNode*>& leaves, const std::vector<uint8_t>& rows,
                   int32_t rowBytes, CNameNode* nameTree, const CLightSettings& settings,
                   CLightStats& stats) {
    if (settings.lightFile.empty()) return false;
    CLightNode* lightTree = LoadLights(nameTree, settings.lightFile.c_str());
    if (!lightTree) return false;
    const int32_t count = static_cast<int32_t>(leaves.size());
    std::unordered_map<const CBuildNode*, int32_t> index;
    for (int32_t i = 0; i < count; ++i) index[leaves[i]] = i;
    for (int32_t i = 0; i < count; ++i) {
        leaves[i]->receivers.clear();
        for (int32_t j = 0; j < count; ++j)
            if (RowBit(rows, rowBytes, i, j)) leaves[i]->receivers.push_back(leaves[j]);
    }
    CreateLightmaps(root, lightTree);
    FreeLightTree(&lightTree);
    for (CBuildNode* leaf : leaves)
        for (CFaceLightmap& lightmap : leaf->lightmaps)
            if (lightmap.Luxel(0, 0) && lightmap.Luxel(0, 0)->colour.intensity != 0)
                ++stats.glowingFaces;

    // Emitters of a receiver: the leaves whose rows hold it, in the pass's
    // traversal order.
    const std::vector<CBuildNode*> post = PostOrderNodes(root), pre = PreOrderNodes(root);
    auto emittersOf = [&](int32_t receiver, const std::vector<CBuildNode*>& order) {
        std::vector<CBuildNode*> emitters;
        for (CBuildNode* node : order) {
            auto found = index.find(node);
            if (found != index.end() && RowBit(rows, rowBytes, found->second, receiver))
                emitters.push_back(node);
        }
        return emitters;
    };
    auto receiverFaces = [](CBuildNode* leaf) {
        std::vector<CReceiverFace> faces;
        for (size_t k = 0; k < leaf->lightmaps.size(); ++k) {
            CFaceFrame frame = FrameOf(leaf->faces[k]);
            faces.push_back({&leaf->lightmaps[k], frame.centre, frame.radius});
        }
        return faces;
    };
    std::atomic<int64_t> rays{0};
    // Direct: every glowing luxel shines on the receivers.
    ParallelFor(count, settings.threads, [&](int32_t r) {
        int64_t local = 0;
        std::vector<CReceiverFace> faces = receiverFaces(leaves[r]);
        for (CBuildNode* emitter : emittersOf(r, post)) {
            if (!emitter->HasFaces() || emitter->receivers.empty() || !emitter->reached) continue;
            for (CFaceLightmap& lightmap : emitter->lightmaps) {
                bool glowing = true;
                for (int32_t c = 0; c < LIGHTMAP_SIZE && glowing; ++c) {
                    for (int32_t row = 0; row < LIGHTMAP_SIZE; ++row) {
                        CLuxel* luxel = lightmap.Luxel(c, row);
                        if (!luxel || luxel->colour.intensity == 0) {
                            glowing = false;
                            break;
                        }
                        AddLight(sight, lightmap.normal, *luxel, faces, nullptr, local);
                    }
                }
            }
        }
        rays += local;
    });
    GatherFaceColours(root);
    // Bounce: every face that does not glow shines its average once more
    // from near its middle.
    ParallelFor(count, settings.threads, [&](int32_t r) {
        int64_t local = 0;
        std::vector<CReceiverFace> faces = receiverFaces(leaves[r]);
        for (CBuildNode* emitter : emittersOf(r, pre)) {
            if (emitter->lightmaps.empty() || !emitter->reached) continue;
            for (CFaceLightmap& lightmap : emitter->lightmaps) {
                CLuxel* first = lightmap.Luxel(0, 0);
                CLuxel* middle = lightmap.Luxel(7, 7);
                if (!first || !middle || first->colour.intensity != 0) continue;
                CLuxel light;
                light.area = 20.0f;
                light.position = middle->position;
                light.colour = lightmap.colour;
                AddLight(sight, lightmap.normal, light, faces, &lightmap, local);
            }
        }
        rays += local;
    });
    stats.rays += rays;
    return true;
}

uint8_t ToByte(float value) {
    if (!(value > 0)) return 0;
    if (value >= 255) return 255;
    return static_cast<uint8_t>(value + 0.5f);
}

}  // namespace

CSightTree::CSightTree(const CBuildNode* root) {
    if (!root) return;
    // Pre-order, front child next to its parent; each entry remembers the
    // parent's index and side so that the child's index can be filled in.
    struct CEntry {
        const CBuildNode* node;
        int32_t parent;
        bool front;
    };
    std::vector<CEntry> stack{{root, -1, false}};
    while (!stack.empty()) {
        CEntry entry = stack.back();
        stack.pop_back();
        int32_t index = static_cast<int32_t>(nodes.size());
        if (entry.parent >= 0)
            (entry.front ? nodes[entry.parent].front : nodes[entry.parent].back) = index;
        CSightNode flat;
        flat.plane = entry.node->plane;
        flat.leaf = entry.node->HasFaces() ? 1 : 0;
        flat.reached = entry.node->reached;
        nodes.push_back(flat);
        sources.push_back(entry.node);
        if (flat.leaf) continue;  // the walk stops at a node with faces
        if (entry.node->back) stack.push_back({entry.node->back.get(), index, false});
        if (entry.node->front) stack.push_back({entry.node->front.get(), index, true});
    }
}

bool CSightTree::Clear(int32_t node, CVector a, CVector b) const {
    while (true) {
        if (node < 0 || node >= static_cast<int32_t>(nodes.size())) return false;
        const CSightNode& current = nodes[node];
        if (current.leaf) return current.reached != 0;
        float da = current.plane.Distance(a);
        float db = current.plane.Distance(b);
        bool aOn = da > -COMPILER_EPSILON && da < COMPILER_EPSILON;
        bool bOn = db > -COMPILER_EPSILON && db < COMPILER_EPSILON;
        if (aOn && bOn) return Clear(current.back, a, b) || Clear(current.front, a, b);
        if (aOn || bOn) {
            float other = aOn ? db : da;
            node = other >= COMPILER_EPSILON ? current.front : current.back;
            continue;
        }
        if ((da >= COMPILER_EPSILON) == (db >= COMPILER_EPSILON)) {
            node = da >= COMPILER_EPSILON ? current.front : current.back;
            continue;
        }
        CVector m = current.plane.Intersect(a, b);
        if (da <= -COMPILER_EPSILON) return Clear(current.back, a, m) && Clear(current.front, m, b);
        return Clear(current.back, b, m) && Clear(current.front, m, a);
    }
}

bool CSightTree::Trace(int32_t node, CVector a, CVector b, float ta, float tb, CHit& hit) const {
    while (true) {
        if (node < 0 || node >= static_cast<int32_t>(nodes.size())) {
            hit.fraction = ta;
            return false;
        }
        const CSightNode& current = nodes[node];
        if (current.leaf) {
            if (!current.reached) {
                hit.fraction = ta;
                return false;
            }
            hit.leaf = sources[node];
            return true;
        }
        float da = current.plane.Distance(a);
        float db = current.plane.Distance(b);
        if (da >= 0 && db >= 0) {
            node = current.front;
            continue;
        }
        if (da < 0 && db < 0) {
            node = current.back;
            continue;
        }
        // Crosses the plane: the near side first, then the far side.
        float s = da / (da - db);
        CVector m = a + (b - a) * s;
        float tm = ta + (tb - ta) * s;
        if (!Trace(da >= 0 ? current.front : current.back, a, m, ta, tm, hit)) return false;
        node = da >= 0 ? current.back : current.front;
        a = m;
        ta = tm;
        (void)tb;
    }
}

CVector TexelSamplePoint(const CFace& face, int32_t column, int32_t row) {
    return SamplePoint(face, FrameOf(face), column, row);
}

std::vector<uint8_t> ComputeLightBlocks(CBuildNode* root, const std::vector<CBuildNode*>& leaves,
                                        const std::vector<uint8_t>& rows, int32_t rowBytes,
                                        CNameNode* nameTree, const CLightScene& scene,
                                        const CLightSettings& settings, CLightStats* statsOut) {
    CLightStats stats;
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    // Faces in block order, with their frames.
    struct CFaceRef {
        CBuildNode* leaf;
        int32_t leafIndex;
        int32_t face;
    };
    std::vector<CFaceRef> faces;
    std::vector<int32_t> firstFace(leafCount + 1, 0);
    for (int32_t i = 0; i < leafCount; ++i) {
        firstFace[i] = static_cast<int32_t>(faces.size());
        for (int32_t k = 0; k < static_cast<int32_t>(leaves[i]->faces.size()); ++k)
            faces.push_back({leaves[i], i, k});
    }
    firstFace[leafCount] = static_cast<int32_t>(faces.size());
    const int32_t faceCount = static_cast<int32_t>(faces.size());
    std::vector<CFaceFrame> frames(faceCount);
    ParallelFor(faceCount, settings.threads,
                [&](int32_t f) { frames[f] = FrameOf(faces[f].leaf->faces[faces[f].face]); });

    const CSightTree sight(root);
    bool glow = RunGlowPasses(root, sight, leaves, rows, rowBytes, nameTree, settings, stats);

    // Lights: which faces each may reach (in the rows of its leaf, within
    // its reach, in front of the face).
    std::unordered_map<const CBuildNode*, int32_t> index;
    for (int32_t i = 0; i < leafCount; ++i) index[leaves[i]] = i;
    const std::vector<CLightSource>& lights = scene.lights;
    std::vector<std::vector<int32_t>> faceLights(faceCount);
    for (int32_t l = 0; l < static_cast<int32_t>(lights.size()); ++l) {
        const CLightSource& light = lights[l];
        auto found = index.find(FindLeaf(root, light.position));
        if (found == index.end()) continue;
        ++stats.pointLights;
        const float reach = LightReach(light);
        for (int32_t j = 0; j < leafCount; ++j) {
            if (!RowBit(rows, rowBytes, found->second, j)) continue;
            for (int32_t f = firstFace[j]; f < firstFace[j + 1]; ++f) {
                const CFaceFrame& frame = frames[f];
                if ((frame.centre - light.position).Length() - frame.radius >= reach) continue;
                if (Dot(frame.normal, light.position - frame.centre) <= -frame.radius) continue;
                faceLights[f].push_back(l);
            }
        }
    }
    // Sky: its faces, and the leaves whose rows hold one (only their faces
    // can take the sun).
    auto kindOf = [&](int32_t f) {
        int32_t texture = faces[f].leaf->faces[faces[f].face].textureIndex;
        return texture >= 0 && texture < static_cast<int32_t>(settings.textureKinds.size())
                   ? settings.textureKinds[texture]
                   : LIGHT_TEXTURE_LIT;
    };
    std::vector<uint8_t> skyFace(faceCount, 0), leafHasSky(leafCount, 0), seesSky(leafCount, 0);
    for (int32_t f = 0; f < faceCount; ++f)
        if (kindOf(f) == LIGHT_TEXTURE_SKY) {
            skyFace[f] = 1;
            leafHasSky[faces[f].leafIndex] = 1;
            ++stats.skyFaces;
        }
    if (!scene.suns.empty()) {
        std::vector<int32_t> skyLeaves;
        for (int32_t j = 0; j < leafCount; ++j)
            if (leafHasSky[j]) skyLeaves.push_back(j);
        ParallelFor(leafCount, settings.threads, [&](int32_t i) {
            for (int32_t j : skyLeaves)
                if (RowBit(rows, rowBytes, i, j)) {
                    seesSky[i] = 1;
                    break;
                }
        });
    }
    stats.suns = static_cast<int32_t>(scene.suns.size());
    // Whether a ray from p along a direction leaves the world through a sky
    // face: the face of the last open leaf that its first solid point is on.
    auto reachesSky = [&](const CVector& p, const CVector& toSky) {
        CVector far = p + toSky * SKY_DISTANCE;
        CSightTree::CHit hit = sight.Trace(p, far);
        if (hit.fraction >= 1 || !hit.leaf) return false;
        auto found = index.find(hit.leaf);
        if (found == index.end() || !leafHasSky[found->second]) return false;
        CVector at = p + (far - p) * hit.fraction;
        for (int32_t f = firstFace[found->second]; f < firstFace[found->second + 1]; ++f) {
            if (!skyFace[f]) continue;
            const CFaceFrame& frame = frames[f];
            if (std::fabs(Dot(frame.normal, at - frame.corner)) > 1.0f) continue;
            if (InsideFace(frame, at, -1.0f)) return true;
        }
        return false;
    };
    const bool anyDirt = scene.dirt.enabled;
    float floor[3] = {std::max(settings.ambient, scene.minLight * scene.minColour.x),
                      std::max(settings.ambient, scene.minLight * scene.minColour.y),
                      std::max(settings.ambient, scene.minLight * scene.minColour.z)};

    std::vector<uint8_t> blocks(static_cast<size_t>(faceCount) * MAP_LIGHTMAP_BYTES, 0);
    std::atomic<int64_t> rays{0};
    ParallelFor(faceCount, settings.threads, [&](int32_t f) {
        uint8_t* block = &blocks[static_cast<size_t>(f) * MAP_LIGHTMAP_BYTES];
        if (skyFace[f]) {
            // Sky is drawn as it is, not darkened by the lightmap.
            std::fill(block, block + MAP_LIGHTMAP_BYTES, uint8_t(255));
            return;
        }
        if (kindOf(f) == LIGHT_TEXTURE_HIDDEN) return;
        const CFace& face = faces[f].leaf->faces[faces[f].face];
        const CFaceFrame& frame = frames[f];
        CFaceLightmap* lightmap = nullptr;
        if (glow && faces[f].face < static_cast<int32_t>(faces[f].leaf->lightmaps.size()))
            lightmap = &faces[f].leaf->lightmaps[faces[f].face];
        const bool sun = seesSky[faces[f].leafIndex] != 0;
        std::vector<CVector> dirtRays;
        if (anyDirt) dirtRays = DirtRays(scene.dirt, frame.normal);
        int64_t local = 0;
        // The light of texel (x, y) without the glow, and its floor.
        auto shade = [&](int32_t x, int32_t y, float* lit, float* low) {
            const CVector p = SamplePoint(face, frame, x, y);
            // The share of light the texel keeps in a corner, found on first
            // need.
            float dirt = -1;
            auto dirtShare = [&]() {
                if (dirt >= 0) return dirt;
                float occlusion = 0;
                for (const CVector& ray : dirtRays) {
                    CSightTree::CHit hit = sight.Trace(p, p + ray * scene.dirt.depth);
                    if (hit.fraction < 1) occlusion += 1 - hit.fraction;
                }
                local += static_cast<int64_t>(dirtRays.size());
                if (!dirtRays.empty()) occlusion /= static_cast<float>(dirtRays.size());
                dirt = DirtShare(scene.dirt, occlusion);
                return dirt;
            };
            for (int channel = 0; channel < 3; ++channel) lit[channel] = 0;
            for (int32_t l : faceLights[f]) {
                const CLightSource& light = lights[l];
                CVector toLight = light.position - p;
                float distance = toLight.Length();
                if (distance <= 0) continue;
                float cosine = Dot(frame.normal, toLight) / distance;
                if (cosine <= 0) continue;
                float level = FalloffLevel(light, distance) * AngleShare(cosine, light.angleScale) *
                              ConeShare(light, toLight * (-1.0f / distance));
                if (std::fabs(level) < 0.5f) continue;
                ++local;
                if (!sight.IsClear(light.position, p)) continue;
                if (anyDirt && light.dirt) level *= dirtShare();
                lit[0] += level * LIGHT_SCALE * light.colour.x;
                lit[1] += level * LIGHT_SCALE * light.colour.y;
                lit[2] += level * LIGHT_SCALE * light.colour.z;
            }
            if (sun)
                for (const CSunSource& s : scene.suns) {
                    float cosine = -Dot(frame.normal, s.direction);
                    if (cosine <= 0) continue;
                    ++local;
                    if (!reachesSky(p, -s.direction)) continue;
                    float level = s.light * AngleShare(cosine, s.angleScale);
                    if (anyDirt && s.dirt) level *= dirtShare();
                    lit[0] += level * s.colour.x;
                    lit[1] += level * s.colour.y;
                    lit[2] += level * s.colour.z;
                }
            for (int channel = 0; channel < 3; ++channel) {
                low[channel] = floor[channel];
                if (anyDirt && scene.minLightDirt && scene.minLight > 0)
                    low[channel] *= dirtShare();
            }
        };
        // Light is found on every step-th texel, steps no wider than the
        // sample spacing, and spread between them linearly: small faces take
        // few samples.
        auto stepOf = [](const CVector& texelStep) {
            for (int32_t step : {15, 5, 3})
                if (step * texelStep.Length() <= LIGHT_SAMPLE_SPACING) return step;
            return 1;
        };
        const int32_t stepU = stepOf(frame.uStep), stepV = stepOf(frame.vStep);
        constexpr int32_t SIDE = MAP_LIGHTMAP_SIDE;
        float lit[SIDE * SIDE][3], low[SIDE * SIDE][3];
        for (int32_t y = 0; y < SIDE; y += stepV)
            for (int32_t x = 0; x < SIDE; x += stepU)
                shade(x, y, lit[y * SIDE + x], low[y * SIDE + x]);
        for (int32_t y = 0; y < SIDE; ++y) {
            const int32_t y0 = y - y % stepV, y1 = std::min(y0 + stepV, SIDE - 1);
            const float fy = y1 > y0 ? float(y - y0) / float(y1 - y0) : 0;
            for (int32_t x = 0; x < SIDE; ++x) {
                if (x % stepU == 0 && y % stepV == 0) continue;
                const int32_t x0 = x - x % stepU, x1 = std::min(x0 + stepU, SIDE - 1);
                const float fx = x1 > x0 ? float(x - x0) / float(x1 - x0) : 0;
                for (int channel = 0; channel < 3; ++channel) {
                    auto blend = [&](float(*values)[3]) {
                        float top = values[y0 * SIDE + x0][channel] * (1 - fx) +
                                    values[y0 * SIDE + x1][channel] * fx;
                        float bottom = values[y1 * SIDE + x0][channel] * (1 - fx) +
                                       values[y1 * SIDE + x1][channel] * fx;
                        return top * (1 - fy) + bottom * fy;
                    };
                    lit[y * SIDE + x][channel] = blend(lit);
                    low[y * SIDE + x][channel] = blend(low);
                }
            }
        }
        for (int32_t y = 0; y < SIDE; ++y) {
            for (int32_t x = 0; x < SIDE; ++x) {
                float rgb[3] = {0, 0, 0};
                if (lightmap && lightmap->Luxel(0, 0)) {
                    // Luxels sit on texel corners: a texel takes the mean of
                    // its four.
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            CLuxel* luxel =
                                lightmap->Luxel(std::min(x + dx, 15), std::min(y + dy, 15));
                            const CLightRecord& c = luxel->colour;
                            rgb[0] += 0.25f * static_cast<float>(c.red);
                            rgb[1] += 0.25f * static_cast<float>(c.green);
                            rgb[2] += 0.25f * static_cast<float>(c.blue);
                        }
                }
                uint8_t* texel = block + (y * SIDE + x) * 3;
                for (int channel = 0; channel < 3; ++channel)
                    texel[channel] = ToByte(std::max(rgb[channel] + lit[y * SIDE + x][channel],
                                                     low[y * SIDE + x][channel]));
            }
        }
        rays += local;
    });
    stats.rays += rays;
    if (statsOut) *statsOut = stats;
    return blocks;
}
