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
    FaceSphere(face, frame.centre, frame.radius);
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

// The glowing textures of the light file light the leaves through the
// lightmapper's passes, with receivers from the rows. Returns false when
// nothing glows (every luxel stays black).
bool LightGlowingTextures(CBuildNode* root, const CSightTree& sight,
                          const std::vector<CBuildNode*>& leaves, const std::vector<uint8_t>& rows,
                          int32_t rowBytes, CNameNode* nameTree, const CLightSettings& settings,
                          CLightStats& stats) {
    if (settings.lightFile.empty()) return false;
    CLightNode* lightTree = LoadLights(nameTree, settings.lightFile.c_str());
    if (!lightTree) return false;
    const int32_t count = static_cast<int32_t>(leaves.size());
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
    stats.rays += RunGlowPasses(root, sight, settings.threads);
    return true;
}

uint8_t ToByte(float value) {
    if (!(value > 0)) return 0;
    if (value >= 255) return 255;
    return static_cast<uint8_t>(value + 0.5f);
}

constexpr int32_t SIDE = MAP_LIGHTMAP_SIDE;
// Light and floor of every texel of a block, before they are added.
using CTexelLight = float[SIDE * SIDE][3];

// Light is found on every step-th texel, steps no wider than the sample
// spacing, and spread between them linearly: small faces take few samples.
int32_t SampleStep(const CVector& texelStep) {
    for (int32_t step : {15, 5, 3})
        if (step * texelStep.Length() <= LIGHT_SAMPLE_SPACING) return step;
    return 1;
}

// Fills the texels between the sampled ones (every stepU-th column and
// stepV-th row, and the last) bilinearly from the four samples around them.
void SpreadSamples(int32_t stepU, int32_t stepV, CTexelLight& values) {
    for (int32_t y = 0; y < SIDE; ++y) {
        const int32_t y0 = y - y % stepV, y1 = std::min(y0 + stepV, SIDE - 1);
        const float fy = y1 > y0 ? float(y - y0) / float(y1 - y0) : 0;
        for (int32_t x = 0; x < SIDE; ++x) {
            if (x % stepU == 0 && y % stepV == 0) continue;
            const int32_t x0 = x - x % stepU, x1 = std::min(x0 + stepU, SIDE - 1);
            const float fx = x1 > x0 ? float(x - x0) / float(x1 - x0) : 0;
            for (int channel = 0; channel < 3; ++channel) {
                float top = values[y0 * SIDE + x0][channel] * (1 - fx) +
                            values[y0 * SIDE + x1][channel] * fx;
                float bottom = values[y1 * SIDE + x0][channel] * (1 - fx) +
                               values[y1 * SIDE + x1][channel] * fx;
                values[y * SIDE + x][channel] = top * (1 - fy) + bottom * fy;
            }
        }
    }
}

// The light of the glowing textures on texel (x, y): luxels sit on texel
// corners, so a texel takes the mean of its four.
void GlowOfTexel(const CFaceLightmap& lightmap, int32_t x, int32_t y, float* rgb) {
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const CLightRecord& c =
                lightmap.luxels[std::min(y + dy, 15) * LIGHTMAP_SIZE + std::min(x + dx, 15)].colour;
            rgb[0] += 0.25f * static_cast<float>(c.red);
            rgb[1] += 0.25f * static_cast<float>(c.green);
            rgb[2] += 0.25f * static_cast<float>(c.blue);
        }
}

