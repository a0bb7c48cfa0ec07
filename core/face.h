// A face of the world tree and of the map compiler, with the two
// coordinate rules both of them apply to faces.
#pragma once

#include <cstdint>
#include <memory>

#include "core/plane.h"
#include "core/texmapping.h"
#include "core/vertex.h"

class CFace {
public:
    int32_t vertexCount = 0;
    std::unique_ptr<CLVertex[]> vertices;  // fan order
    std::unique_ptr<CPlane> facePlane;     // null in the viewer
    CTexMapping mapping{};
    int32_t textureIndex = 0;
    int32_t mappingIndex = 0;

    CFace() = default;
    CFace(CFace&&) noexcept = default;
    CFace& operator=(CFace&&) noexcept = default;

    // Frees the vertices and the plane; the count becomes 0.
    void Clear();
};

// Texture coordinates tu1/tv1 of every vertex from the mapping, in units of
// a width x height texture. Faces of fewer than 3 vertices are left alone.
void ComputeTextureCoordinates(CFace& face, const CTexMapping& mapping, int width, int height);

// Lightmap coordinates tu2/tv2 of every vertex: 0..1 across the face's
// bounding rectangle in its (U, V) frame, U along the first edge taken
// backwards. Optionally yields the normal, the rectangle's corner and the
// steps of one lightmap texel (1/16 of the rectangle along U and V); any
// out-parameter may be null. Faces of fewer than 3 vertices keep their
// coordinates and yield a zero frame at their first vertex. Along an axis of
// zero extent, or when the first three corners do not span a frame, the
// coordinates and steps along it are 0, never non-finite.
void ComputeLightmapFrame(CFace& face, CVector* normal, CVector* corner, CVector* uStep,
                          CVector* vStep);
