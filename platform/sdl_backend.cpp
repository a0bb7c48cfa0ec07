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
#include "platform/pacing.h"
#include "platform/pixelformat.h"
#include "platform/png.h"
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
        window_ =
            SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowWidth_,
                             windowHeight_, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (!window_) return false;
        currentWindow = window_;
        closeReported_ = false;
        // Presents wait for vertical sync where the display offers it.
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
        if (!renderer_)
            renderer_ =
                SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC);
        if (!renderer_ || SDL_GetRendererInfo(renderer_, &rendererInfo_) != 0)
            rendererInfo_ = SDL_RendererInfo{};
        vsync_ = true;
        // After the renderer: an OpenGL renderer makes the X window anew.
        WatchX11Window(window_);
        SDL_DisplayMode mode;
        if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window_), &mode) == 0)
            pacer_.SetRate(mode.refresh_rate);
        return renderer_ != nullptr;
    }

    void CloseWindow() override {
        // A window another program destroyed is left to the process's end:
        // SDL's clean-up would wait for events about it that never come.
        if (!X11WindowLost()) {
            if (texture_) SDL_DestroyTexture(texture_);
            if (renderer_) SDL_DestroyRenderer(renderer_);
            if (window_) SDL_DestroyWindow(window_);
        }
        StopWatchingX11Window();
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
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
        if (X11WindowLostBySync()) return;
        if (!renderer_ || !frame.pixels || frame.width <= 0 || frame.height <= 0) return;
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

    // The kept frame into the streaming texture's own memory, each 16-bit
    // pixel through a table when the texture is 8-8-8.
    bool FillTexture(bool widen) {
        void* target = nullptr;
        int targetPitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &target, &targetPitch) != 0) return false;
        const int rowBytes = lastFrame_.width * (widen ? 2 : lastFrame_.bitsPerPixel / 8);
        if (widen) PrepareWideningTable();
        for (int y = 0; y < lastFrame_.height; ++y) {
            const uint8_t* in = lastPixels_.data() + static_cast<size_t>(y) * lastFrame_.pitch;
            uint8_t* out = static_cast<uint8_t*>(target) + static_cast<size_t>(y) * targetPitch;
            if (!widen) {
                std::memcpy(out, in, static_cast<size_t>(rowBytes));
                continue;
            }
            auto* wide = reinterpret_cast<uint32_t*>(out);
            for (int x = 0; x < lastFrame_.width; ++x) {
                uint16_t pixel;
                std::memcpy(&pixel, in + 2 * x, 2);
                wide[x] = widened_[pixel];
            }
        }
        SDL_UnlockTexture(texture_);
        return true;
    }

    // 0x00RRGGBB for every pixel value of the kept frame's 16-bit format,
    // channels widened as pictures are.
    void PrepareWideningTable() {
        if (widenedGreenMask_ == lastFrame_.greenMask && !widened_.empty()) return;
        DDPIXELFORMAT format =
            MakeRgbFormat(16, lastFrame_.redMask, lastFrame_.greenMask, lastFrame_.blueMask);
        CPixelLayout layout = CPixelLayout::From(format);
        widened_.resize(65536);
        for (uint32_t v = 0; v < 65536; ++v) widened_[v] = layout.ToRgbFull(v);
        widenedGreenMask_ = lastFrame_.greenMask;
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
    bool vsync_ = true;  // as the renderer was made
    std::vector<uint32_t> widened_;
    uint32_t widenedGreenMask_ = 0;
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
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!chosen && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<CSdlBackend>(fullscreen);
}

}  // namespace Platform
