// The X11 side of the SDL2 backend's window: an error handler that turns
// errors about our destroyed window into a close instead of an exit, and the
// window manager check.
#include "platform/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>

namespace Platform {
namespace {

using XErrorHandlerFn = int (*)(Display*, XErrorEvent*);

struct CX11Watch {
    Display* display = nullptr;
    Window window = 0;
    std::atomic<bool> lost{false};  // also set by errors on the presenting thread
    bool handlerInstalled = false;
    XErrorHandlerFn previous = nullptr;
};

CX11Watch& Watch() {
    static CX11Watch watch;
    return watch;
}

// Requests about a window another client destroyed fail with BadWindow or
// BadDrawable; Xlib's default handler would end the process for them.
int OnXError(Display* display, XErrorEvent* error) {
    auto& watch = Watch();
    bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (gone && watch.window && error->resourceid == watch.window) {
        watch.lost = true;
        return 0;
    }
    // After the loss every request about the window may fail: SDL's clean-up
    // and the renderer's last calls among them.
    if (gone && watch.lost) return 0;
    return watch.previous ? watch.previous(display, error) : 0;
}

bool X11Info(SDL_Window* window, SDL_SysWMinfo* info) {
    if (!window) return false;
    SDL_VERSION(&info->version);
    return SDL_GetWindowWMInfo(window, info) && info->subsystem == SDL_SYSWM_X11;
}

}  // namespace

void WatchX11Window(void* sdlWindow) {
    SDL_SysWMinfo info;
    if (!X11Info(static_cast<SDL_Window*>(sdlWindow), &info)) return;
    auto& watch = Watch();
    watch.display = info.info.x11.display;
    watch.window = info.info.x11.window;
    watch.lost = false;
    if (!watch.handlerInstalled) {
        watch.previous = XSetErrorHandler(OnXError);
        watch.handlerInstalled = true;
    }
    // The window's DestroyNotify reaches us as a window-system event.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void StopWatchingX11Window() {
    auto& watch = Watch();
    // Errors still queued about the window arrive here, while the handler
    // knows the window. A lost window stays lost: its SDL side is never
    // cleaned up.
    if (watch.display) XSync(watch.display, False);
    if (watch.lost) return;
    watch.window = 0;
    watch.display = nullptr;
}

void NoteX11Event(const void* sdlEvent) {
    const auto& event = *static_cast<const SDL_Event*>(sdlEvent);
    auto& watch = Watch();
    if (event.type != SDL_SYSWMEVENT || !watch.window || !event.syswm.msg ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == watch.window) watch.lost = true;
}

bool X11WindowLost() {
    return Watch().lost;
}

bool X11WindowLostBySync() {
    auto& watch = Watch();
    if (watch.lost || !watch.display || !watch.window) return watch.lost;
    // After the round trip a destruction done before it is in the queue.
    XSync(watch.display, False);
    XEvent event;
    if (XCheckTypedWindowEvent(watch.display, watch.window, DestroyNotify, &event))
        watch.lost = true;
    return watch.lost;
}

bool X11HasWindowManager(void* sdlWindow) {
    SDL_SysWMinfo info;
    if (!X11Info(static_cast<SDL_Window*>(sdlWindow), &info)) return true;
    Display* display = info.info.x11.display;
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                    XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                 type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return found;
}

}  // namespace Platform
