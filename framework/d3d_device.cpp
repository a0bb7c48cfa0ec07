// Direct3D device creation: the device choice, the z-buffer, the viewport
// and the projection, and the default choice hooks.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/matrix.h"
#include "framework/application.h"
#include "framework/formatlists.h"
#include "framework/texture_format.h"

namespace {

// What the device enumeration callback looks for and where it puts it.
struct CDeviceSearch {
    const GUID* wanted;
    CDeviceDescList* list;
    CApplication* app;
};

HRESULT DeviceCallback(LPSTR, LPSTR, LPD3DDEVICEDESC7 desc, LPVOID context) {
    auto* search = static_cast<CDeviceSearch*>(context);
    if (!desc || desc->deviceGUID != *search->wanted) return D3DENUMRET_OK;
    if (search->app->AcceptDevice(desc)) search->list->Push(*desc);
    return D3DENUMRET_CANCEL;
}

HRESULT ZBufferCallback(LPDDPIXELFORMAT format, LPVOID context) {
    if (format) static_cast<CPixelFormatList*>(context)->Push(*format);
    return D3DENUMRET_OK;
}

template <class Interface>
void ReleaseAndNull(Interface*& object) {
    if (object) object->Release();
    object = nullptr;
}

struct CZBufferMessage {
    HRESULT result;
    const char* message;
};

const CZBufferMessage Z_BUFFER_MESSAGES[] = {
    {DDERR_INCOMPATIBLEPRIMARY,
     "CreateZBuffer: DDERR_INCOMPATIBLEPRIMARY Unable to match primary surface creation request "
     "with existing primary surface."},
    {DDERR_INVALIDCAPS,
     "CreateZBuffer: DDERR_INVALIDCAPS One or more of the caps bits passed to the callback are "
     "incorrect. "},
    {DDERR_INVALIDOBJECT,
     "CreateZBuffer: DDERR_INVALIDOBJECT DirectDraw received a pointer that was an invalid "
     "DirectDraw object. "},
    {DDERR_INVALIDPIXELFORMAT,
     "CreateZBuffer: DDERR_INVALIDPIXELFORMAT The pixel format was invalid as specified. "},
    {DDERR_NOALPHAHW,
     "CreateZBuffer: DDERR_NOALPHAHW Operation could not be carried out because there is no "
     "alpha accleration hardware present or available. "},
    {DDERR_NOCOOPERATIVELEVELSET,
     "CreateZBuffer: DDERR_NOCOOPERATIVELEVELSET Create function called without "
     "SetCooperativeLevel being called. "},
    {DDERR_NOEXCLUSIVEMODE,
     "CreateZBuffer: DDERR_NOEXCLUSIVEMODE Operation requires the application to have exclusive "
     "mode but the application does not have exclusive mode. "},
    {DDERR_NOFLIPHW, "CreateZBuffer: DDERR_NOFLIPHW Flipping visible surfaces is not supported. "},
    {DDERR_NOZBUFFERHW,
     "CreateZBuffer: DDERR_NOZBUFFERHW Operation could not be carried out because there is no "
     "hardware support for zbuffer blitting. "},
    {DDERR_OUTOFVIDEOMEMORY,
     "CreateZBuffer: DDERR_OUTOFVIDEOMEMORY DirectDraw does not have enough memory to perform "
     "the operation. "},
    {DDERR_NODIRECTDRAWHW,
     "CreateZBuffer: DDERR_NODIRECTDRAWHW A hardware-only DirectDraw object creation was "
     "attempted but the driver did not support any hardware. "},
    {DDERR_PRIMARYSURFACEALREADYEXISTS,
     "CreateZBuffer: DDERR_PRIMARYSURFACEALREADYEXISTS This process already has created a "
     "primary surface. "},
    {DDERR_NOEMULATION, "CreateZBuffer: DDERR_NOEMULATION Software emulation not available. "},
    {DDERR_OUTOFMEMORY,
     "CreateZBuffer: DDERR_OUTOFMEMORY DirectDraw does not have enough memory to perform the "
     "operation. "},
    {DDERR_INVALIDPARAMS,
     "CreateZBuffer: DDERR_INVALIDPARAMS One or more of the input parameters is invalid. "},
};

}  // namespace

uint32_t CApplication::CreateD3D(const AppConfig* cfg) {
    CDeviceDescList deviceList;
    CPixelFormatList formatList;
    if (!cfg) throw CError("CreateD3D: Not enough information to initalize.");
    if (!(cfg->layers & LAYER_DIRECTDRAW) || !(cfg->layers & LAYER_DIRECT3D))
        throw CError("CreateD3D: Can not create Direct3D without DirectDraw.");
    if (!directDraw || !primarySurface || !backBuffer)
        throw CError("CreateD3D: Can not create Direct3D without DirectDraw.");

    ReleaseAndNull(d3dDevice);
    ReleaseAndNull(zBuffer);
    ReleaseAndNull(direct3D);

    void* queried = nullptr;
    if (FAILED(directDraw->QueryInterface(IID_IDirect3D7, &queried)) || !queried)
        throw CError("CreateD3D: Can not acquire a Direct3D interface from DirectDraw.");
    direct3D = static_cast<IDirect3D7*>(queried);

    if (EnumerateDevices(cfg, deviceList) != 0 || deviceList.IsEmpty())
        throw CError(
            "CreateD3D: Device enumeration failed, or no compatible devices could be found.");
    deviceDesc = ChooseDevice(deviceList);

    if (FAILED(direct3D->EnumZBufferFormats(deviceDesc.deviceGUID, ZBufferCallback, &formatList)))
        throw CError("CreateD3D: Failed to enumerate z-buffer formats.");
    DDPIXELFORMAT zFormat = ChooseZBufferFormat(formatList);
    if (CreateZBuffer(&zFormat) != 0) throw CError("CreateD3D: Failed to create z-buffer.");

    if (FAILED(direct3D->CreateDevice(deviceDesc.deviceGUID, backBuffer, &d3dDevice)) || !d3dDevice)
        throw CError("CreateD3D: Failed to create a Direct3D device.");

    SetupViewport();
    SetupProjection(cfg);
    CMatrix identity(true);
    D3DMATRIX matrix;
    std::memcpy(&matrix, &identity, sizeof(matrix));
    d3dDevice->SetTransform(D3DTRANSFORMSTATE_WORLD, &matrix);
    d3dDevice->SetTransform(D3DTRANSFORMSTATE_VIEW, &matrix);
    return 0;
}

