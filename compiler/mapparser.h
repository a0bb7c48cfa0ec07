// Parser for brush map text files: the brushes of the world entity become
// faces, with de-duplicating indexes of mappings, texture names and planes.
#pragma once

#include <cstdint>

#include "compiler/lightrecord.h"
#include "compiler/tokenizer.h"
#include "core/face.h"
#include "core/plane.h"
#include "core/texmapping.h"

// Index nodes: binary search trees, `after` holding the keys that sort after
// the node's, `before` those that sort before.
struct CMappingNode {
    CTexMapping mapping;
    int32_t index = 0;
    CMappingNode* after = nullptr;
    CMappingNode* before = nullptr;
};

struct CNameNode {
    CLightRecord properties;  // filled from the light file
    CToken name;
    int32_t index = 0;
    CNameNode* after = nullptr;
    CNameNode* before = nullptr;
};

struct CPlaneNode {
    CPlane plane;  // first, so that the node serves as its face's plane
    int32_t index = 0;
    CPlaneNode* after = nullptr;
    CPlaneNode* before = nullptr;
    int32_t unused = 0;
};

struct CFaceListNode {
    CFace face;
    CMappingNode* mappingRef = nullptr;  // carried along by the tree builder
    CNameNode* nameRef = nullptr;        // carried along by the tree builder
    CPlaneNode* planeRef = nullptr;      // owned by the plane index, or null
    CFaceListNode* next = nullptr;
};

// Faces as a singly linked list, the most recent first, with the indexes
// that own the mappings, names and planes the faces refer to.
struct CFaceList {
    CMappingNode* mappingTree = nullptr;
    CNameNode* nameTree = nullptr;
    CPlaneNode* planeTree = nullptr;
    CFaceListNode* faceList = nullptr;
    int32_t faceCount = 0;
    int32_t nameCount = 0;
    int32_t mappingCount = 0;
    uint8_t isLeaf = 0;  // tree builder: no face keeps a plane of its own

    CFaceList() = default;
    CFaceList(const CFaceList&) = delete;
    CFaceList& operator=(const CFaceList&) = delete;
    ~CFaceList();
};

bool ParseMapFile(const char* path, CFaceList& result);
bool ParseWorldspawn(CTokenizer& tokenizer, CFaceList& result);
bool ParseBrush(CTokenizer& tokenizer, CFaceList& result);
bool ReadPlanePoints(CTokenizer& tokenizer, CPlane& plane);
bool ReadTextureMapping(CTokenizer& tokenizer, CTexMapping& mapping);

// Insert-or-find: the node holding an equal key, or a new one holding a copy.
// Null only when memory runs out.
CMappingNode* AddMapping(CMappingNode** slot, const CTexMapping& mapping);
CNameNode* AddTextureName(CNameNode** slot, const CToken& name);
CPlaneNode* AddPlane(CPlaneNode** slot, const CPlane& plane);

// Numbers an index in pre-order (node, after, before) from counter; returns
// the number of nodes.
int32_t NumberTree(CMappingNode* root, int32_t counter);
int32_t NumberTree(CNameNode* root, int32_t counter);
int32_t NumberTree(CPlaneNode* root, int32_t counter);
void AssignFaceIndices(CFaceListNode* first);
void FreeFaceList(CFaceList* result);

// Mapping order: s axis, t axis, offsets, scales; the rotation is ignored.
int CompareMappings(const CTexMapping& a, const CTexMapping& b);
// Plane order: d, then the normal's x, y, z.
int ComparePlanes(const CPlane& a, const CPlane& b);
