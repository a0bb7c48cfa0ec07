// Placeholder for the display layer until it lands: no display is created.
#include <cstdlib>

#include "framework/application.h"

uint32_t CApplication::CreateDD(const AppConfig* cfg) {
    if (!cfg) throw CError("DirectDraw creation failed.  Invalid parameter.");
    screenRect = RECT{0, 0, static_cast<LONG>(cfg->width), static_cast<LONG>(cfg->height)};
    throw CError("DirectDraw creation failed.  Interface unavailable.");
}

uint32_t CApplication::Flip() {
    if (!primarySurface || !backBuffer)
        throw CError("Cannot flip surfaces.  Surfaces do not exist.");
    return 0;
}

uint32_t CApplication::Shutdown(unsigned) {
    sceneObjects.ReleaseAll(this);
    overlayObjects.ReleaseAll(this);
    fontObjects.ReleaseAll(this);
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
