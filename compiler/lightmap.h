// Lightmaps of the compiler: 16 x 16 luxels per face of every reached leaf,
// glowing textures from a light file, a direct, a gather and a bounce pass.
// The passes share each leaf's light out to its receivers; threads is how
// many threads they run on (1: the calling thread alone), with the same
// luxels for any count.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/bsptree.h"
#include "compiler/lightrecord.h"
#include "compiler/lightsight.h"
#include "compiler/mapparser.h"
#include "compiler/treewalk.h"

// A node of the light tree, keyed by texture index.
struct CLightNode {
    int32_t key = 0;
    CLightRecord light;
    CLightNode* left = nullptr;   // keys less than or equal
    CLightNode* right = nullptr;  // greater keys
};

CLightNode* LoadLights(CNameNode* nameTree, const char* fileName);
CLightNode* FindLight(CLightNode* lightTree, int32_t textureIndex);
void FreeLightTree(CLightNode** slot);
void CreateLightmaps(CBuildNode* node, CLightNode* lightTree);
bool CreateLuxels(CFaceLightmap& lightmap, CFace& face);
bool InitEmissive(CFaceLightmap& lightmap, CFace& face, const CLightRecord& light);
void FreeFaceLightmap(CFaceLightmap& lightmap);
// What one emitting luxel adds at a point: its colour scaled by intensity
// and area over the squared distance.
CLightRecord LuxelLight(const CLuxel& light, const CVector& at);
// One emitting luxel's light on the luxels of a receiving leaf.
void LightLeaf(const CBuildNode* root, const CFaceLightmap* emitter, const CLuxel* light,
               CBuildNode* receiver);
// The glowing faces of the lit leaves below node light their receivers.
void DirectLight(const CBuildNode* root, CBuildNode* node, int threads = 1);
void GatherFaceColours(CBuildNode* node);
// Every face below node that does not glow shines its gathered colour on
// its leaf's receivers.
void BounceLight(const CBuildNode* root, CBuildNode* node, int threads = 1);
// The direct, gather and bounce passes over the whole tree, with the lines
// of sight of sight (made from root). Returns the lines of sight tested.
int64_t RunGlowPasses(CBuildNode* root, const CSightTree& sight, int threads);
// The centre of a face's corners and the radius of the sphere about it
// that holds them.
void FaceSphere(const CFace& face, CVector& centre, float& radius);

// Gives every reached leaf all reached leaves (itself included) as receivers.
void SetReceivers(CBuildNode* root);
// The whole lighting run over a flooded tree: lights from the light file,
// luxels, receivers, then the direct, gather and bounce passes.
void ComputeLightmaps(CBuildNode* root, CNameNode* nameTree, const char* lightFile);
