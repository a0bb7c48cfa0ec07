// The world: a BSP tree of nodes that split space by a plane and leaves that
// hold the faces of their convex region, built once per map from the
// loader's tables. Drawing is driven by the map's leaf-to-leaf visibility;
// the z-buffer resolves the rest.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/face.h"
#include "core/plane.h"
#include "core/texmapping.h"
#include "core/vector.h"
#include "map/mapformat.h"
#include "map/mapreader.h"
#include "textures/texture.h"
#include "world/texturesize.h"

class CApplication;
class CWorldApp;
class CBspLeaf;

// The visibility rows of a world (one bit per leaf, as the map stores them)
// and its leaves by index, shared by the leaves.
struct CWorldVisibility {
    std::vector<uint8_t> rows;
    std::vector<CBspLeaf*> leaves;  // not owned
};

// What every Build call of one load reads. The tables belong to the loader.
struct MapBuildData {
    const CVector* vertices = nullptr;
    const CTexMapping* mappings = nullptr;
    const CTextureSizeIndex* textureSizes = nullptr;
    const std::string* textureNames = nullptr;
    const CMapFace* faces = nullptr;
    const int32_t* vertexIndices = nullptr;  // the faces' runs of vertex indices
    const MapLeafRecord* leaves = nullptr;
    const MapNodeRecord* nodes = nullptr;
    int32_t faceCount = 0;
    const uint8_t* visibility = nullptr;  // null when the map has none
    int32_t rowBytes = 0;                 // (leafCount + 7) / 8
    int32_t leafCount = 0;
    const uint8_t* lightmaps = nullptr;      // 768 bytes per face
    CBspLeaf* const* leafObjects = nullptr;  // one per leaf record
    // The rows and leaves above, which the leaves keep.
    std::shared_ptr<const CWorldVisibility> worldVisibility;
    CApplication* app = nullptr;  // null: lightmaps are not made
    // A blank lightmap made through the format search: the load's lightmaps
    // are made like it. Null: they are not made.
    const CTexture* lightmapModel = nullptr;
    // Table lengths, so that nothing is read past them.
    int32_t vertexCount = 0;
    int32_t mappingCount = 0;
    int32_t nodeCount = 0;
    size_t vertexIndexCount = 0;
    size_t visibilityBytes = 0;
    size_t lightmapBytes = 0;
};

// Slot order is fixed: Build, Clear, ContainsPoint, IsLeaf, GetPlane,
// DrawFromPoint, DrawAll. There is no virtual destructor here; elements are
// deleted as their own class (CBspElementDeleter).
class CBspElement {
public:
    virtual bool Build(const MapBuildData* data, int32_t index) = 0;
    virtual void Clear() = 0;
    virtual bool ContainsPoint(const CVector* point) = 0;
    virtual bool IsLeaf() = 0;
    virtual CPlane GetPlane() = 0;
    virtual bool DrawFromPoint(CWorldApp* app, const CVector* point) = 0;
    virtual bool DrawAll(CWorldApp* app) = 0;

protected:
    ~CBspElement() = default;
};

struct CBspElementDeleter {
    void operator()(CBspElement* element) const;
};
using CBspElementPtr = std::unique_ptr<CBspElement, CBspElementDeleter>;

class CBspNode : public CBspElement {
public:
    CBspNode();
    virtual ~CBspNode();  // frees both subtrees

    bool Build(const MapBuildData* data, int32_t index) override;
    void Clear() override;
    bool ContainsPoint(const CVector* point) override;
    bool IsLeaf() override { return false; }
    CPlane GetPlane() override { return plane; }
    bool DrawFromPoint(CWorldApp* app, const CVector* point) override;
    bool DrawAll(CWorldApp* app) override;

    CPlane plane{};        // zero until Build
    CBspElementPtr front;  // null: solid space
    CBspElementPtr back;   // behind or on the plane; null: solid space
};

// Point-test band: within this distance of a plane both sides are tried.
constexpr float WORLD_PLANE_BAND = 0.2f;

class CBspLeaf : public CBspElement {
public:
    CBspLeaf();
    virtual ~CBspLeaf();

    bool Build(const MapBuildData* data, int32_t index) override;
    void Clear() override;
    bool ContainsPoint(const CVector*) override { return true; }
    bool IsLeaf() override { return true; }
    CPlane GetPlane() override { return plane; }
    bool DrawFromPoint(CWorldApp* app, const CVector* point) override;
    bool DrawAll(CWorldApp* app) override;

    // Draws every face: surface texture on stage 0, lightmap on stage 1.
    bool DrawFaces(CWorldApp* app);

    // Calls use(leaf) for every leaf this one sees, in ascending index.
    template <class Use>
    void ForEachVisible(Use&& use) const;
    // The same leaves as a list.
    std::vector<CBspLeaf*> VisibleLeaves() const;

    std::unique_ptr<CFace[]> faces;
    int32_t faceCount = 0;
    CPlane plane{};                         // never filled by Build: zero
    int32_t visibleCount = 0;               // leaves this one sees
    std::unique_ptr<CTexture[]> lightmaps;  // one per face

private:
    // What this leaf sees is its row of the world's visibility, read where
    // it is drawn: a list of leaf pointers would take 64 times the memory.
    std::shared_ptr<const CWorldVisibility> visibility;
    const uint8_t* row = nullptr;  // inside visibility->rows
    int32_t rowBits = 0;           // the bits of the row that the lump holds
};

// Calls use(word, first leaf) for every nonzero word of 64 leaves in a row
// of `bits` bits; bits past the last one are masked off.
template <class Use>
void ForEachVisibilityWord(const uint8_t* row, int32_t bits, Use&& use) {
    const size_t fullBytes = static_cast<size_t>(bits) / 8;
    const unsigned tailBits = static_cast<unsigned>(bits) % 8;
    size_t b = 0;
    for (; b + 8 <= fullBytes; b += 8) {
        uint64_t word;
        std::memcpy(&word, row + b, 8);
        if (word) use(word, b * 8);
    }
    for (; b < fullBytes; ++b)
        if (row[b]) use(uint64_t{row[b]}, b * 8);
    if (tailBits) use(uint64_t{row[fullBytes]} & ((1u << tailBits) - 1), fullBytes * 8);
}

template <class Use>
void CBspLeaf::ForEachVisible(Use&& use) const {
    if (!row || !visibility) return;
    CBspLeaf* const* leaves = visibility->leaves.data();
    ForEachVisibilityWord(row, rowBits, [&](uint64_t word, size_t firstLeaf) {
        for (; word != 0; word &= word - 1) use(leaves[firstLeaf + __builtin_ctzll(word)]);
    });
}

// Builds the tree under root from tables that passed the reader's checks:
// the leaves first (in ascending order), then the nodes from record 0. The
// texture sizes may be null (every face gets the default size) and so may
// app (no lightmaps are made). root must have no children.
void BuildWorld(CBspNode& root, const CMapContents& map, const CTextureSizeIndex* sizes,
                CApplication* app);
