// Placeholder for the Direct3D wrapper until it lands: there is no device.
#include "framework/application.h"

IDirect3DDevice7* CApplication::GetD3DDevice() {
    if (!d3dDevice) throw CError("Tried to use an invalid D3D device.");
    return d3dDevice;
}

void CApplication::BeginScene() {
    GetD3DDevice();
}
void CApplication::EndScene() {
    GetD3DDevice();
}
uint32_t CApplication::ClearZBuffer() {
    return d3dDevice ? 0 : 2;
}
HRESULT CApplication::SetWorldMatrix(const CMatrix&) {
    return 1;
}
HRESULT CApplication::SetViewMatrix(const CMatrix&) {
    return 1;
}
void CApplication::SetRenderState(DWORD, DWORD) {
    GetD3DDevice();
}
void CApplication::SetTextureStageState(DWORD, DWORD, DWORD) {
    GetD3DDevice();
}
HRESULT CApplication::SetTexture(DWORD, CTexture*) {
    GetD3DDevice();
    return E_FAIL;
}
void CApplication::DrawPrimitive(DWORD, DWORD, void*, DWORD, DWORD) {
    GetD3DDevice();
}
HRESULT CApplication::EnableLight(DWORD, bool) {
    GetD3DDevice();
    return E_FAIL;
}
