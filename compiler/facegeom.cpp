#include "compiler/facegeom.h"

#include <cmath>
#include <cstring>
#include <new>

#include "compiler/winding.h"

namespace {

// A new vertex on the edge a-b where it meets the plane: position and
// surface coordinates interpolated, colours from a.
CLVertex Crossing(const CPlane& plane, const CLVertex& a, const CLVertex& b) {
    CVector pa = a.Position();
    CVector pb = b.Position();
    float na = Dot(plane.normal, pa);
    float nb = Dot(plane.normal, pb);
    float t = (-plane.d - na) / (nb - na);
    CLVertex v;
    v.SetPosition(pa + (pb - pa) * t);
    v.reserved = 0;
    v.diffuse = a.diffuse;
    v.specular = a.specular;
    v.tu1 = a.tu1 + t * (b.tu1 - a.tu1);
    v.tv1 = a.tv1 + t * (b.tv1 - a.tv1);
    v.tu2 = 0;
    v.tv2 = 0;
    return v;
}

bool CopyPlane(CFace& dst, const CFace& src) {
    if (!src.facePlane) return true;
    CPlane* plane = new (std::nothrow) CPlane(*src.facePlane);
    if (!plane) return false;
    dst.facePlane.reset(plane);
    return true;
}

void CopyTags(CFace& dst, const CFace& src) {
    dst.mapping = src.mapping;
    dst.textureIndex = src.textureIndex;
    dst.mappingIndex = src.mappingIndex;
}

// Replaces face's vertices with count vertices from source; false on lack
// of memory.
bool TakeVertices(CFace& face, const CLVertex* source, int32_t count) {
    CLVertex* vertices = new (std::nothrow) CLVertex[count];
    if (!vertices) return false;
    std::memcpy(static_cast<void*>(vertices), source, sizeof(CLVertex) * count);
    face.vertices.reset(vertices);
    face.vertexCount = count;
    return true;
}

// Scratch lists reused by every split: the compiler splits millions of
// faces, so their storage is kept between calls (one set per thread).
thread_local std::vector<CLVertex> clipParts;
thread_local std::vector<CLVertex> frontParts;
thread_local std::vector<CLVertex> backParts;
thread_local std::vector<float> distanceScratch;

}  // namespace

bool CVertexList::Pop(CLVertex& vertex) {
    if (head >= vertices.size()) return false;
    vertex = vertices[head++];
    if (head == vertices.size()) Clear();
    return true;
}

bool CopyFace(CFace& dst, const CFace& src) {
    if (&dst == &src) return true;
    dst.vertices.reset();
    dst.facePlane.reset();
    dst.vertexCount = src.vertexCount;
    if (!src.vertices || src.vertexCount <= 0) return true;
    CLVertex* vertices = new (std::nothrow) CLVertex[src.vertexCount];
    if (!vertices) {
        dst.vertexCount = 0;
        return false;
    }
    std::memcpy(static_cast<void*>(vertices), src.vertices.get(),
                sizeof(CLVertex) * src.vertexCount);
    dst.vertices.reset(vertices);
    CopyTags(dst, src);
    return CopyPlane(dst, src);
}

void ClearFace(CFace& face) {
    face.vertices.reset();
    face.facePlane.reset();
    face.vertexCount = 0;
}

bool IsFaceOnPlane(const CPlane& plane, const CFace& face) {
    if (face.vertexCount <= 0 || !face.vertices) return false;
    for (int32_t i = 0; i < face.vertexCount; ++i) {
        float d = VertexDistance(plane, face.vertices[i]);
        if (d < -COMPILER_EPSILON || d > COMPILER_EPSILON) return false;
    }
    return true;
}

int ClassifyFace(const CFace& face, const CPlane& plane) {
    int side = FACE_ON;
    if (!face.vertices) return side;
    for (int32_t i = 0; i < face.vertexCount; ++i) {
        float d = VertexDistance(plane, face.vertices[i]);
        if (d > COMPILER_EPSILON) {
            if (side == FACE_BACK) return FACE_SPANNING;
            side = FACE_FRONT;
        } else if (d < -COMPILER_EPSILON) {
            if (side == FACE_FRONT) return FACE_SPANNING;
            side = FACE_BACK;
        }
    }
    return side;
}

void SplitVertices(const CPlane& plane, const CLVertex* vertices, int32_t n, const float* dist,
                   CLVertex* front, int32_t& frontCount, CLVertex* back, int32_t& backCount) {
    int32_t f = 0, b = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t next = i + 1 == n ? 0 : i + 1;
        float di = dist[i];
        float dn = dist[next];
        const CLVertex& v = vertices[i];
        if (di > -COMPILER_EPSILON) front[f++] = v;
        if (di < COMPILER_EPSILON) back[b++] = v;
        if ((di > COMPILER_EPSILON && dn < -COMPILER_EPSILON) ||
            (di < -COMPILER_EPSILON && dn > COMPILER_EPSILON)) {
            CLVertex crossing = Crossing(plane, v, vertices[next]);
            front[f++] = crossing;
            back[b++] = crossing;
        }
    }
    frontCount = f;
    backCount = b;
}

