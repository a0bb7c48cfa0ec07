// The presenting thread: one shared-memory image the size of the screen,
// filled by the caller's drawing and put on the window, one picture at a
// time.
#include "platform/x11_present.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Platform {
namespace {

bool shmRefused = false;
int OnShmError(Display*, XErrorEvent*) {
    shmRefused = true;
    return 0;
}

class CShmPresenter final : public CX11Presenter {
public:
    ~CShmPresenter() override {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                quit_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        if (attached_) XShmDetach(display_, &shm_);
        if (gc_) XFreeGC(display_, gc_);
        if (display_) XCloseDisplay(display_);
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    }

    bool Open(SDL_Window* sdlWindow) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(sdlWindow, &info) || info.subsystem != SDL_SYSWM_X11) return false;
        window_ = info.info.x11.window;
        display_ = XOpenDisplay(DisplayString(info.info.x11.display));
        if (!display_ || !XShmQueryExtension(display_)) return false;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window_, &attributes) || !attributes.visual)
            return false;
        const Visual* visual = attributes.visual;
        const uint32_t one = 1;
        const bool littleEndian = *reinterpret_cast<const uint8_t*>(&one) == 1;
        if (attributes.depth != 24 || visual->red_mask != 0xFF0000 ||
            visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF ||
            ImageByteOrder(display_) != (littleEndian ? LSBFirst : MSBFirst))
            return false;
        visual_ = attributes.visual;
        // A picture as large as the screen (or the window, if larger).
        Screen* screen = attributes.screen;
        maxWidth_ = std::max(WidthOfScreen(screen), attributes.width);
        maxHeight_ = std::max(HeightOfScreen(screen), attributes.height);
        XImage* probe = Image(maxWidth_, maxHeight_);
        if (!probe) return false;
        if (probe->bits_per_pixel != 32) {
            XDestroyImage(probe);
            return false;
        }
        size_t bytes = static_cast<size_t>(probe->bytes_per_line) * maxHeight_;
        probe->data = nullptr;
        XDestroyImage(probe);
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_.shmid < 0) return false;
        shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        // Marked for removal at once: it goes when both sides have let go.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) return false;
        shm_.readOnly = False;
        // A server on another machine refuses the segment.
        shmRefused = false;
        XErrorHandler previous = XSetErrorHandler(OnShmError);
        attached_ = XShmAttach(display_, &shm_) != 0;
        XSync(display_, False);
        XSetErrorHandler(previous);
        if (shmRefused) attached_ = false;
        if (!attached_) return false;
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        if (!gc_) return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Wait() override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
    }

    bool Show(int w, int h, Draw draw) override {
        if (w <= 0 || h <= 0 || w > maxWidth_ || h > maxHeight_) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            width_ = w;
            height_ = h;
            draw_ = std::move(draw);
            busy_ = true;
        }
        changed_.notify_all();
        return true;
    }

private:
    XImage* Image(int w, int h) {
        return XShmCreateImage(display_, visual_, 24, ZPixmap, nullptr, &shm_,
                               static_cast<unsigned>(w), static_cast<unsigned>(h));
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || quit_; });
            if (!busy_) return;
            int w = width_, h = height_;
            Draw draw = std::move(draw_);
            lock.unlock();
            if (XImage* image = Image(w, h)) {
                image->data = shm_.shmaddr;
                draw(reinterpret_cast<uint8_t*>(image->data), image->bytes_per_line, w, h);
                XShmPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), False);
                // The picture's memory is free again once the server has
                // taken it.
                XSync(display_, False);
                image->data = nullptr;
                XDestroyImage(image);
            }
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    Visual* visual_ = nullptr;
    GC gc_ = nullptr;
    XShmSegmentInfo shm_{};
    bool attached_ = false;
    int maxWidth_ = 0, maxHeight_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false, quit_ = false;
    int width_ = 0, height_ = 0;
    Draw draw_;
};

}  // namespace

std::unique_ptr<CX11Presenter> CX11Presenter::Open(void* sdlWindow) {
    auto presenter = std::make_unique<CShmPresenter>();
    if (!presenter->Open(static_cast<SDL_Window*>(sdlWindow))) return nullptr;
    return presenter;
}

}  // namespace Platform
