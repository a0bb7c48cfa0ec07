// Polygon operations of the map compiler on faces, with its tolerance of
// 0.2: distances of smaller magnitude count as lying on the plane.
#pragma once

#include <cstdint>
#include <vector>

#include "core/face.h"
#include "core/plane.h"

constexpr float COMPILER_EPSILON = 0.2f;
// Half-width of the square laid on a plane for a brush face.
constexpr float COMPILER_BASE_SIZE = 5800.0f;
// Half-width of the square laid on a plane for portals, centred on the
// plane's point nearest the origin. Brush maps keep within
// COMPILER_MAP_LIMIT of the origin on every axis, also after a move that
// puts the start at the origin: every point of the map is then less than
// 2 * limit * sqrt(3) < COMPILER_PORTAL_BASE_SIZE from the origin, so no
// square misses a part of the map. Floats keep 0.008 units at this size,
// well inside the 0.2 tolerance.
constexpr float COMPILER_PORTAL_BASE_SIZE = 65536.0f;
constexpr float COMPILER_MAP_LIMIT = 16384.0f;

// Side codes of ClassifyFace.
constexpr int FACE_FRONT = 1;
constexpr int FACE_BACK = -1;
constexpr int FACE_ON = 0;
constexpr int FACE_SPANNING = -2;

// Vertices collected while a face is split. Appends at the end, pops from
// the front.
class CVertexList {
public:
    void Append(const CLVertex& vertex) { vertices.push_back(vertex); }
    // Copies the first vertex out and drops it; false when the list was empty.
    bool Pop(CLVertex& vertex);
    int32_t Count() const { return static_cast<int32_t>(vertices.size() - head); }
    void Clear() {
        vertices.clear();
        head = 0;
    }
    const CLVertex* Data() const { return vertices.data() + head; }

private:
    std::vector<CLVertex> vertices;
    size_t head = 0;
};

// dst becomes a copy of src (vertices, plane candidate, mapping, indices);
// when src has no vertices only the count is copied. False on lack of memory.
bool CopyFace(CFace& dst, const CFace& src);
void ClearFace(CFace& face);
inline bool NearlyEqual(float a, float b, float eps) {
    float diff = a - b;
    return (diff < 0 ? -diff : diff) < eps;
}
// Every vertex within the band (false for a face without vertices).
bool IsFaceOnPlane(const CPlane& plane, const CFace& face);
// Signed distance of the vertex, in the order every test here sums it.
inline float VertexDistance(const CPlane& plane, const CLVertex& v) {
    return plane.normal.x * v.x + plane.normal.y * v.y + plane.normal.z * v.z + plane.d;
}
int ClassifyFace(const CFace& face, const CPlane& plane);
// The parts of face behind and in front of plane. An output whose part has
// 2 vertices or fewer keeps its old vertices; callers pass cleared faces and
// test the count. False for a face without vertices.
bool SplitFace(const CPlane& plane, const CFace& face, CFace& back, CFace& front);
// The vertices of the polygon's parts in front of and behind plane, written
// to front and back (room for 2 * n vertices each) with their numbers, from
// the vertices' distances to it (dist[i] for vertices[i]): the work of
// SplitFace without the faces.
void SplitVertices(const CPlane& plane, const CLVertex* vertices, int32_t n, const float* dist,
                   CLVertex* front, int32_t& frontCount, CLVertex* back, int32_t& backCount);
// Counts the vertices SplitFace would give each part, without building them.
void CountSplit(const CPlane& plane, const CFace& face, int32_t& backCount, int32_t& frontCount);
// 1 when every vertex is at least 0.2 in front of plane, -1 when every vertex
// is at least 0.2 behind, else 0 (also for a face without vertices). Such a
// face comes out of SplitFace whole on its side and empty on the other.
int WholeSide(const CPlane& plane, const CFace& face);
// The part of face on or in front of plane (threshold 0, no band).
bool ClipFace(const CPlane& plane, const CFace& face, CFace& out);
// face becomes a square of half-width size on plane, centred on the plane's
// point nearest the origin. A normal that is far from unit length is
// normalized in place first.
bool MakeBaseWinding(float size, CPlane& plane, CFace& face);
// The same square centred on the point of the plane nearest `around`.
bool MakeBaseWindingAt(float size, CPlane& plane, const CVector& around, CFace& face);