bool SplitFace(const CPlane& plane, const CFace& face, CFace& back, CFace& front) {
    if (face.vertexCount <= 0 || !face.vertices) return false;
    int32_t n = face.vertexCount;
    std::vector<CLVertex>& frontList = frontParts;
    std::vector<CLVertex>& backList = backParts;
    if (frontList.size() < 2 * static_cast<size_t>(n)) frontList.resize(2 * static_cast<size_t>(n));
    if (backList.size() < 2 * static_cast<size_t>(n)) backList.resize(2 * static_cast<size_t>(n));
    std::vector<float>& dist = distanceScratch;
    dist.resize(n);
    for (int32_t i = 0; i < n; ++i) dist[i] = VertexDistance(plane, face.vertices[i]);
    int32_t frontCount = 0, backCount = 0;
    SplitVertices(plane, face.vertices.get(), n, dist.data(), frontList.data(), frontCount,
                  backList.data(), backCount);
    // The outputs may alias nothing of face: take what is needed first.
    CFace tags;
    CopyTags(tags, face);
    bool ok = true;
    if (frontCount > 2)
        ok = TakeVertices(front, frontList.data(), frontCount) && CopyPlane(front, face) && ok;
    if (backCount > 2)
        ok = TakeVertices(back, backList.data(), backCount) && CopyPlane(back, face) && ok;
    CopyTags(front, tags);
    CopyTags(back, tags);
    return ok;
}

void CountSplit(const CPlane& plane, const CFace& face, int32_t& backCount, int32_t& frontCount) {
    backCount = 0;
    frontCount = 0;
    int32_t n = face.vertexCount;
    if (n <= 0 || !face.vertices) return;
    float first = VertexDistance(plane, face.vertices[0]);
    float di = first;
    for (int32_t i = 0; i < n; ++i) {
        float dn = i + 1 == n ? first : VertexDistance(plane, face.vertices[i + 1]);
        if (di > -COMPILER_EPSILON) ++frontCount;
        if (di < COMPILER_EPSILON) ++backCount;
        if ((di > COMPILER_EPSILON && dn < -COMPILER_EPSILON) ||
            (di < -COMPILER_EPSILON && dn > COMPILER_EPSILON)) {
            ++frontCount;
            ++backCount;
        }
        di = dn;
    }
}

int WholeSide(const CPlane& plane, const CFace& face) {
    if (face.vertexCount <= 0 || !face.vertices) return 0;
    bool allFront = true, allBack = true;
    for (int32_t i = 0; i < face.vertexCount && (allFront || allBack); ++i) {
        float d = VertexDistance(plane, face.vertices[i]);
        allFront = allFront && d >= COMPILER_EPSILON;
        allBack = allBack && d <= -COMPILER_EPSILON;
    }
    return allFront ? 1 : (allBack ? -1 : 0);
}

bool ClipFace(const CPlane& plane, const CFace& face, CFace& out) {
    std::vector<CLVertex>& kept = clipParts;
    kept.clear();
    const int32_t n = face.vertices ? face.vertexCount : 0;
    const CLVertex* corners = face.vertices.get();
    ClipCorners(
        corners, static_cast<size_t>(n),
        [&](size_t i) { return FrontSide(VertexDistance(plane, corners[i]), 0.0f); },
        [&](size_t i, size_t j) { return Crossing(plane, corners[i], corners[j]); }, kept);
    CFace tags;
    CopyTags(tags, face);
    std::unique_ptr<CPlane> plane2;
    if (face.facePlane) {
        plane2.reset(new (std::nothrow) CPlane(*face.facePlane));
        if (!plane2) return false;
    }
    if (!kept.empty()) {
        if (!TakeVertices(out, kept.data(), static_cast<int32_t>(kept.size()))) return false;
    } else {
        out.vertices.reset();
        out.vertexCount = 0;
    }
    if (plane2) out.facePlane = std::move(plane2);
    CopyTags(out, tags);
    return true;
}

bool MakeBaseWinding(float size, CPlane& plane, CFace& face) {
    return MakeBaseWindingAt(size, plane, CVector(0, 0, 0), face);
}

bool MakeBaseWindingAt(float size, CPlane& plane, const CVector& around, CFace& face) {
    face.vertices.reset();
    face.vertexCount = 0;
    CLVertex* vertices = new (std::nothrow) CLVertex[4];
    if (!vertices) return false;
    face.vertices.reset(vertices);
    face.vertexCount = 4;
    if (std::fabs(plane.normal.LengthSquared() - 1.0f) >= COMPILER_EPSILON)
        plane.normal.Normalize();
    const CVector& normal = plane.normal;
    CVector reference = NearlyEqual(normal.y, 1.0f, COMPILER_EPSILON) ||
                                NearlyEqual(normal.y, -1.0f, COMPILER_EPSILON)
                            ? CVector(-1, 0, 0)
                            : CVector(0, 1, 0);
    // Unit axes: the cross products alone shrink the square on planes tilted
    // toward the reference, whose faces and portals then lose their far parts.
    CVector right = Normalized(Cross(reference, normal));
    CVector up = Normalized(Cross(right, normal));
    CVector centre = around - normal * plane.Distance(around);
    const CVector corners[4] = {
        centre - right * size - up * size,
        centre - right * size + up * size,
        centre + right * size + up * size,
        centre + right * size - up * size,
    };
    const float coords[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        vertices[i] = CLVertex();
        vertices[i].SetPosition(corners[i]);
        vertices[i].diffuse = 0xFFFFFFFF;
        vertices[i].tu1 = coords[i][0];
        vertices[i].tv1 = coords[i][1];
    }
    return true;
}
