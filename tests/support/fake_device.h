// A recording 3D device for tests of what the world asks the device to do:
// every state, texture and draw call becomes one line of `calls`.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/vertex.h"
#include "platform/com.h"
#include "platform/d3d.h"

class CRecordingDevice : public Platform::CComObject<IDirect3DDevice7> {
public:
    CRecordingDevice() = default;

    std::vector<std::string> calls;
    // First vertex of each drawn fan, in draw order.
    std::vector<CVector> drawnFans;

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirect3DDevice7, object);
    }
    HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override {
        *desc = D3DDEVICEDESC7{};
        return D3D_OK;
    }
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK, LPVOID) override { return D3D_OK; }
    HRESULT BeginScene() override { return Log("BeginScene"); }
    HRESULT EndScene() override { return Log("EndScene"); }
    HRESULT GetDirect3D(LPDIRECT3D7* direct3D) override {
        *direct3D = nullptr;
        return E_FAIL;
    }
    HRESULT Clear(DWORD, LPD3DRECT, DWORD flags, D3DCOLOR, D3DVALUE, DWORD) override {
        return Log("Clear " + std::to_string(flags));
    }
    HRESULT SetTransform(DWORD, LPD3DMATRIX) override { return D3D_OK; }
    HRESULT GetTransform(DWORD, LPD3DMATRIX) override { return D3D_OK; }
    HRESULT SetViewport(LPD3DVIEWPORT7) override { return D3D_OK; }
    HRESULT GetViewport(LPD3DVIEWPORT7) override { return D3D_OK; }
    HRESULT SetMaterial(LPD3DMATERIAL7) override { return D3D_OK; }
    HRESULT GetMaterial(LPD3DMATERIAL7) override { return D3D_OK; }
    HRESULT SetLight(DWORD, LPD3DLIGHT7) override { return D3D_OK; }
    HRESULT GetLight(DWORD, LPD3DLIGHT7) override { return D3D_OK; }
    HRESULT SetRenderState(DWORD state, DWORD value) override {
        return Log("rs " + std::to_string(state) + " " + std::to_string(value));
    }
    HRESULT GetRenderState(DWORD, LPDWORD value) override {
        *value = 0;
        return D3D_OK;
    }
    HRESULT DrawPrimitive(DWORD type, DWORD format, LPVOID vertices, DWORD count, DWORD) override {
        if (format == FVF_LVERTEX && count > 0)
            drawnFans.push_back(static_cast<const CLVertex*>(vertices)->Position());
        char text[64];
        std::snprintf(text, sizeof(text), "draw %u 0x%x %u", type, format, count);
        return Log(text);
    }
    HRESULT DrawIndexedPrimitive(DWORD, DWORD, LPVOID, DWORD, WORD*, DWORD, DWORD) override {
        return D3D_OK;
    }
    HRESULT GetTexture(DWORD, LPDIRECTDRAWSURFACE7* texture) override {
        *texture = nullptr;
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) override {
        return Log("tex " + std::to_string(stage) + (texture ? " set" : " none"));
    }
    HRESULT GetTextureStageState(DWORD, DWORD, LPDWORD value) override {
        *value = 0;
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) override {
        return Log("tss " + std::to_string(stage) + " " + std::to_string(type) + " " +
                   std::to_string(value));
    }
    HRESULT Load(LPDIRECTDRAWSURFACE7, LPPOINT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD) override {
        return D3D_OK;
    }
    HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
    HRESULT GetLightEnable(DWORD, BOOL* enable) override {
        *enable = FALSE;
        return D3D_OK;
    }

    // The calls that start with prefix, in order.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& call : calls)
            if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
        return found;
    }

private:
    HRESULT Log(std::string line) {
        calls.push_back(std::move(line));
        return D3D_OK;
    }
};
