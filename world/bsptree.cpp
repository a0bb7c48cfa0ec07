#include "world/bsptree.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/colour.h"
#include "world/worldapp.h"

namespace {

// Faces whose texture has no known size are mapped as if it were this wide
// and high.
constexpr int WORLD_DEFAULT_TEXTURE_SIZE = 256;

// Texture and lightmap coordinates from degenerate mappings (a zero scale)
// would not be finite; such coordinates become 0.
float Finite(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

// Set bits, summed in pairs, nibbles and bytes (no instruction for it is
// assumed).
int32_t BitCount(uint64_t word) {
    word = word - ((word >> 1) & 0x5555555555555555u);
    word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int32_t>((word * 0x0101010101010101u) >> 56);
}

CBspElementPtr MakeChild(const MapBuildData* data, int32_t reference) {
    if (reference > 0) {
        if (reference - 1 >= data->nodeCount) return nullptr;
        CBspElementPtr node(new CBspNode);
        node->Build(data, reference - 1);
        return node;
    }
    if (reference < 0) {
        int64_t leaf = -(static_cast<int64_t>(reference) + 1);
        if (leaf >= data->leafCount || !data->leafObjects) return nullptr;
        return CBspElementPtr(data->leafObjects[leaf]);
    }
    return nullptr;
}

// A block of white texels: the lightmap of a face without lightmap data,
// which leaves its texture unchanged.
const uint8_t* WhiteBlock() {
    static const std::array<uint8_t, MAP_LIGHTMAP_BYTES> white = [] {
        std::array<uint8_t, MAP_LIGHTMAP_BYTES> texels{};
        texels.fill(0xFF);
        return texels;
    }();
    return white.data();
}

}  // namespace

void CBspElementDeleter::operator()(CBspElement* element) const {
    if (!element) return;
    if (element->IsLeaf())
        delete static_cast<CBspLeaf*>(element);
    else
        delete static_cast<CBspNode*>(element);
}

// ---------------------------------------------------------------- nodes

CBspNode::CBspNode() = default;
CBspNode::~CBspNode() = default;

bool CBspNode::Build(const MapBuildData* data, int32_t index) {
    if (!data || !data->nodes || index < 0 || index >= data->nodeCount) return false;
    const MapNodeRecord& record = data->nodes[index];
    plane = record.plane;
    // Depth first, the back subtree before the front one.
    back = MakeChild(data, record.back);
    front = MakeChild(data, record.front);
    return true;
}

void CBspNode::Clear() {
    for (CBspElementPtr* child : {&front, &back}) {
        if (*child) (*child)->Clear();
        child->reset();
    }
}

bool CBspNode::ContainsPoint(const CVector* point) {
    float distance = plane.Distance(*point);
    if (distance > WORLD_PLANE_BAND) return front && front->ContainsPoint(point);
    if (distance < -WORLD_PLANE_BAND) return back && back->ContainsPoint(point);
    // Within the band (and for a distance that is not a number): either side.
    return (front && front->ContainsPoint(point)) || (back && back->ContainsPoint(point));
}

bool CBspNode::DrawFromPoint(CWorldApp* app, const CVector* point) {
    if (plane.Distance(*point) > 0) return front && front->DrawFromPoint(app, point);
    return back && back->DrawFromPoint(app, point);
}

bool CBspNode::DrawAll(CWorldApp* app) {
    if (front) front->DrawAll(app);
    if (back) back->DrawAll(app);
    return true;
}

// ---------------------------------------------------------------- leaves

CBspLeaf::CBspLeaf() = default;
CBspLeaf::~CBspLeaf() = default;

bool CBspLeaf::Build(const MapBuildData* data, int32_t index) {
    if (!data || !data->leaves || index < 0 || index >= data->leafCount) return false;
    const MapLeafRecord& record = data->leaves[index];
    const int64_t first = record.firstFace;
    faceCount = record.faceCount > 0 ? record.faceCount : 0;
    if (first < 0 || first + faceCount > data->faceCount || !data->faces) faceCount = 0;

    if (faceCount > 0) faces = std::make_unique<CFace[]>(faceCount);
    const uint32_t white = MakeColour(1.0f, 1.0f, 1.0f, 1.0f);
    for (int32_t i = 0; i < faceCount; ++i) {
        const CMapFace& source = data->faces[first + i];
        CFace& face = faces[i];
        face.vertexCount = source.vertexCount > 0 ? source.vertexCount : 0;
        if (!data->vertexIndices || source.firstIndex > data->vertexIndexCount ||
            data->vertexIndexCount - source.firstIndex < static_cast<size_t>(face.vertexCount))
            face.vertexCount = 0;
        if (face.vertexCount > 0)
            face.vertices = std::make_unique_for_overwrite<CLVertex[]>(face.vertexCount);
        if (source.mappingIndex >= 0 && source.mappingIndex < data->mappingCount)
            face.mapping = data->mappings[source.mappingIndex];
        face.textureIndex = source.textureIndex;
        const int32_t* indices = data->vertexIndices + source.firstIndex;
        for (int32_t j = 0; j < face.vertexCount; ++j) {
            int32_t v = indices[j];
            face.vertices[j] =
                CLVertex(v >= 0 && v < data->vertexCount ? data->vertices[v] : CVector(0, 0, 0),
                         white, 0, 0, 0, 0);
        }
        const TextureSizeNode* size =
            data->textureSizes ? data->textureSizes->FindByIndex(face.textureIndex) : nullptr;
        int width = WORLD_DEFAULT_TEXTURE_SIZE;
        int height = WORLD_DEFAULT_TEXTURE_SIZE;
        if (size && size->width != 0 && size->height != 0) {
            width = size->width;
            height = size->height;
        }
        ComputeTextureCoordinates(face, face.mapping, width, height);
        ComputeLightmapFrame(face, nullptr, nullptr, nullptr, nullptr);
        for (int32_t j = 0; j < face.vertexCount; ++j) {
            CLVertex& vertex = face.vertices[j];
            vertex.tu1 = Finite(vertex.tu1);
            vertex.tv1 = Finite(vertex.tv1);
            vertex.tu2 = Finite(vertex.tu2);
            vertex.tv2 = Finite(vertex.tv2);
        }
    }

    // The leaves marked in this leaf's row. Only the bytes the lump holds
    // are read; the rest of a short row is not visible.
    visibility.reset();
    row = nullptr;
    rowBits = 0;
    visibleCount = 0;
    if (data->visibility && data->rowBytes > 0 && data->worldVisibility) {
        const size_t start = static_cast<size_t>(index) * static_cast<size_t>(data->rowBytes);
        if (start < data->visibilityBytes) {
            size_t rowLeft = data->visibilityBytes - start;
            rowBits = rowLeft * 8 < static_cast<size_t>(data->leafCount)
                          ? static_cast<int32_t>(rowLeft * 8)
                          : data->leafCount;
            row = data->visibility + start;
            visibility = data->worldVisibility;
            ForEachVisibilityWord(row, rowBits,
                                  [&](uint64_t word, size_t) { visibleCount += BitCount(word); });
        }
    }

    // One lightmap per face that can be drawn, painted from the face's block,
    // all of the leaf's made together.
    lightmaps = std::make_unique<CTexture[]>(faceCount);
    std::vector<CTexture*> drawn;
    std::vector<const uint8_t*> blocks;
    drawn.reserve(static_cast<size_t>(faceCount));
    blocks.reserve(static_cast<size_t>(faceCount));
    for (int32_t i = 0; i < faceCount; ++i) {
        lightmaps[i].SetStage(1);
        if (faces[i].vertexCount < 3) continue;
        size_t start = static_cast<size_t>(first + i) * MAP_LIGHTMAP_BYTES;
        bool present = data->lightmaps && start <= data->lightmapBytes &&
                       data->lightmapBytes - start >= MAP_LIGHTMAP_BYTES;
        drawn.push_back(&lightmaps[i]);
        blocks.push_back(present ? data->lightmaps + start : WhiteBlock());
    }
    if (data->app && data->lightmapModel)
        CTexture::CreateRgbSetLike(data->app, *data->lightmapModel, drawn.data(), blocks.data(),
                                   drawn.size());
    return true;
}

void CBspLeaf::Clear() {
    if (lightmaps) {
        for (int32_t i = 0; i < faceCount; ++i) lightmaps[i].ReleaseSurface();
    }
    lightmaps.reset();
    if (faces) {
        for (int32_t i = 0; i < faceCount; ++i) faces[i].Clear();
    }
    faces.reset();
    faceCount = 0;
    visibility.reset();
    row = nullptr;
    rowBits = 0;
    visibleCount = 0;
}

bool CBspLeaf::DrawFromPoint(CWorldApp* app, const CVector*) {
    DrawFaces(app);
    ForEachVisible([app](CBspLeaf* leaf) { leaf->DrawFaces(app); });
    return true;
}

std::vector<CBspLeaf*> CBspLeaf::VisibleLeaves() const {
    std::vector<CBspLeaf*> leaves;
    leaves.reserve(static_cast<size_t>(visibleCount));
    ForEachVisible([&](CBspLeaf* leaf) { leaves.push_back(leaf); });
    return leaves;
}

bool CBspLeaf::DrawAll(CWorldApp* app) {
    DrawFaces(app);
    return true;
}
