// The SDL2 backend: the main window (full screen or windowed, switched with
// Alt+Enter and F11), presentation of frames scaled to the window with their
// aspect kept, pacing to the display, window events and message boxes.
#include "platform/sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/brightness.h"
#include "platform/gl_context.h"
#include "platform/letterbox.h"
#include "platform/pacing.h"
#include "platform/pixelformat.h"
#include "platform/png.h"
#include "platform/x11_present.h"
#include "platform/x11_window.h"

namespace Platform {
namespace {

std::map<int, SdlEventHook>& Hooks() {
    static std::map<int, SdlEventHook> hooks;
    return hooks;
}
int nextHookId = 1;
SDL_Window* currentWindow = nullptr;

class CSdlBackend : public CBackend {
public:
    explicit CSdlBackend(bool fullscreen) : fullscreen_(fullscreen) {}
    ~CSdlBackend() override {
        CloseWindow();
        if (!X11WindowLost()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    VideoMode Mode() const override {
        return fullscreen_ ? VideoMode::FULLSCREEN : VideoMode::WINDOW;
    }

    bool OpenWindow(const char* title, int width, int height) override {
        if (window_) return true;
        windowWidth_ = width > 0 ? width : 640;
        windowHeight_ = height > 0 ? height : 480;
        // An OpenGL window, so that the hardware devices can show their
        // frames on it; a window without OpenGL where there is none.
        const Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
        window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   windowWidth_, windowHeight_, flags | SDL_WINDOW_OPENGL);
        if (!window_)
            window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       windowWidth_, windowHeight_, flags);
        if (!window_) return false;
        currentWindow = window_;
        closeReported_ = false;
        // Where OpenGL is a software renderer, drawing the frame as a
        // texture costs more than drawing it: frames go into the window's
        // own pixels (shared-memory images under X) instead.
        useSurface_ = OnlySoftwareGl();
        if (useSurface_) {
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            if (!SDL_GetWindowSurface(window_)) useSurface_ = false;
        }
        if (!useSurface_) {
            // Presents wait for vertical sync where the display offers it.
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
            if (!renderer_)
                renderer_ = SDL_CreateRenderer(window_, -1,
                                               SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC);
            if (!renderer_ || SDL_GetRendererInfo(renderer_, &rendererInfo_) != 0)
                rendererInfo_ = SDL_RendererInfo{};
            vsync_ = true;
        }
        // After the renderer: a renderer of another kind makes the X window
        // anew.
        WatchX11Window(window_);
        if (useSurface_) presenter_ = CX11Presenter::Open(window_);
        SDL_DisplayMode mode;
        if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window_), &mode) == 0)
            pacer_.SetRate(mode.refresh_rate);
        return useSurface_ || renderer_ != nullptr;
    }

    void CloseWindow() override {
        // A window another program destroyed is left to the process's end:
        // SDL's clean-up would wait for events about it that never come.
        presenter_.reset();
        if (!X11WindowLost()) {
            if (texture_) SDL_DestroyTexture(texture_);
            if (renderer_) SDL_DestroyRenderer(renderer_);
            SDL_FreeSurface(staging_);
            if (window_) SDL_DestroyWindow(window_);
        }
        StopWatchingX11Window();
        texture_ = nullptr;
        renderer_ = nullptr;
        staging_ = nullptr;
        window_ = nullptr;
        useSurface_ = false;
        currentWindow = nullptr;
    }

    bool SetDisplayMode(int, int, int) override {
        // The display keeps the desktop's mode; full screen shows the frame
        // scaled to it with its aspect kept.
        if (fullscreen_) ShowFullscreen(true);
        return true;
    }

    void RestoreDisplayMode() override { ShowFullscreen(false); }

    void Present(const CFrame& frame) override {
        if (!frame.pixels || frame.width <= 0 || frame.height <= 0) return;
        if (useSurface_) {
            // A put on a window another program destroyed fails harmlessly
            // (the watch takes the error), so no round trip asks first; the
            // hardware devices' OpenGL still needs the answer.
            if (frame.shown ? X11WindowLostBySync() : X11WindowLost()) return;
            // The kept frame is the presenting thread's until it is shown.
            if (presenter_) presenter_->Wait();
            if (!KeepFrame(frame) || frame.shown) return;
            int w = 0, h = 0;
            SDL_GetWindowSize(window_, &w, &h);
            auto draw = [this](uint8_t* pixels, int pitch, int pw, int ph) {
                DrawScaled(pixels, pitch, pw, ph);
            };
            if (!presenter_ || !presenter_->Show(w, h, draw)) ShowOnSurface();
            return;
        }
        if (X11WindowLostBySync() || !renderer_) return;
        Uint32 format = SDL_PIXELFORMAT_RGB565;
        if (frame.bitsPerPixel == 32)
            format = SDL_PIXELFORMAT_XRGB8888;
        else if (frame.bitsPerPixel == 16 && frame.greenMask == 0x03E0)
            format = SDL_PIXELFORMAT_RGB555;
        // A format the renderer does not take itself would be converted by
        // SDL on every update, through a buffer of its own; 16-bit frames then
        // go through a table straight into the texture's memory.
        Uint32 textureFormat =
            RendererTakes(format) ? format : static_cast<Uint32>(SDL_PIXELFORMAT_XRGB8888);
        if (!texture_ || textureFormat_ != textureFormat || textureWidth_ != frame.width ||
            textureHeight_ != frame.height) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, textureFormat, SDL_TEXTUREACCESS_STREAMING,
                                         frame.width, frame.height);
            textureFormat_ = textureFormat;
            textureWidth_ = frame.width;
            textureHeight_ = frame.height;
            SDL_RenderSetLogicalSize(renderer_, frame.width, frame.height);
            repaint_ = true;
        }
        if (!texture_) return;
        if (!KeepFrame(frame) || frame.shown) return;
        // Presents in a scripted run follow the virtual clock, not the
        // display, as the pacer does.
        SetVsync(!IsVirtualClock());
        if (!FillTexture(format != textureFormat)) return;
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    void WaitForRefresh() override { pacer_.Wait(); }

    bool Hidden() const override {
        return window_ &&
               (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
    }

    void WaitForEvents(DWORD milliseconds) override {
        SDL_WaitEventTimeout(nullptr, static_cast<int>(milliseconds));
    }

    void PumpEvents() override {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            NoteX11Event(&event);
            if (event.type == SDL_WINDOWEVENT &&
                (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                 event.window.event == SDL_WINDOWEVENT_SHOWN ||
                 event.window.event == SDL_WINDOWEVENT_RESTORED))
                repaint_ = true;
            if (event.type == SDL_QUIT ||
                (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
                CloseMainWindowFromOutside();
            if (event.type == SDL_KEYDOWN && !event.key.repeat) {
                SDL_Scancode code = event.key.keysym.scancode;
                if (code == SDL_SCANCODE_F12) SaveScreenshot();
                if (code == SDL_SCANCODE_MINUS || code == SDL_SCANCODE_KP_MINUS)
                    StepBrightness(-BRIGHTNESS_STEP);
                if (code == SDL_SCANCODE_EQUALS || code == SDL_SCANCODE_KP_PLUS)
                    StepBrightness(BRIGHTNESS_STEP);
                if (code == SDL_SCANCODE_F11 ||
                    (code == SDL_SCANCODE_RETURN && (event.key.keysym.mod & KMOD_ALT)))
                    ToggleFullscreen();
            }
            auto hooks = Hooks();
            for (auto& [id, hook] : hooks) hook(&event);
        }
        // A window destroyed by another program ends the program as a close
        // does.
        if (window_ && X11WindowLost() && !closeReported_) {
            closeReported_ = true;
            TraceEvent("window lost");
            CloseMainWindowFromOutside();
        }
    }

    void ShowMessageBox(const char* caption, const char* text, unsigned style) override {
        std::fprintf(stderr, "%s: %s\n", caption, text);
        if (X11WindowLost()) return;
        if (window_) ShowFullscreen(false);
        Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
        unsigned icon = style & 0xF0;
        if (icon == 0x10)
            flags = SDL_MESSAGEBOX_ERROR;
        else if (icon == 0x30)
            flags = SDL_MESSAGEBOX_WARNING;
        SDL_ShowSimpleMessageBox(flags, caption, text, window_);
    }

    bool HasFocus() const override {
        return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS);
    }

private:
    bool RendererTakes(Uint32 format) const {
        for (Uint32 i = 0; i < rendererInfo_.num_texture_formats; ++i)
            if (rendererInfo_.texture_formats[i] == format) return true;
        return false;
    }

    void SetVsync(bool on) {
        if (on == vsync_) return;
        if (SDL_RenderSetVSync(renderer_, on ? 1 : 0) == 0) vsync_ = on;
    }

    // Keeps the frame for F12 screenshots (its own memory is reused by
    // flips); false when it is the picture already on an undisturbed window,
    // so that a static browser costs no upload and no present. Only the bytes
    // from the first difference on are copied.
    bool KeepFrame(const CFrame& frame) {
        const auto* bytes = static_cast<const uint8_t*>(frame.pixels);
        size_t size = static_cast<size_t>(frame.pitch) * frame.height;
        size_t same = 0;
        if (lastPixels_.size() == size && lastFrame_.pitch == frame.pitch) {
            constexpr size_t STEP = 4096;
            while (same < size) {
                size_t n = std::min(STEP, size - same);
                if (std::memcmp(lastPixels_.data() + same, bytes + same, n) != 0) break;
                same += n;
            }
            if (same == size && !repaint_) return false;
        } else {
            lastPixels_.resize(size);
        }
        repaint_ = false;
        std::memcpy(lastPixels_.data() + same, bytes + same, size - same);
        lastFrame_ = frame;
        lastFrame_.pixels = lastPixels_.data();
        return true;
    }

    // The kept frame into the streaming texture's own memory, 16-bit pixels
    // widened when the texture is 8-8-8.
    bool FillTexture(bool widen) {
        void* target = nullptr;
        int targetPitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &target, &targetPitch) != 0) return false;
        const int rowBytes = lastFrame_.width * (widen ? 2 : lastFrame_.bitsPerPixel / 8);
        const CPixelLayout layout = FrameLayout();
        for (int y = 0; y < lastFrame_.height; ++y) {
            const uint8_t* in = lastPixels_.data() + static_cast<size_t>(y) * lastFrame_.pitch;
            uint8_t* out = static_cast<uint8_t*>(target) + static_cast<size_t>(y) * targetPitch;
            if (!widen) {
                std::memcpy(out, in, static_cast<size_t>(rowBytes));
                continue;
            }
            ReadRgbFull16(layout, in, lastFrame_.width, reinterpret_cast<uint32_t*>(out));
        }
        SDL_UnlockTexture(texture_);
        return true;
    }

    // The kept frame into the window's pixels, scaled to the window with its
    // aspect kept (nearest pixel) and black bars beside it, then shown.
    void ShowOnSurface() {
        SDL_Surface* window = SDL_GetWindowSurface(window_);
        if (!window || window->w <= 0 || window->h <= 0) return;
        const bool direct = window->format->format == SDL_PIXELFORMAT_XRGB8888;
        SDL_Surface* target = window;
        if (!direct) {
            // Another display format: drawn in 8-8-8, converted by SDL.
            if (!staging_ || staging_->w != window->w || staging_->h != window->h) {
                SDL_FreeSurface(staging_);
                staging_ = SDL_CreateRGBSurfaceWithFormat(0, window->w, window->h, 32,
                                                          SDL_PIXELFORMAT_XRGB8888);
            }
            if (!staging_) return;
            target = staging_;
        }
        if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
        DrawScaled(static_cast<uint8_t*>(target->pixels), target->pitch, target->w, target->h);
        if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
        if (!direct && SDL_BlitSurface(staging_, nullptr, window, nullptr) != 0) return;
        SDL_UpdateWindowSurface(window_);
    }

    // Writes the kept frame as 0x00RRGGBB pixels into a w x h picture.
    void DrawScaled(uint8_t* pixels, int pitch, int w, int h) {
        const int fw = lastFrame_.width, fh = lastFrame_.height;
        const CFitRect fit = FitFrame(fw, fh, w, h);
        const int dw = fit.w, dh = fit.h, dx = fit.x, dy = fit.y;
        const bool wide = lastFrame_.bitsPerPixel == 16;
        const CPixelLayout layout = FrameLayout();
        // The frame's column for each of the picture's columns, from the
        // centre of the picture's pixel.
        columns_.resize(static_cast<size_t>(dw));
        for (int x = 0; x < dw; ++x)
            columns_[static_cast<size_t>(x)] =
                std::min(fw - 1, static_cast<int>((x + 0.5) * fw / dw));
        if (wide) row_.resize(static_cast<size_t>(fw));
        const size_t left = static_cast<size_t>(dx) * 4, inside = static_cast<size_t>(dw) * 4;
        const size_t right = static_cast<size_t>(w - dw - dx) * 4;
        const uint8_t* previous = nullptr;
        int previousRow = -1;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = pixels + static_cast<size_t>(y) * pitch;
            if (y < dy || y >= dy + dh) {
                std::memset(row, 0, static_cast<size_t>(w) * 4);
                continue;
            }
            std::memset(row, 0, left);
            std::memset(row + left + inside, 0, right);
            auto* out = reinterpret_cast<uint32_t*>(row + left);
            int sy = std::min(fh - 1, static_cast<int>((y - dy + 0.5) * fh / dh));
            if (sy == previousRow) {
                // A frame row shown on two window rows.
                std::memcpy(out, previous, inside);
                continue;
            }
            previous = row + left;
            previousRow = sy;
            const uint8_t* in = lastPixels_.data() + static_cast<size_t>(sy) * lastFrame_.pitch;
            if (dw == fw) {
                // The frame's own width: no columns to pick.
                if (wide)
                    ReadRgbFull16(layout, in, fw, out);
                else
                    std::memcpy(out, in, inside);
                continue;
            }
            const uint32_t* source = row_.data();
            if (wide)
                ReadRgbFull16(layout, in, fw, row_.data());
            else
                source = reinterpret_cast<const uint32_t*>(in);
            for (int x = 0; x < dw; ++x) out[x] = source[columns_[static_cast<size_t>(x)]];
        }
    }

    CPixelLayout FrameLayout() const {
        return CPixelLayout::From(MakeRgbFormat(static_cast<DWORD>(lastFrame_.bitsPerPixel),
                                                lastFrame_.redMask, lastFrame_.greenMask,
                                                lastFrame_.blueMask));
    }

    void StepBrightness(double step) {
        CBrightness& brightness = Brightness();
        brightness.SetLevel(std::round((brightness.Level() + step) * 10.0) / 10.0);
        repaint_ = true;
        char text[32];
        std::snprintf(text, sizeof(text), "brightness %.1f", brightness.Level());
        TraceEvent(text);
    }

    void ToggleFullscreen() {
        if (!window_) return;
        fullscreen_ = !shownFullscreen_;
        ShowFullscreen(fullscreen_);
        TraceEvent(fullscreen_ ? "video full screen" : "video window");
    }

    // Full screen covers the window's display. Without a window manager
    // nobody acts on SDL's full-screen request, so the window itself takes
    // the display's bounds, without decorations.
    void ShowFullscreen(bool on) {
        if (!window_ || on == shownFullscreen_) return;
        shownFullscreen_ = on;
        if (X11HasWindowManager(window_)) {
            SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            return;
        }
        SDL_Rect bounds = DisplayBounds();
        if (bounds.w <= 0 || bounds.h <= 0) return;
        SDL_SetWindowBordered(window_, on ? SDL_FALSE : SDL_TRUE);
        if (on) {
            SDL_SetWindowPosition(window_, bounds.x, bounds.y);
            SDL_SetWindowSize(window_, bounds.w, bounds.h);
        } else {
            SDL_SetWindowSize(window_, windowWidth_, windowHeight_);
            SDL_SetWindowPosition(window_, bounds.x + (bounds.w - windowWidth_) / 2,
                                  bounds.y + (bounds.h - windowHeight_) / 2);
        }
        SDL_RaiseWindow(window_);
    }

    SDL_Rect DisplayBounds() const {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &bounds) != 0) return {};
        return bounds;
    }

    // Writes the last presented frame as the next free "norvik-NNNN.png" in
    // the current folder.
    void SaveScreenshot() {
        if (lastPixels_.empty()) return;
        for (int n = 1; n < 10000; ++n) {
            char name[32];
            std::snprintf(name, sizeof(name), "norvik-%04d.png", n);
            // Any entry of that name is kept, read or not (opening a pipe would wait).
            std::error_code error;
            if (std::filesystem::symlink_status(name, error).type() !=
                std::filesystem::file_type::not_found)
                continue;
            if (WritePng(name, lastFrame_)) std::fprintf(stderr, "screenshot %s\n", name);
            return;
        }
    }

    bool fullscreen_;  // wanted: the video mode, then the user's switch
    bool shownFullscreen_ = false;
    bool closeReported_ = false;
    bool repaint_ = true;    // the window needs the next frame even if unchanged
    int windowWidth_ = 640;  // the window's size when not full screen
    int windowHeight_ = 480;
    CFramePacer pacer_;
    std::vector<uint8_t> lastPixels_;
    CFrame lastFrame_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_RendererInfo rendererInfo_{};
    bool useSurface_ = false;                   // frames go into the window's pixels
    std::unique_ptr<CX11Presenter> presenter_;  // puts them from its own thread
    SDL_Surface* staging_ = nullptr;            // for a window not in 8-8-8
    std::vector<int> columns_;                  // the frame's column per window column
    bool vsync_ = true;                         // as the renderer was made
    std::vector<uint32_t> row_;                 // a 16-bit frame row widened
    Uint32 textureFormat_ = 0;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
};

}  // namespace

int AddSdlEventHook(SdlEventHook hook) {
    int id = nextHookId++;
    Hooks()[id] = std::move(hook);
    return id;
}

void RemoveSdlEventHook(int id) {
    Hooks().erase(id);
}

void* SdlWindow() {
    return currentWindow;
}

std::unique_ptr<CBackend> MakeSdlBackend(bool fullscreen) {
    // Without a display SDL would settle for its off-screen driver (after
    // the Wayland client library has complained on the terminal); only an
    // explicit SDL_VIDEODRIVER asks for such a driver.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    bool chosen = set("SDL_VIDEODRIVER");
    if (!chosen && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) return nullptr;
    // With only an X display named, only X is tried.
    if (!chosen && !set("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // A display server slow to accept (on a busy machine) now and then
    // refuses a connection for a moment: a few more tries before going
    // without a window.
    constexpr int TRIES = 5;
    for (int attempt = 1;; ++attempt) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            const char* driver = SDL_GetCurrentVideoDriver();
            if (chosen || !driver ||
                (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0))
                return std::make_unique<CSdlBackend>(fullscreen);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        if (attempt == TRIES) return nullptr;
        SDL_Delay(40);
    }
}

}  // namespace Platform
