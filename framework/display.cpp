// The display layer: exclusive full-screen mode, the flipping chain with its
// first "Loading..." frame, page flips, the release of every layer and the
// raising allocator.
#include <cstdio>

#include <cstdlib>

#include "framework/application.h"
#include "framework/layers.h"
#include "framework/texture_registry.h"
#include "platform/gdi.h"
#include "platform/testing.h"

namespace {

template <class Interface>
void ReleaseAndNull(Interface*& object) {
    if (object) object->Release();
    object = nullptr;
}

}  // namespace

uint32_t CApplication::CreateDD(const AppConfig* cfg) {
    if (!cfg) throw CError("DirectDraw creation failed.  Invalid parameter.");
    screenRect = RECT{0, 0, static_cast<LONG>(cfg->width), static_cast<LONG>(cfg->height)};

    void* created = nullptr;
    DirectDrawCreateEx(nullptr, &created, IID_IDirectDraw7, nullptr);
    directDraw = static_cast<IDirectDraw7*>(created);
    if (!directDraw) throw CError("DirectDraw creation failed.  Interface unavailable.");

    if (FAILED(directDraw->SetCooperativeLevel(
            window, DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_EXCLUSIVE)))
        throw CError("DirectDraw creation failed.  Can not set cooperative level.");
    if (FAILED(directDraw->SetDisplayMode(cfg->width, cfg->height, cfg->bitsPerPixel, 0, 0)))
        throw CError("DirectDraw creation failed.  Can not set screen resolution.");

    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps =
        DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    desc.dwBackBufferCount = 1;
    if (FAILED(directDraw->CreateSurface(&desc, &primarySurface, nullptr)) || !primarySurface)
        throw CError("DirectDraw creation failed.  Can not create primary surface.");

    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    if (FAILED(primarySurface->GetAttachedSurface(&caps, &backBuffer)) || !backBuffer)
        throw CError("DirectDraw creation failed.  Can not create secondary surface.");

    // The first frame: "Loading..." in white on black, centred on the top line.
    Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, 0);
    HDC dc = nullptr;
    if (SUCCEEDED(GetBackBuffer()->GetDC(&dc))) {
        SetTextColor(dc, 0xFFFFFF);
        SetBkColor(dc, 0);
        RECT rect = GetScreenRect();
        DrawTextA(dc, "Loading...", 10, &rect, DT_CENTER);
        GetBackBuffer()->ReleaseDC(dc);
    }
    Flip();
    return 0;
}

uint32_t CApplication::Flip() {
    if (!primarySurface || !backBuffer)
        throw CError("Cannot flip surfaces.  Surfaces do not exist.");
    if (FAILED(primarySurface->Flip(nullptr, DDFLIP_WAIT)))
        throw CError("Cannot flip surfaces.  Flip failed.\r\nPossible loss of full screen mode.");
    return 0;
}

uint32_t CApplication::Shutdown(unsigned layers) {
    // Recorded so that the roads out of Run can be checked: it runs more
    // than once on every one of them.
    char event[32];
    std::snprintf(event, sizeof(event), "shutdown 0x%x", layers);
    Platform::TraceEvent(event);
    sceneObjects.ReleaseAll(this);
    overlayObjects.ReleaseAll(this);
    fontObjects.ReleaseAll(this);
    if (textures) textures->DestroyAll();

    if (layers & LAYER_DIRECT3D) {
        ReleaseAndNull(d3dDevice);
        ReleaseAndNull(zBuffer);
        ReleaseAndNull(direct3D);
    }
    if (layers & LAYER_DIRECTDRAW) {
        ReleaseAndNull(backBuffer);
        ReleaseAndNull(primarySurface);
        if (directDraw) {
            // Normal cooperation gives the desktop its display mode back.
            directDraw->SetCooperativeLevel(window, DDSCL_NORMAL);
            directDraw->Release();
        }
        directDraw = nullptr;
    }
    if (layers & LAYER_DIRECTINPUT) ReleaseInputLayer(*this);
    if (layers & LAYER_DIRECTSOUND) ReleaseSoundLayer(*this);
    return 0;
}

void* CApplication::AllocMem(size_t size) {
    void* memory = std::malloc(size);
    if (!memory) throw CError("AllocMem: Not enough memory.");
    return memory;
}

void* AllocMem(size_t size) {
    CApplication* app = GetApplication();
    return app ? app->AllocMem(size) : nullptr;
}
