// What the viewer draws over its frames on request: the keys (F1) and the
// frame counter (F2). Both start hidden, so scripted frames stay as drawn.
#include <cstdio>
#include <cstring>

#include "platform/gdi.h"
#include "viewer/viewerapp.h"

namespace {

const char* const HELP_LINES[] = {
    "F1  this help                 F2  frame counter",
    "F11, Alt+Enter  full screen or window     - and =  darker, brighter",
    "F12  save the frame as norvik-NNNN.png",
    "Browser: Up/Down choose, Enter opens, Backspace goes up, Escape quits",
    "Viewing: W/S forward/back, A/D sideways, mouse turns,",
    "         Tab render mode, Escape back to the browser",
    "Alt+Tab, the system key or Ctrl+Alt free the mouse; a click takes it",
};

constexpr double RATE_PERIOD = 0.5;  // seconds the frame counter averages over

}  // namespace

void CViewerApp::OverlayInput() {
    if (KeyState(DIK_F1) == INPUT_PRESSED) showHelp = !showHelp;
    if (KeyState(DIK_F2) == INPUT_PRESSED) {
        showFrameRate = !showFrameRate;
        rateTime = 0.0;
        rateFrames = 0;
        rateText = "...";
    }
    if (!showFrameRate) return;
    rateTime += GetFrameTime();
    ++rateFrames;
    if (rateTime >= RATE_PERIOD) {
        char text[64];
        std::snprintf(text, sizeof(text), "%.1f ms  %.0f fps", 1000.0 * rateTime / rateFrames,
                      rateFrames / rateTime);
        rateText = text;
        rateTime = 0.0;
        rateFrames = 0;
    }
}

void CViewerApp::DrawOverlay() {
    if (!showHelp && !showFrameRate) return;
    IDirectDrawSurface7* backBuffer = GetBackBuffer();
    HDC dc = nullptr;
    if (!backBuffer || FAILED(backBuffer->GetDC(&dc)) || !dc) return;
    RECT screen = GetScreenRect();
    HGDIOBJ oldFont = overlayFont ? SelectObject(dc, overlayFont) : nullptr;
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, 0x00000000);
    SetTextColor(dc, 0x00FFFFFF);
    constexpr int LINE = 22;
    if (showHelp) {
        int count = static_cast<int>(sizeof(HELP_LINES) / sizeof(HELP_LINES[0]));
        int top = screen.bottom - 12 - count * LINE;
        for (int i = 0; i < count; ++i)
            TextOutA(dc, screen.left + 12, top + i * LINE, HELP_LINES[i],
                     static_cast<int>(std::strlen(HELP_LINES[i])));
    }
    if (showFrameRate) {
        RECT line{screen.left, screen.top + 4, screen.right - 8, screen.top + 4 + LINE};
        DrawTextA(dc, rateText.c_str(), static_cast<int>(rateText.size()), &line, DT_RIGHT);
    }
    if (oldFont) SelectObject(dc, oldFont);
    backBuffer->ReleaseDC(dc);
}
