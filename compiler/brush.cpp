#include "compiler/brush.h"

#include "compiler/facegeom.h"

bool MakeBrushBaseFace(CPlane& plane, CFace& face) {
    return MakeBaseWinding(COMPILER_BASE_SIZE, plane, face);
}

bool MakeBrushBaseFaceAt(CPlane& plane, const CVector& around, CFace& face) {
    return MakeBaseWindingAt(COMPILER_BASE_SIZE, plane, around, face);
}

void ApplyBrushMapping(CFace& face, const CTexMapping& mapping) {
    ComputeTextureCoordinates(face, mapping, 256, 256);
    face.mapping = mapping;
}

namespace {

// Faces smaller than this are slivers of the cut, not parts of the brush.
constexpr float BRUSH_MIN_AREA = 0.5f;

float PolygonArea(const CFace& face) {
    CVector sum(0, 0, 0);
    const CVector p0 = face.vertices[0].Position();
    for (int32_t i = 1; i + 1 < face.vertexCount; ++i)
        sum += Cross(face.vertices[i].Position() - p0, face.vertices[i + 1].Position() - p0);
    return sum.Length() / 2;
}

}  // namespace

void CutBrushFaces(CFaceListNode* first, int32_t n) {
    CFaceListNode* a = first;
    for (int32_t i = 0; i < n && a; ++i, a = a->next) {
        CFaceListNode* b = first;
        for (int32_t j = 0; j < n && b; ++j, b = b->next) {
            if (b == a || !b->planeRef) continue;
            // Wholly behind: the back part would be the face itself.
            if (WholeSide(b->planeRef->plane, a->face) < 0) continue;
            CFace back, front;
            SplitFace(b->planeRef->plane, a->face, back, front);
            if (back.vertexCount < 3) {
                // The band of the split can leave too few corners behind a
                // plane that meets this face at a shallow angle (the sides
                // of a many-sided brush): the exact cut keeps a part with
                // real area.
                CFace exact;
                ClipFace(-b->planeRef->plane, a->face, exact);
                if (exact.vertexCount >= 3 && PolygonArea(exact) > BRUSH_MIN_AREA)
                    back = std::move(exact);
            }
            CopyFace(a->face, back);
        }
    }
}

void MoveBrush(CConvexBrush& brush, const CVector& offset) {
    for (CPlane& plane : brush.planes) plane.d += Dot(plane.normal, offset);
    brush.low -= offset;
    brush.high -= offset;
}

bool BrushContains(const CConvexBrush& brush, const CVector& p, float margin) {
    if (brush.planes.empty() || p.x < brush.low.x || p.y < brush.low.y || p.z < brush.low.z ||
        p.x > brush.high.x || p.y > brush.high.y || p.z > brush.high.z)
        return false;
    for (const CPlane& plane : brush.planes)
        if (plane.Distance(p) > -margin) return false;
    return true;
}
