// An application with the texture registry and its device fields open, for
// tests that make real textures and draw with them on the headless device.
#pragma once

#include <memory>

#include "framework/application.h"
#include "tests/support/bitmaps.h"
#include "tests/support/headless_app.h"
#include "tests/support/temp_drive.h"
#include "textures/texturemanager.h"

class CDeviceApp : public CApplication {
public:
    CDeviceApp() { SetTextureRegistry(std::make_unique<CManagedTextures>()); }
    IDirectDraw7*& DirectDrawField() { return directDraw; }
    IDirect3DDevice7*& DeviceField() { return d3dDevice; }
};
