// The surface-enumeration callback of the Direct3D layer that lets the
// application confirm a texture format: each enumerated surface's pixel
// format goes to ConfirmTextureFormat until one is accepted.
#pragma once

#include "platform/ddraw.h"

class CApplication;

struct CTextureFormatSearch {
    CApplication* app = nullptr;
    DDPIXELFORMAT chosen{};  // the accepted format
    bool found = false;
};

// Context: a CTextureFormatSearch. Releases the surface it is handed (the
// enumeration's reference); DDENUMRET_CANCEL once a format is accepted.
HRESULT ConfirmSurfaceFormat(LPDIRECTDRAWSURFACE7 surface, LPDDSURFACEDESC2 desc, LPVOID context);
