// Puts 8-8-8 pictures on the SDL2 backend's X11 window from a thread of its
// own, over an X connection of its own (SDL stays on the main thread), so
// that the program draws its next frame while the last one is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Platform {

class CX11Presenter {
public:
    // Draws a w x h picture of 0x00RRGGBB pixels, `pitch` bytes a row.
    using Draw = std::function<void(uint8_t* pixels, int pitch, int w, int h)>;

    // Null unless the window (an SDL_Window*) is on X, its pixels are 8-8-8
    // in 32 bits as this processor stores them, and shared memory works.
    static std::unique_ptr<CX11Presenter> Open(void* sdlWindow);
    virtual ~CX11Presenter() = default;
    // Returns when the picture handed over last is on the window.
    virtual void Wait() = 0;
    // Hands over a picture of the window's size: `draw` runs on the
    // presenting thread, then the picture is put on the window. False (and
    // nothing runs) for a picture larger than the screen.
    virtual bool Show(int w, int h, Draw draw) = 0;
};

}  // namespace Platform
