// The brightness of presented frames, a user's setting for dark maps
// (NORVIK_BRIGHTNESS, and the - and = keys in a window). 1 shows frames as
// drawn; a level above 1 lifts dark tones (a gamma of 1 / level), below 1
// darkens them. Black and white stay as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/testing.h"

namespace Platform {

constexpr double BRIGHTNESS_LOWEST = 0.25;
constexpr double BRIGHTNESS_HIGHEST = 4.0;
constexpr double BRIGHTNESS_STEP = 0.1;

class CBrightness {
public:
    // Clamped to BRIGHTNESS_LOWEST ... BRIGHTNESS_HIGHEST.
    void SetLevel(double level);
    double Level() const { return level_; }
    // The frame itself at level 1 (and for formats other than 16 and 32 bits
    // a pixel), otherwise a brightened copy that lives until the next call.
    const CFrame& Apply(const CFrame& frame);

private:
    void BuildTable(const CFrame& frame);

    double level_ = 1.0;
    // Per 16-bit pixel value, or per byte of a 32-bit pixel's channels.
    std::vector<uint16_t> table_;
    double tableLevel_ = 0.0;
    int tableBits_ = 0;
    uint32_t tableGreenMask_ = 0;
    std::vector<uint8_t> pixels_;
    CFrame out_;
};

// The program's one setting, applied by PresentFrame.
CBrightness& Brightness();

}  // namespace Platform
