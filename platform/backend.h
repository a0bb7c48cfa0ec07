// The backend behind the window system: a real SDL2 window or headless.
#pragma once

#include <memory>
#include <string>

#include "platform/testing.h"
#include "platform/win32.h"

namespace Platform {

enum class VideoMode { HEADLESS, WINDOW, FULLSCREEN };

class CBackend {
public:
    virtual ~CBackend() = default;
    virtual VideoMode Mode() const = 0;
    // The one visible window of the program (the main window).
    virtual bool OpenWindow(const char* title, int width, int height) = 0;
    virtual void CloseWindow() = 0;
    // Exclusive display mode; Restore gives the desktop back.
    virtual bool SetDisplayMode(int width, int height, int bitsPerPixel) = 0;
    virtual void RestoreDisplayMode() = 0;
    virtual void Present(const CFrame& frame) = 0;
    // Waits out what is left of the display's refresh interval since the
    // previous wait (a flip that waits); a present on vertical sync has
    // already waited. Never waits on the virtual clock.
    virtual void WaitForRefresh() = 0;
    // The window cannot be seen: minimised or hidden.
    virtual bool Hidden() const = 0;
    // Sleeps until a window-system event arrives, at most `milliseconds`.
    virtual void WaitForEvents(DWORD milliseconds) = 0;
    // Moves window-system events into the message queue and the input state.
    virtual void PumpEvents() = 0;
    // Shows a message box and waits for it where a user can answer.
    virtual void ShowMessageBox(const char* caption, const char* text, unsigned style) = 0;
    // The window has the keyboard focus (exclusive foreground input).
    virtual bool HasFocus() const = 0;
};

CBackend& Backend();
// A paced headless backend waits a refresh interval of 60 Hz per waiting
// flip (a run without a script and without a display); tests are unpaced.
std::unique_ptr<CBackend> MakeHeadlessBackend(bool paced = false);
// Null when SDL2 cannot open a display.
std::unique_ptr<CBackend> MakeSdlBackend(bool fullscreen);

// Posts WM_CLOSE to the main window, as the system's close command does.
void CloseMainWindowFromOutside();
HWND MainWindow();

}  // namespace Platform
