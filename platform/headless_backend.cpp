// The headless backend: no window; message boxes go to standard error.
#include <cstdio>

#include "platform/backend.h"

namespace Platform {
namespace {

class CHeadlessBackend : public CBackend {
public:
    VideoMode Mode() const override { return VideoMode::HEADLESS; }
    bool OpenWindow(const char*, int, int) override { return true; }
    void CloseWindow() override {}
    bool SetDisplayMode(int, int, int) override { return true; }
    void RestoreDisplayMode() override {}
    void Present(const CFrame&) override {}
    void PumpEvents() override {}
    void ShowMessageBox(const char* caption, const char* text, unsigned) override {
        std::fprintf(stderr, "%s: %s\n", caption, text);
    }
    bool HasFocus() const override { return true; }
};

}  // namespace

std::unique_ptr<CBackend> MakeHeadlessBackend() {
    return std::make_unique<CHeadlessBackend>();
}

}  // namespace Platform