uint32_t CApplication::EnumerateDevices(const AppConfig* cfg, CDeviceDescList& list) {
    if (!direct3D) return 0;
    auto pass = [&](const GUID& wanted) {
        CDeviceSearch search{&wanted, &list, this};
        direct3D->EnumDevices(DeviceCallback, &search);
    };
    if (!cfg || cfg->allowSoftwareDevice) {
        pass(IID_IDirect3DRefDevice);
        pass(IID_IDirect3DRGBDevice);
    }
    if (!cfg || cfg->allowHardwareDevice) {
        pass(IID_IDirect3DHALDevice);
        pass(IID_IDirect3DTnLHalDevice);
    }
    return 0;
}

uint32_t CApplication::CreateZBuffer(const DDPIXELFORMAT* format) {
    if (!directDraw) return 2;
    ReleaseAndNull(zBuffer);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = static_cast<DWORD>(screenRect.right - screenRect.left);
    desc.dwHeight = static_cast<DWORD>(screenRect.bottom - screenRect.top);
    if (format) desc.ddpfPixelFormat = *format;
    desc.ddsCaps.dwCaps =
        DDSCAPS_ZBUFFER | (hardwareDevice ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    HRESULT result = directDraw->CreateSurface(&desc, &zBuffer, nullptr);
    if (result != DD_OK) {
        for (const CZBufferMessage& entry : Z_BUFFER_MESSAGES)
            if (entry.result == result) throw CError(entry.message);
        throw CError("CreateZBuffer: Unknow Error");
    }
    if (backBuffer) backBuffer->AddAttachedSurface(zBuffer);
    return 0;
}

uint32_t CApplication::SetupViewport() {
    D3DVIEWPORT7 viewport{};
    viewport.dwX = 0;
    viewport.dwY = 0;
    viewport.dwWidth = static_cast<DWORD>(screenRect.right - screenRect.left);
    viewport.dwHeight = static_cast<DWORD>(screenRect.bottom - screenRect.top);
    viewport.dvMinZ = 0.0f;
    viewport.dvMaxZ = 1.0f;
    if (!d3dDevice || FAILED(d3dDevice->SetViewport(&viewport))) return 0x2000;
    return 0;
}

uint32_t CApplication::SetupProjection(const AppConfig* cfg) {
    if (!cfg || !d3dDevice) return 2;
    float aspect = static_cast<float>(screenRect.bottom - screenRect.top) /
                   static_cast<float>(screenRect.right - screenRect.left);
    int64_t nearPlane = cfg->nearPlane, farPlane = cfg->farPlane;
    if (std::llabs(farPlane - nearPlane) < 1) return 2;
    double half = cfg->fieldOfView / 2.0;
    if (!(std::fabs(std::sin(half)) > 0.01)) return 2;
    double cot = std::cos(half) / std::sin(half);
    float w = static_cast<float>(aspect * cot);
    float h = static_cast<float>(cot);
    float q = static_cast<float>(farPlane) / static_cast<float>(farPlane - nearPlane);
    D3DMATRIX m{};
    m._11 = w;
    m._22 = h;
    m._33 = q;
    m._34 = 1.0f;
    m._43 = -q * static_cast<float>(nearPlane);
    d3dDevice->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &m);
    return 0;
}

bool CApplication::AcceptDevice(const D3DDEVICEDESC7* desc) {
    return desc != nullptr;
}

DDPIXELFORMAT CApplication::ChooseZBufferFormat(CPixelFormatList& list) {
    DDPIXELFORMAT best{};
    auto score = [](const DDPIXELFORMAT& f) {
        return std::llabs(static_cast<int64_t>(f.dwZBufferBitDepth) - 24) +
               std::llabs(static_cast<int64_t>(f.dwStencilBitDepth) - 8);
    };
    DDPIXELFORMAT candidate;
    while (list.Pop(candidate))
        if (score(candidate) < score(best)) best = candidate;
    return best;
}

D3DDEVICEDESC7 CApplication::ChooseDevice(CDeviceDescList& list) {
    D3DDEVICEDESC7 chosen{};
    list.Pop(chosen);
    hardwareDevice =
        chosen.deviceGUID != IID_IDirect3DRefDevice && chosen.deviceGUID != IID_IDirect3DRGBDevice;
    return chosen;
}

HRESULT ConfirmSurfaceFormat(LPDIRECTDRAWSURFACE7 surface, LPDDSURFACEDESC2 desc, LPVOID context) {
    if (surface) surface->Release();
    auto* search = static_cast<CTextureFormatSearch*>(context);
    if (!search || !search->app || !desc) return DDENUMRET_OK;
    if (!search->app->ConfirmTextureFormat(&search->chosen, &desc->ddpfPixelFormat))
        return DDENUMRET_OK;
    search->found = true;
    return DDENUMRET_CANCEL;
}
