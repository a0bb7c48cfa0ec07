#include "compiler/mapparser.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "compiler/brush.h"
#include "core/matrix.h"

namespace {

template <typename T>
int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareVectors(const CVector& a, const CVector& b) {
    if (int c = Order(a.x, b.x)) return c;
    if (int c = Order(a.y, b.y)) return c;
    return Order(a.z, b.z);
}

// Reads one coordinate triple a b c as the vector (a, c, b).
void ReadTriple(CTokenizer& tokenizer, CVector& v) {
    CToken token;
    float values[3] = {0, 0, 0};
    for (float& value : values) {
        token.Clear();
        tokenizer.NextToken(token);
        value = token.ToFloat();
    }
    v = CVector(values[0], values[2], values[1]);
}

float ReadFloat(CTokenizer& tokenizer) {
    CToken token;
    tokenizer.NextToken(token);
    return token.ToFloat();
}

int32_t ReadInt(CTokenizer& tokenizer) {
    CToken token;
    tokenizer.NextToken(token);
    return token.ToInt();
}

void SkipToken(CTokenizer& tokenizer) {
    CToken token;
    tokenizer.NextToken(token);
}

// Insert-or-find over any index; compare(nodeKey, key) < 0 when the node's
// key sorts before the new one.
template <typename Node, typename Compare, typename Make>
Node* InsertOrFind(Node** slot, Compare compare, Make make) {
    while (*slot) {
        int c = compare(*slot);
        if (c == 0) return *slot;
        slot = c < 0 ? &(*slot)->after : &(*slot)->before;
    }
    *slot = make();
    return *slot;
}

template <typename Node>
int32_t NumberNodes(Node* root, int32_t counter) {
    // Pre-order (node, after, before) with an explicit stack: the indexes are
    // unbalanced and can be as deep as they are large.
    int32_t count = 0;
    std::vector<Node*> stack;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        node->index = counter + count++;
        if (node->before) stack.push_back(node->before);
        if (node->after) stack.push_back(node->after);
    }
    return count;
}

template <typename Node>
void FreeIndex(Node** slot) {
    // Post-order (before, after, node) without recursion.
    std::vector<std::pair<Node*, bool>> stack;
    if (*slot) stack.push_back({*slot, false});
    while (!stack.empty()) {
        auto [node, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            delete node;
            continue;
        }
        stack.push_back({node, true});
        if (node->after) stack.push_back({node->after, false});
        if (node->before) stack.push_back({node->before, false});
    }
    *slot = nullptr;
}

}  // namespace

CFaceList::~CFaceList() {
    FreeFaceList(this);
}

int CompareMappings(const CTexMapping& a, const CTexMapping& b) {
    if (int c = CompareVectors(a.sAxis, b.sAxis)) return c;
    if (int c = CompareVectors(a.tAxis, b.tAxis)) return c;
    if (int c = Order(a.sOffset, b.sOffset)) return c;
    if (int c = Order(a.tOffset, b.tOffset)) return c;
    if (int c = Order(a.sScale, b.sScale)) return c;
    return Order(a.tScale, b.tScale);
}

int ComparePlanes(const CPlane& a, const CPlane& b) {
    if (int c = Order(a.d, b.d)) return c;
    return CompareVectors(a.normal, b.normal);
}

CMappingNode* AddMapping(CMappingNode** slot, const CTexMapping& mapping) {
    return InsertOrFind(
        slot, [&](CMappingNode* node) { return CompareMappings(node->mapping, mapping); },
        [&]() -> CMappingNode* {
            CMappingNode* node = new (std::nothrow) CMappingNode;
            if (node) node->mapping = mapping;
            return node;
        });
}

CNameNode* AddTextureName(CNameNode** slot, const CToken& name) {
    const char* text = name.GetText() ? name.GetText() : "";
    return InsertOrFind(
        slot,
        [&](CNameNode* node) {
            const char* nodeText = node->name.GetText() ? node->name.GetText() : "";
            int c = std::strcmp(nodeText, text);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        },
        [&]() -> CNameNode* {
            CNameNode* node = new (std::nothrow) CNameNode;
            if (node) node->name = name;
            return node;
        });
}

CPlaneNode* AddPlane(CPlaneNode** slot, const CPlane& plane) {
    return InsertOrFind(
        slot, [&](CPlaneNode* node) { return ComparePlanes(node->plane, plane); },
        [&]() -> CPlaneNode* {
            CPlaneNode* node = new (std::nothrow) CPlaneNode;
            if (node) node->plane = plane;
            return node;
        });
}

