// Platform-internal: the OpenGL 3.3 core context the hardware devices draw
// with. On the SDL2 backend's window when that window takes OpenGL, else an
// EGL context without a window (Mesa's surfaceless platform, or a one-pixel
// pbuffer). GL and EGL headers stay in the units that include this one's
// implementation.
#pragma once

#include <memory>
#include <string>

namespace Platform {

class CGlContext {
public:
    virtual ~CGlContext() = default;
    // Makes the context current on this thread when it is not; false when
    // it cannot be (its window has gone), and then no GL call may be made.
    virtual bool MakeCurrent() = 0;
    // The renderer's own name (GL_RENDERER) and where the context lives
    // ("window" or "EGL").
    const std::string& Renderer() const { return renderer; }
    const char* Where() const { return where; }
    // Mesa's software renderers (llvmpipe, softpipe, swrast).
    bool IsSoftware() const;
    // Shows a framebuffer of this context (rows from the top) on the
    // context's window, scaled with its aspect kept, and swaps when the
    // display refreshes. False without a window: the frame is then shown the
    // usual way.
    virtual bool Present(unsigned framebuffer, int width, int height) {
        (void)framebuffer, (void)width, (void)height;
        return false;
    }

protected:
    std::string renderer;
    const char* where = "EGL";
};

// The context every hardware device shares: made on first use, kept while a
// device or a video copy holds it. Null, with the reason in *why, when no
// context can be made (or "GL::CreateContext" is injected to fail).
std::shared_ptr<CGlContext> AcquireGlContext(std::string* why = nullptr);

// What the machine offers: whether a context can be made and whether its
// renderer is a hardware one. A machine without a GPU render node has no
// hardware renderer, and then no context is made to find out unless
// `needContext`.
struct CGlProbe {
    bool available = false;
    bool hardware = false;
    std::string renderer;
    std::shared_ptr<CGlContext> context;  // kept for the device to be made
};
CGlProbe ProbeGl(bool needContext);

// OpenGL here can only be a software renderer: no GPU render node, or
// LIBGL_ALWAYS_SOFTWARE forces one.
bool OnlySoftwareGl();

}  // namespace Platform
