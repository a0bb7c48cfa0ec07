// The headless backend: no window; message boxes go to standard error.
#include <cstdio>

#include "platform/backend.h"
#include "platform/pacing.h"

namespace Platform {
namespace {

class CHeadlessBackend : public CBackend {
public:
    explicit CHeadlessBackend(bool paced) : paced_(paced) {}
    VideoMode Mode() const override { return VideoMode::HEADLESS; }
    bool OpenWindow(const char*, int, int) override { return true; }
    void CloseWindow() override {}
    bool SetDisplayMode(int, int, int) override { return true; }
    void RestoreDisplayMode() override {}
    void Present(const CFrame&) override {}
    void WaitForRefresh() override {
        if (paced_) pacer_.Wait();
    }
    bool Hidden() const override { return false; }
    void WaitForEvents(DWORD) override {}
    void PumpEvents() override {}
    void ShowMessageBox(const char* caption, const char* text, unsigned) override {
        std::fprintf(stderr, "%s: %s\n", caption, text);
    }
    bool HasFocus() const override { return true; }

private:
    bool paced_;
    CFramePacer pacer_;
};

}  // namespace

std::unique_ptr<CBackend> MakeHeadlessBackend(bool paced) {
    return std::make_unique<CHeadlessBackend>(paced);
}

}  // namespace Platform
