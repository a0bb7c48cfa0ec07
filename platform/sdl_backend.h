// Platform-internal access to the SDL2 backend, for the input and sound units.
#pragma once

#include <functional>

namespace Platform {

// Called for every SDL event the backend takes from SDL's queue; the
// argument is a const SDL_Event*.
using SdlEventHook = std::function<void(const void* sdlEvent)>;
int AddSdlEventHook(SdlEventHook hook);
void RemoveSdlEventHook(int id);
// The SDL_Window* of the main window, or null (headless, or not open).
void* SdlWindow();

}  // namespace Platform