// The lightmap blocks of the faces of a list of leaves, lit by a scene.
class CBlockLighter {
public:
    CBlockLighter(CBuildNode* root, const std::vector<CBuildNode*>& leaves,
                  const std::vector<uint8_t>& rows, int32_t rowBytes, const CLightScene& scene,
                  const CLightSettings& settings);
    void AssignLights(CLightStats& stats);
    void FindSky(CLightStats& stats);
    std::vector<uint8_t> Blocks(bool glow, CLightStats& stats) const;
    const CSightTree& Sight() const { return sight; }

private:
    struct CFaceRef {
        CBuildNode* leaf;
        int32_t leafIndex;
        int32_t face;
    };
    struct CShading;
    uint8_t KindOf(int32_t f) const;
    bool ReachesSky(const CVector& p, const CVector& toSky) const;
    void ShadeTexel(const CShading& face, int32_t x, int32_t y, float* lit, float* low,
                    int64_t& rays) const;
    void LightFace(int32_t f, bool glow, uint8_t* block, int64_t& rays) const;

    CBuildNode* const root;
    const std::vector<CBuildNode*>& leaves;
    const std::vector<uint8_t>& rows;
    const int32_t rowBytes;
    const CLightScene& scene;
    const CLightSettings& settings;
    const CSightTree sight;
    std::unordered_map<const CBuildNode*, int32_t> index;  // of each leaf
    std::vector<CFaceRef> faces;                           // in block order
    std::vector<int32_t> firstFace;                        // of each leaf, and the end
    std::vector<CFaceFrame> frames;
    std::vector<std::vector<int32_t>> faceLights;  // the lights that may reach each face
    std::vector<uint8_t> skyFace, leafHasSky, seesSky;
    float floor[3] = {0, 0, 0};
};

CBlockLighter::CBlockLighter(CBuildNode* tree, const std::vector<CBuildNode*>& leafList,
                             const std::vector<uint8_t>& rowBits, int32_t bytes,
                             const CLightScene& lightScene, const CLightSettings& lightSettings)
    : root(tree),
      leaves(leafList),
      rows(rowBits),
      rowBytes(bytes),
      scene(lightScene),
      settings(lightSettings),
      sight(tree, lightSettings.occluders) {
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    firstFace.assign(leafCount + 1, 0);
    for (int32_t i = 0; i < leafCount; ++i) {
        index[leaves[i]] = i;
        firstFace[i] = static_cast<int32_t>(faces.size());
        for (int32_t k = 0; k < static_cast<int32_t>(leaves[i]->faces.size()); ++k)
            faces.push_back({leaves[i], i, k});
    }
    firstFace[leafCount] = static_cast<int32_t>(faces.size());
    frames.resize(faces.size());
    ParallelFor(static_cast<int32_t>(faces.size()), settings.threads,
                [&](int32_t f) { frames[f] = FrameOf(faces[f].leaf->faces[faces[f].face]); });
    for (int channel = 0; channel < 3; ++channel)
        floor[channel] = std::max(settings.ambient, scene.minLight * (&scene.minColour.x)[channel]);
}

// Which faces each light may reach: in the rows of its leaf, within its
// reach, in front of the face.
void CBlockLighter::AssignLights(CLightStats& stats) {
    const std::vector<CLightSource>& lights = scene.lights;
    faceLights.assign(faces.size(), {});
    for (int32_t l = 0; l < static_cast<int32_t>(lights.size()); ++l) {
        const CLightSource& light = lights[l];
        auto found = index.find(FindLeaf(root, light.position));
        if (found == index.end()) continue;
        ++stats.pointLights;
        const float reach = LightReach(light);
        for (int32_t j = 0; j < static_cast<int32_t>(leaves.size()); ++j) {
            if (!RowBit(rows, rowBytes, found->second, j)) continue;
            for (int32_t f = firstFace[j]; f < firstFace[j + 1]; ++f) {
                const CFaceFrame& frame = frames[f];
                if ((frame.centre - light.position).Length() - frame.radius >= reach) continue;
                if (Dot(frame.normal, light.position - frame.centre) <= -frame.radius) continue;
                faceLights[f].push_back(l);
            }
        }
    }
}

