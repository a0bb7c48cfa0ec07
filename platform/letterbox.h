// Where a frame goes in a window: scaled to fit with its aspect kept and
// centred, with bars on the two sides it does not fill.
#pragma once

#include <algorithm>

namespace Platform {

struct CFitRect {
    int x, y, w, h;
};

// The frame's rectangle in a window of w x h; both sizes are positive.
inline CFitRect FitFrame(int frameW, int frameH, int w, int h) {
    const double scale = std::min(static_cast<double>(w) / frameW, static_cast<double>(h) / frameH);
    const int dw = std::max(1, std::min(w, static_cast<int>(frameW * scale)));
    const int dh = std::max(1, std::min(h, static_cast<int>(frameH * scale)));
    return {(w - dw) / 2, (h - dh) / 2, dw, dh};
}

}  // namespace Platform