int32_t NumberTree(CMappingNode* root, int32_t counter) {
    return NumberNodes(root, counter);
}
int32_t NumberTree(CNameNode* root, int32_t counter) {
    return NumberNodes(root, counter);
}
int32_t NumberTree(CPlaneNode* root, int32_t counter) {
    return NumberNodes(root, counter);
}

void AssignFaceIndices(CFaceListNode* first) {
    for (CFaceListNode* node = first; node; node = node->next) {
        if (node->nameRef) node->face.textureIndex = node->nameRef->index;
        if (node->mappingRef) node->face.mappingIndex = node->mappingRef->index;
    }
}

void FreeFaceList(CFaceList* result) {
    if (!result) return;
    FreeIndex(&result->planeTree);
    FreeIndex(&result->mappingTree);
    FreeIndex(&result->nameTree);
    CFaceListNode* node = result->faceList;
    while (node) {
        CFaceListNode* next = node->next;
        delete node;
        node = next;
    }
    result->faceList = nullptr;
    result->faceCount = 0;
}

bool ReadPlanePoints(CTokenizer& tokenizer, CPlane& plane) {
    CVector points[3];
    CToken token;
    for (CVector& point : points) {
        token.Clear();
        if (!tokenizer.NextToken(token) || !token.Equals("(")) return false;
        ReadTriple(tokenizer, point);
        SkipToken(tokenizer);
    }
    plane = CPlane(points[0], points[1], points[2]);
    return true;
}

bool ReadTextureMapping(CTokenizer& tokenizer, CTexMapping& mapping) {
    CToken token;
    if (!tokenizer.NextToken(token) || !token.Equals("[")) return false;
    ReadTriple(tokenizer, mapping.sAxis);
    mapping.sOffset = ReadInt(tokenizer);
    SkipToken(tokenizer);
    SkipToken(tokenizer);
    ReadTriple(tokenizer, mapping.tAxis);
    mapping.tOffset = ReadInt(tokenizer);
    SkipToken(tokenizer);
    mapping.rotation = ReadFloat(tokenizer);
    mapping.sScale = ReadFloat(tokenizer);
    mapping.tScale = ReadFloat(tokenizer);
    if (mapping.rotation != 0.0f) {
        CVector axis = Cross(mapping.tAxis, mapping.sAxis);
        float angle = mapping.rotation * 3.14159f / 180.0f;
        CMatrix m(true);
        m.RotationAxis(axis.x, axis.y, axis.z, angle, true);
        try {
            mapping.sAxis = Normalized(Transform(mapping.sAxis, m));
            mapping.tAxis = Normalized(Transform(mapping.tAxis, m));
        } catch (int) {
            // A rotation matrix has w = 1; only non-finite axes get here.
        }
    }
    return true;
}

bool ParseBrush(CTokenizer& tokenizer, CFaceList& result) {
    int32_t n = 0;
    for (;;) {
        CPlane plane;
        if (!ReadPlanePoints(tokenizer, plane)) break;
        CToken name;
        if (!tokenizer.NextToken(name)) break;
        CTexMapping mapping{};
        if (!ReadTextureMapping(tokenizer, mapping)) break;
        CFace base;
        if (!MakeBrushBaseFace(plane, base)) return false;
        CFaceListNode* node = new (std::nothrow) CFaceListNode;
        if (!node) return false;
        node->face = std::move(base);
        node->next = result.faceList;
        result.faceList = node;
        ApplyBrushMapping(node->face, mapping);
        node->planeRef = AddPlane(&result.planeTree, plane);
        node->nameRef = AddTextureName(&result.nameTree, name);
        node->mappingRef = AddMapping(&result.mappingTree, mapping);
        ++result.faceCount;
        ++n;
    }
    CutBrushFaces(result.faceList, n);
    return true;
}

bool ParseWorldspawn(CTokenizer& tokenizer, CFaceList& result) {
    CToken token;
    while (tokenizer.NextToken(token)) {
        if (token.Equals("{"))
            ParseBrush(tokenizer, result);
        else if (token.Equals("}"))
            return true;
    }
    return false;
}

bool ParseMapFile(const char* path, CFaceList& result) {
    CTokenizer tokenizer;
    if (!tokenizer.Open(path)) return false;
    CToken token;
    while (tokenizer.NextToken(token)) {
        if (!token.Equals("\"classname\"")) continue;
        if (tokenizer.NextToken(token) && token.Equals("\"worldspawn\""))
            ParseWorldspawn(tokenizer, result);
    }
    tokenizer.Close();
    result.mappingCount = NumberTree(result.mappingTree, 0);
    result.nameCount = NumberTree(result.nameTree, 0);
    AssignFaceIndices(result.faceList);
    return true;
}
