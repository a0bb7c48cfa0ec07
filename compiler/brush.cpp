#include "compiler/brush.h"

#include "compiler/facegeom.h"

bool MakeBrushBaseFace(CPlane& plane, CFace& face) {
    return MakeBaseWinding(COMPILER_BASE_SIZE, plane, face);
}

void ApplyBrushMapping(CFace& face, const CTexMapping& mapping) {
    ComputeTextureCoordinates(face, mapping, 256, 256);
    face.mapping = mapping;
}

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
            CopyFace(a->face, back);
        }
    }
}
