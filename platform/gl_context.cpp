// The hardware devices' OpenGL context: SDL2's on the backend's window when
// the window takes OpenGL (so that SDL's own renderer, which shares the
// window, sees which context is current), otherwise EGL without a window.
// OpenGL 3.3 core: every desktop driver of the last fifteen years has it,
// and unlike OpenGL ES 3.0 it draws polygons as lines (wireframe), clamps to
// a border colour and reads back 5-5-5 pixels.
#include "platform/gl_context.h"

#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/backend.h"
#include "platform/letterbox.h"
#include "platform/sdl_backend.h"
#include "platform/testing.h"

namespace Platform {
namespace {

// The EGL display, initialised once for the process: initialising Mesa's
// drivers is the slow part of making a context.
struct CEglDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool surfaceless = false;  // contexts need no surface at all
    bool tried = false;
};

CEglDisplay& EglDisplay() {
    static CEglDisplay d;
    if (d.tried) return d;
    d.tried = true;
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto has = [](const char* list, const char* name) {
        return list && std::strstr(list, name) != nullptr;
    };
    if (has(clientExtensions, "EGL_MESA_platform_surfaceless"))
        d.display =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d.display == EGL_NO_DISPLAY) d.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, &major, &minor)) {
        d.display = EGL_NO_DISPLAY;
        return d;
    }
    d.surfaceless = has(eglQueryString(d.display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    return d;
}

class CEglContext final : public CGlContext {
public:
    ~CEglContext() override {
        EGLDisplay display = EglDisplay().display;
        if (eglGetCurrentContext() == context)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    }

    bool Open(std::string* why) {
        CEglDisplay& d = EglDisplay();
        if (d.display == EGL_NO_DISPLAY) return Fail(why, "no EGL display");
        if (!eglBindAPI(EGL_OPENGL_API)) return Fail(why, "EGL offers no OpenGL");
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT,   EGL_RED_SIZE,    1,
                                 EGL_NONE};
        EGLConfig config = nullptr;
        EGLint found = 0;
        if (!eglChooseConfig(d.display, wanted, &config, 1, &found) || found < 1)
            return Fail(why, "no EGL configuration for OpenGL");
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     3,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
        context = eglCreateContext(d.display, config, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT) return Fail(why, "no OpenGL 3.3 core context");
        if (!d.surfaceless) {
            const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            surface = eglCreatePbufferSurface(d.display, config, size);
            if (surface == EGL_NO_SURFACE) return Fail(why, "no EGL pbuffer");
        }
        if (!eglMakeCurrent(d.display, surface, surface, context))
            return Fail(why, "the EGL context cannot be made current");
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        renderer = name ? name : "";
        return true;
    }

    bool MakeCurrent() override {
        if (eglGetCurrentContext() == context) return true;
        return eglMakeCurrent(EglDisplay().display, surface, surface, context) == EGL_TRUE;
    }

private:
    static bool Fail(std::string* why, const char* reason) {
        if (why) *why = reason;
        return false;
    }

    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
};

class CSdlGlContext final : public CGlContext {
public:
    ~CSdlGlContext() override {
        if (context) SDL_GL_DeleteContext(context);
    }

    bool Open(SDL_Window* on, std::string* why) {
        window = on;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        context = SDL_GL_CreateContext(window);
        SDL_GL_ResetAttributes();
        if (!context) {
            if (why) *why = SDL_GetError();
            return false;
        }
        where = "window";
        // The frames are presented when the display refreshes.
        SDL_GL_SetSwapInterval(1);
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        renderer = name ? name : "";
        return true;
    }

    bool Present(unsigned framebuffer, int width, int height) override {
        if (width <= 0 || height <= 0 || !MakeCurrent()) return false;
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        if (w <= 0 || h <= 0) return false;
        const CFitRect fit = FitFrame(width, height, w, h);
        const int dw = fit.w, dh = fit.h, dx = fit.x, dy = fit.y;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        // The window's rows run from the bottom.
        glBlitFramebuffer(0, 0, width, height, dx, dy + dh, dx + dw, dy, GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        SDL_GL_SwapWindow(window);
        return true;
    }

    bool MakeCurrent() override {
        // The window may be gone (closed before the last texture was freed).
        if (static_cast<SDL_Window*>(SdlWindow()) != window) return false;
        if (SDL_GL_GetCurrentContext() == context) return true;
        return SDL_GL_MakeCurrent(window, context) == 0;
    }

private:
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

std::weak_ptr<CGlContext>& Shared() {
    static std::weak_ptr<CGlContext> shared;
    return shared;
}

// A render node is where a GPU's driver draws; without one, OpenGL here can
// only be a software renderer.
bool HasRenderNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
}

}  // namespace

bool OnlySoftwareGl() {
    return std::getenv("LIBGL_ALWAYS_SOFTWARE") != nullptr || !HasRenderNode();
}

bool CGlContext::IsSoftware() const {
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (renderer.find(name) != std::string::npos) return true;
    return false;
}

std::shared_ptr<CGlContext> AcquireGlContext(std::string* why) {
    if (auto existing = Shared().lock()) return existing;
    if (CheckFault("GL::CreateContext")) {
        if (why) *why = "context creation failed";
        return nullptr;
    }
    std::shared_ptr<CGlContext> made;
    auto* window = static_cast<SDL_Window*>(SdlWindow());
    if (Backend().Mode() != VideoMode::HEADLESS && window &&
        (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) {
        auto sdl = std::make_shared<CSdlGlContext>();
        if (sdl->Open(window, why)) made = sdl;
    }
    if (!made) {
        auto egl = std::make_shared<CEglContext>();
        if (!egl->Open(why)) return nullptr;
        made = egl;
    }
    Shared() = made;
    return made;
}

CGlProbe ProbeGl(bool needContext) {
    CGlProbe probe;
    if (!needContext && OnlySoftwareGl()) return probe;
    std::shared_ptr<CGlContext> context = AcquireGlContext();
    if (!context) return probe;
    probe.available = true;
    probe.hardware = !context->IsSoftware();
    probe.renderer = context->Renderer();
    probe.context = std::move(context);
    return probe;
}

}  // namespace Platform
