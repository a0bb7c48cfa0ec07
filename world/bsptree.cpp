#include "world/bsptree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/colour.h"
#include "platform/gdi.h"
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

}  // namespace

// One call for the whole block. A face without lightmap data gets a white
// lightmap, which leaves its texture unchanged.
void PaintLightmap(CTexture& lightmap, const uint8_t* block) {
    HDC dc = lightmap.GetDC();
    if (!dc) return;
    // A top-down bitmap of blue, green, red, unused bytes: 0x00RRGGBB words.
    constexpr int TEXELS = MAP_LIGHTMAP_SIDE * MAP_LIGHTMAP_SIDE;
    uint32_t bits[TEXELS];
    if (block) {
        // Four bytes from a texel on, turned round: red, green, blue in the
        // low three bytes (the last texel has no fourth byte to read).
        for (int i = 0; i + 1 < TEXELS; ++i) {
            uint32_t word;
            std::memcpy(&word, block + i * 3, 4);
            bits[i] = __builtin_bswap32(word) >> 8;
        }
        const uint8_t* last = block + (TEXELS - 1) * 3;
        bits[TEXELS - 1] = (uint32_t{last[0]} << 16) | (uint32_t{last[1]} << 8) | last[2];
    } else {
        std::fill(bits, bits + TEXELS, 0xFFFFFFu);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = MAP_LIGHTMAP_SIDE;
    info.bmiHeader.biHeight = -MAP_LIGHTMAP_SIDE;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, MAP_LIGHTMAP_SIDE, MAP_LIGHTMAP_SIDE, 0, 0, 0, MAP_LIGHTMAP_SIDE,
                      bits, &info, DIB_RGB_COLORS);
    lightmap.ReleaseDC(dc);
}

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
        const MapFaceRecord& source = data->faces[first + i];
        CFace& face = faces[i];
        face.vertexCount = source.vertexCount > 0 ? source.vertexCount : 0;
        if (face.vertexCount > 0) face.vertices = std::make_unique<CLVertex[]>(face.vertexCount);
        if (source.mappingIndex >= 0 && source.mappingIndex < data->mappingCount)
            face.mapping = data->mappings[source.mappingIndex];
        face.textureIndex = source.textureIndex;
        for (int32_t j = 0; j < face.vertexCount; ++j) {
            CLVertex& vertex = face.vertices[j];
            int32_t v = source.vertexIndices[j];
            if (v >= 0 && v < data->vertexCount) vertex.SetPosition(data->vertices[v]);
            vertex.diffuse = white;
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
    }

    // The leaves marked in this leaf's row, in ascending order. Only the
    // bytes the lump holds are read; the rest of a short row is not visible.
    if (data->visibility && data->rowBytes > 0) {
        const size_t start = static_cast<size_t>(index) * static_cast<size_t>(data->rowBytes);
        auto marked = [&](int32_t j) {
            size_t byte = start + static_cast<size_t>(j / 8);
            return byte < data->visibilityBytes && ((data->visibility[byte] >> (j % 8)) & 1);
        };
        int32_t available = 0;
        if (start < data->visibilityBytes) {
            size_t rowLeft = data->visibilityBytes - start;
            available = rowLeft * 8 < static_cast<size_t>(data->leafCount)
                            ? static_cast<int32_t>(rowLeft * 8)
                            : data->leafCount;
        }
        visibleCount = 0;
        for (int32_t j = 0; j < available; ++j)
            if (marked(j)) ++visibleCount;
        visibleLeaves = std::make_unique<CBspLeaf*[]>(visibleCount);
        int32_t n = 0;
        for (int32_t j = 0; j < available; ++j)
            if (marked(j)) visibleLeaves[n++] = data->leafObjects[j];
    }

    // One lightmap per face that can be drawn, painted from the face's block.
    lightmaps = std::make_unique<CTexture[]>(faceCount);
    for (int32_t i = 0; i < faceCount; ++i) {
        CTexture& lightmap = lightmaps[i];
        lightmap.SetStage(1);
        if (data->app && faces[i].vertexCount >= 3 &&
            lightmap.CreateFromMemory(data->app, MAP_LIGHTMAP_SIDE, MAP_LIGHTMAP_SIDE, nullptr,
                                      0) == 0) {
            size_t start = static_cast<size_t>(first + i) * MAP_LIGHTMAP_BYTES;
            bool present = data->lightmaps && start <= data->lightmapBytes &&
                           data->lightmapBytes - start >= MAP_LIGHTMAP_BYTES;
            PaintLightmap(lightmap, present ? data->lightmaps + start : nullptr);
        }
        CFace& face = faces[i];
        ComputeLightmapFrame(face, nullptr, nullptr, nullptr, nullptr);
        for (int32_t j = 0; j < face.vertexCount; ++j) {
            CLVertex& vertex = face.vertices[j];
            vertex.tu1 = Finite(vertex.tu1);
            vertex.tv1 = Finite(vertex.tv1);
            vertex.tu2 = Finite(vertex.tu2);
            vertex.tv2 = Finite(vertex.tv2);
        }
    }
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
    visibleLeaves.reset();
    visibleCount = 0;
}

bool CBspLeaf::DrawFromPoint(CWorldApp* app, const CVector*) {
    DrawFaces(app);
    for (int32_t i = 0; i < visibleCount; ++i) visibleLeaves[i]->DrawFaces(app);
    return true;
}

bool CBspLeaf::DrawAll(CWorldApp* app) {
    DrawFaces(app);
    return true;
}
