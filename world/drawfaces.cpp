#include "core/vertex.h"
#include "world/bsptree.h"
#include "world/worldapp.h"

bool CBspLeaf::DrawFaces(CWorldApp* app) {
    if (!app || faceCount == 0) return true;
    IDirect3DDevice7* device = app->GetD3DDevice();
    for (int32_t i = 0; i < faceCount; ++i) {
        CFace& face = faces[i];
        // An index outside the table keeps the previous face's texture.
        app->SetMapTexture(face.textureIndex);
        if (lightmaps) app->SetTexture(1, &lightmaps[i]);
        // A fan needs three vertices; the device would refuse a shorter one.
        if (face.vertexCount < 3) continue;
        device->DrawPrimitive(D3DPT_TRIANGLEFAN, FVF_LVERTEX, face.vertices.get(),
                              static_cast<DWORD>(face.vertexCount), 0);
    }
    return true;
}
