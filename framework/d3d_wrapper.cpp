// The thin Direct3D wrapper: each operation fetches the device, makes one
// call and turns a failure into the error its callers never test for.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/matrix.h"
#include "framework/application.h"
#include "framework/material.h"
#include "framework/texture_registry.h"

namespace {

D3DMATRIX ToD3D(const CMatrix& matrix) {
    static_assert(sizeof(CMatrix) == sizeof(D3DMATRIX));
    D3DMATRIX m;
    std::memcpy(&m, &matrix, sizeof(m));
    return m;
}

}  // namespace

IDirect3DDevice7* CApplication::GetD3DDevice() {
    if (!d3dDevice) throw CError("Tried to use an invalid D3D device.");
    return d3dDevice;
}

void CApplication::BeginScene() {
    if (FAILED(GetD3DDevice()->BeginScene())) throw CError("Could not begin the D3D scene.");
}

void CApplication::EndScene() {
    if (FAILED(GetD3DDevice()->EndScene())) throw CError("Could not end the D3D scene.");
}

uint32_t CApplication::ClearZBuffer() {
    if (!d3dDevice) return 2;
    d3dDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    return 0;
}

HRESULT CApplication::SetWorldMatrix(const CMatrix& matrix) {
    if (!d3dDevice) return 1;
    D3DMATRIX m = ToD3D(matrix);
    return d3dDevice->SetTransform(D3DTRANSFORMSTATE_WORLD, &m);
}

HRESULT CApplication::SetViewMatrix(const CMatrix& matrix) {
    if (!d3dDevice) return 1;
    D3DMATRIX m = ToD3D(matrix);
    return d3dDevice->SetTransform(D3DTRANSFORMSTATE_VIEW, &m);
}

void CApplication::SetRenderState(DWORD state, DWORD value) {
    if (FAILED(GetD3DDevice()->SetRenderState(state, value))) {
        char text[256];
        std::snprintf(text, sizeof(text), "Failed to set render state %d to %d.",
                      static_cast<int>(state), static_cast<int>(value));
        throw CError(text);
    }
}

void CApplication::SetTextureStageState(DWORD stage, DWORD type, DWORD value) {
    if (FAILED(GetD3DDevice()->SetTextureStageState(stage, type, value))) {
        char text[256];
        std::snprintf(text, sizeof(text), "Failed to set texture state %d to %d for stage %i.",
                      static_cast<int>(type), static_cast<int>(value), static_cast<int>(stage));
        throw CError(text);
    }
}

HRESULT CApplication::SetTexture(DWORD stage, CTexture* texture) {
    // A texture exists only through the texture layer, which must have been
    // installed to say what its surface is.
    if (texture && !textures) return D3DERR_INVALIDCALL;
    return GetD3DDevice()->SetTexture(stage, texture ? textures->SurfaceOf(texture) : nullptr);
}

void CApplication::DrawPrimitive(DWORD primitiveType, DWORD vertexFormat, void* vertices,
                                 DWORD vertexCount, DWORD flags) {
    if (FAILED(GetD3DDevice()->DrawPrimitive(primitiveType, vertexFormat, vertices, vertexCount,
                                             flags)))
        throw CError("Failed to draw primitive.");
}

void CApplication::SetMaterial(const CMaterial& material) {
    D3DMATERIAL7 record = material.ToD3D();
    if (FAILED(GetD3DDevice()->SetMaterial(&record))) throw CError("Failed to set material.");
}

CMaterial CApplication::GetMaterial() {
    IDirect3DDevice7* device = GetD3DDevice();
    CMaterial material;  // diffuse white, the rest black, power 1
    D3DMATERIAL7 record = material.ToD3D();
    if (SUCCEEDED(device->GetMaterial(&record))) material.FromD3D(record);
    return material;
}

HRESULT CApplication::SetLight(DWORD index, const CLight& light, bool enable) {
    IDirect3DDevice7* device = GetD3DDevice();
    D3DLIGHT7 record = light.record;
    if (FAILED(device->SetLight(index, &record))) {
        char text[256];
        std::snprintf(text, sizeof(text), "Failed to set light %i.", static_cast<int>(index));
        throw CError(text);
    }
    return device->LightEnable(index, enable ? TRUE : FALSE);
}

CLight CApplication::GetLight(DWORD index) {
    IDirect3DDevice7* device = GetD3DDevice();
    CLight light;
    D3DLIGHT7& r = light.record;
    r.dltType = D3DLIGHT_POINT;
    r.dcvDiffuse = D3DCOLORVALUE{1, 1, 1, 1};
    r.dcvSpecular = D3DCOLORVALUE{0, 0, 0, 0};
    r.dcvAmbient = D3DCOLORVALUE{0, 0, 0, 0};
    r.dvPosition = D3DVECTOR{0, 0, 0};
    r.dvDirection = D3DVECTOR{0, 0, 0};
    r.dvRange = std::sqrt(std::numeric_limits<float>::max());
    r.dvFalloff = 0;
    r.dvAttenuation0 = 1;
    r.dvAttenuation1 = 0;
    r.dvAttenuation2 = 0;
    r.dvTheta = 0;
    r.dvPhi = 0;
    device->GetLight(index, &r);
    return light;
}

HRESULT CApplication::EnableLight(DWORD index, bool enable) {
    return GetD3DDevice()->LightEnable(index, enable ? TRUE : FALSE);
}
