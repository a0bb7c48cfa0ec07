// The SDL2 backend: the main window, presentation of frames scaled to the
// window with their aspect kept, window events and message boxes.
#include "platform/sdl_backend.h"

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/png.h"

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
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    VideoMode Mode() const override {
        return fullscreen_ ? VideoMode::FULLSCREEN : VideoMode::WINDOW;
    }

    bool OpenWindow(const char* title, int width, int height) override {
        if (window_) return true;
        window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width > 0 ? width : 640, height > 0 ? height : 480,
                                   SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (!window_) return false;
        currentWindow = window_;
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        return renderer_ != nullptr;
    }

    void CloseWindow() override {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        currentWindow = nullptr;
    }

    bool SetDisplayMode(int, int, int) override {
        // The display keeps the desktop's mode; full screen shows the frame
        // scaled to it with its aspect kept.
        if (window_ && fullscreen_) SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return true;
    }

    void RestoreDisplayMode() override {
        if (window_) SDL_SetWindowFullscreen(window_, 0);
    }

    void Present(const CFrame& frame) override {
        if (!renderer_ || !frame.pixels || frame.width <= 0 || frame.height <= 0) return;
        Uint32 format = SDL_PIXELFORMAT_RGB565;
        if (frame.bitsPerPixel == 32)
            format = SDL_PIXELFORMAT_XRGB8888;
        else if (frame.bitsPerPixel == 16 && frame.greenMask == 0x03E0)
            format = SDL_PIXELFORMAT_RGB555;
        if (!texture_ || textureFormat_ != format || textureWidth_ != frame.width ||
            textureHeight_ != frame.height) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING,
                                         frame.width, frame.height);
            textureFormat_ = format;
            textureWidth_ = frame.width;
            textureHeight_ = frame.height;
            SDL_RenderSetLogicalSize(renderer_, frame.width, frame.height);
        }
        if (!texture_) return;
        // Kept for F12 screenshots: the frame's own memory is reused by flips.
        const auto* bytes = static_cast<const uint8_t*>(frame.pixels);
        lastPixels_.assign(bytes, bytes + static_cast<size_t>(frame.pitch) * frame.height);
        lastFrame_ = frame;
        lastFrame_.pixels = lastPixels_.data();
        SDL_UpdateTexture(texture_, nullptr, frame.pixels, frame.pitch);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    void PumpEvents() override {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT ||
                (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
                CloseMainWindowFromOutside();
            if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_F12 &&
                !event.key.repeat)
                SaveScreenshot();
            auto hooks = Hooks();
            for (auto& [id, hook] : hooks) hook(&event);
        }
    }

    void ShowMessageBox(const char* caption, const char* text, unsigned style) override {
        std::fprintf(stderr, "%s: %s\n", caption, text);
        if (window_) SDL_SetWindowFullscreen(window_, 0);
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

    bool fullscreen_;
    std::vector<uint8_t> lastPixels_;
    CFrame lastFrame_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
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
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    return std::make_unique<CSdlBackend>(fullscreen);
}

}  // namespace Platform