uint8_t CBlockLighter::KindOf(int32_t f) const {
    int32_t texture = faces[f].leaf->faces[faces[f].face].textureIndex;
    return texture >= 0 && texture < static_cast<int32_t>(settings.textureKinds.size())
               ? settings.textureKinds[texture]
               : LIGHT_TEXTURE_LIT;
}

// The sky's faces, and the leaves whose rows hold one (only their faces can
// take the sun).
void CBlockLighter::FindSky(CLightStats& stats) {
    const int32_t leafCount = static_cast<int32_t>(leaves.size());
    skyFace.assign(faces.size(), 0);
    leafHasSky.assign(leafCount, 0);
    seesSky.assign(leafCount, 0);
    for (int32_t f = 0; f < static_cast<int32_t>(faces.size()); ++f)
        if (KindOf(f) == LIGHT_TEXTURE_SKY) {
            skyFace[f] = 1;
            leafHasSky[faces[f].leafIndex] = 1;
            ++stats.skyFaces;
        }
    stats.suns = static_cast<int32_t>(scene.suns.size());
    if (scene.suns.empty()) return;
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

// Whether a ray from p along a direction leaves the world through a sky
// face: the face of the last open leaf that its first solid point is on.
bool CBlockLighter::ReachesSky(const CVector& p, const CVector& toSky) const {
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
}

// What one face's texels share while they are shaded.
struct CBlockLighter::CShading {
    int32_t f;
    const CFace& face;
    const CFaceFrame& frame;
    bool sun;                       // the face's leaf sees the sky
    std::vector<CVector> dirtRays;  // empty without dirt
};

// The light of texel (x, y) from the scene (without the glow), and its floor.
void CBlockLighter::ShadeTexel(const CShading& s, int32_t x, int32_t y, float* lit, float* low,
                               int64_t& rays) const {
    const CVector p = SamplePoint(s.face, s.frame, x, y);
    const bool anyDirt = scene.dirt.enabled;
    // The share of light the texel keeps in a corner, found on first need.
    float dirt = -1;
    auto dirtShare = [&]() {
        if (dirt >= 0) return dirt;
        float occlusion = 0;
        for (const CVector& ray : s.dirtRays) {
            CSightTree::CHit hit = sight.Trace(p, p + ray * scene.dirt.depth);
            if (hit.fraction < 1) occlusion += 1 - hit.fraction;
        }
        rays += static_cast<int64_t>(s.dirtRays.size());
        if (!s.dirtRays.empty()) occlusion /= static_cast<float>(s.dirtRays.size());
        dirt = DirtShare(scene.dirt, occlusion);
        return dirt;
    };
    for (int channel = 0; channel < 3; ++channel) lit[channel] = 0;
    for (int32_t l : faceLights[s.f]) {
        const CLightSource& light = scene.lights[l];
        CVector toLight = light.position - p;
        float distance = toLight.Length();
        if (distance <= 0) continue;
        float cosine = Dot(s.frame.normal, toLight) / distance;
        if (cosine <= 0) continue;
        float level = FalloffLevel(light, distance) * AngleShare(cosine, light.angleScale) *
                      ConeShare(light, toLight * (-1.0f / distance));
        if (std::fabs(level) < 0.5f) continue;
        ++rays;
        if (!sight.IsClear(light.position, p)) continue;
        if (anyDirt && light.dirt) level *= dirtShare();
        for (int channel = 0; channel < 3; ++channel)
            lit[channel] += level * scene.range * (&light.colour.x)[channel];
    }
    if (s.sun)
        for (const CSunSource& sun : scene.suns) {
            float cosine = -Dot(s.frame.normal, sun.direction);
            if (cosine <= 0) continue;
            ++rays;
            if (!ReachesSky(p, -sun.direction)) continue;
            float level = sun.light * AngleShare(cosine, sun.angleScale);
            if (anyDirt && sun.dirt) level *= dirtShare();
            for (int channel = 0; channel < 3; ++channel)
                lit[channel] += level * (&sun.colour.x)[channel];
        }
    for (int channel = 0; channel < 3; ++channel) {
        low[channel] = floor[channel];
        if (anyDirt && scene.minLightDirt && scene.minLight > 0) low[channel] *= dirtShare();
    }
}

void CBlockLighter::LightFace(int32_t f, bool glow, uint8_t* block, int64_t& rays) const {
    if (skyFace[f]) {
        // Sky is drawn as it is, not darkened by the lightmap.
        std::fill(block, block + MAP_LIGHTMAP_BYTES, uint8_t(255));
        return;
    }
    if (KindOf(f) == LIGHT_TEXTURE_HIDDEN) return;
    const CFaceRef& ref = faces[f];
    const CShading shading{
        f, ref.leaf->faces[ref.face], frames[f], seesSky[ref.leafIndex] != 0,
        scene.dirt.enabled ? DirtRays(scene.dirt, frames[f].normal) : std::vector<CVector>()};
    const int32_t stepU = SampleStep(frames[f].uStep), stepV = SampleStep(frames[f].vStep);
    CTexelLight lit, low;
    for (int32_t y = 0; y < SIDE; y += stepV)
        for (int32_t x = 0; x < SIDE; x += stepU)
            ShadeTexel(shading, x, y, lit[y * SIDE + x], low[y * SIDE + x], rays);
    SpreadSamples(stepU, stepV, lit);
    SpreadSamples(stepU, stepV, low);
    const CFaceLightmap* lightmap = nullptr;
    if (glow && ref.face < static_cast<int32_t>(ref.leaf->lightmaps.size()) &&
        ref.leaf->lightmaps[ref.face].luxels.size() >= static_cast<size_t>(LIGHTMAP_LUXELS))
        lightmap = &ref.leaf->lightmaps[ref.face];
    for (int32_t y = 0; y < SIDE; ++y)
        for (int32_t x = 0; x < SIDE; ++x) {
            float rgb[3] = {0, 0, 0};
            if (lightmap) GlowOfTexel(*lightmap, x, y, rgb);
            uint8_t* texel = block + (y * SIDE + x) * 3;
            for (int channel = 0; channel < 3; ++channel)
                texel[channel] = ToByte(std::max(rgb[channel] + lit[y * SIDE + x][channel],
                                                 low[y * SIDE + x][channel]));
        }
}

std::vector<uint8_t> CBlockLighter::Blocks(bool glow, CLightStats& stats) const {
    std::vector<uint8_t> blocks(faces.size() * MAP_LIGHTMAP_BYTES, 0);
    std::atomic<int64_t> rays{0};
    ParallelFor(static_cast<int32_t>(faces.size()), settings.threads, [&](int32_t f) {
        int64_t local = 0;
        LightFace(f, glow, &blocks[static_cast<size_t>(f) * MAP_LIGHTMAP_BYTES], local);
        rays += local;
    });
    stats.rays += rays;
    return blocks;
}

}  // namespace

CVector TexelSamplePoint(const CFace& face, int32_t column, int32_t row) {
    return SamplePoint(face, FrameOf(face), column, row);
}

std::vector<uint8_t> ComputeLightBlocks(CBuildNode* root, const std::vector<CBuildNode*>& leaves,
                                        const std::vector<uint8_t>& rows, int32_t rowBytes,
                                        CNameNode* nameTree, const CLightScene& scene,
                                        const CLightSettings& settings, CLightStats* statsOut) {
    CLightStats stats;
    CBlockLighter lighter(root, leaves, rows, rowBytes, scene, settings);
    bool glow = LightGlowingTextures(root, lighter.Sight(), leaves, rows, rowBytes, nameTree,
                                     settings, stats);
    lighter.AssignLights(stats);
    lighter.FindSky(stats);
    std::vector<uint8_t> blocks = lighter.Blocks(glow, stats);
    if (statsOut) *statsOut = stats;
    return blocks;
}
