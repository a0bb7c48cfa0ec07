// The viewing state's render step and the face drawing's texture binding.
#include "core/colour.h"
#include "viewer/viewerapp.h"

void CViewerApp::SetMapTexture(int32_t index) {
    if (index >= 0 && index < textureCount) SetTexture(0, textureTable[index]);
}

uint32_t CViewerApp::ViewRender() {
    BeginScene();
    ClearZBuffer();

    // Stage 0 filtering, in every mode.
    SetTextureStageState(0, D3DTSS_MAXANISOTROPY, 6);
    SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_ANISOTROPIC);
    SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_FLATCUBIC);
    SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);

    switch (renderMode) {
        case RENDER_LIGHTMAPPED:
            // Surface texture times lightmap.
            SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
            SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
            SetTextureStageState(1, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
            SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
            if (smoothLightmaps) {
                SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
                SetTextureStageState(1, D3DTSS_MINFILTER, D3DTFN_LINEAR);
            }
            SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
            SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
            break;
        case RENDER_WIREFRAME:
            // White edges on grey.
            Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT,
                 ColourToPixel(0.3f, 0.3f, 0.3f));
            SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, MakeColour(1, 1, 1, 1));
            SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
            SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
            SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
            break;
        case RENDER_ALL_LEAVES:
            // Stage 1 stays as the wireframe mode left it: disabled.
            SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
            SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
            rootNode.DrawAll(this);
            EndScene();
            return 0;
        default:
            break;
    }
    rootNode.DrawFromPoint(this, &camera.position);
    SetTexture(0, nullptr);
    SetTexture(1, nullptr);
    EndScene();
    return 0;
}
