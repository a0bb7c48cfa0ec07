// Brightened copies of presented frames through lookup tables.
#include "platform/brightness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Platform {
namespace {

// One channel of `bits` bits through the curve.
uint32_t Curve(uint32_t value, int bits, double level) {
    double top = static_cast<double>((1u << bits) - 1);
    return static_cast<uint32_t>(std::lround(top * std::pow(value / top, 1.0 / level)));
}

}  // namespace

void CBrightness::SetLevel(double level) {
    level_ = std::clamp(level, BRIGHTNESS_LOWEST, BRIGHTNESS_HIGHEST);
}

void CBrightness::BuildTable(const CFrame& frame) {
    if (tableLevel_ == level_ && tableBits_ == frame.bitsPerPixel &&
        tableGreenMask_ == frame.greenMask)
        return;
    tableLevel_ = level_;
    tableBits_ = frame.bitsPerPixel;
    tableGreenMask_ = frame.greenMask;
    if (frame.bitsPerPixel == 32) {
        table_.resize(256);
        for (uint32_t v = 0; v < 256; ++v) table_[v] = static_cast<uint16_t>(Curve(v, 8, level_));
        return;
    }
    // 5-6-5, or 5-5-5 when green has five bits.
    bool wideGreen = frame.greenMask == 0x07E0;
    int greenBits = wideGreen ? 6 : 5, greenShift = 5, redShift = wideGreen ? 11 : 10;
    table_.resize(65536);
    for (uint32_t p = 0; p < 65536; ++p) {
        uint32_t r = (p >> redShift) & 31, g = (p >> greenShift) & ((1u << greenBits) - 1),
                 b = p & 31;
        uint32_t high = wideGreen ? 0 : p & 0x8000;
        table_[p] =
            static_cast<uint16_t>(high | Curve(r, 5, level_) << redShift |
                                  Curve(g, greenBits, level_) << greenShift | Curve(b, 5, level_));
    }
}

const CFrame& CBrightness::Apply(const CFrame& frame) {
    if (level_ == 1.0 || !frame.pixels || frame.width <= 0 || frame.height <= 0 ||
        (frame.bitsPerPixel != 16 && frame.bitsPerPixel != 32))
        return frame;
    BuildTable(frame);
    size_t size = static_cast<size_t>(frame.pitch) * frame.height;
    pixels_.resize(size);
    const auto* in = static_cast<const uint8_t*>(frame.pixels);
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* from = in + static_cast<size_t>(y) * frame.pitch;
        uint8_t* to = pixels_.data() + static_cast<size_t>(y) * frame.pitch;
        if (frame.bitsPerPixel == 16) {
            for (int x = 0; x < frame.width; ++x) {
                uint16_t p;
                std::memcpy(&p, from + 2 * x, 2);
                p = table_[p];
                std::memcpy(to + 2 * x, &p, 2);
            }
        } else {
            // Each of the colour bytes (the masks' bytes) through the curve;
            // the unused byte is copied.
            for (int x = 0; x < frame.width * 4; x += 4) {
                for (int c = 0; c < 4; ++c) {
                    uint32_t mask = 0xFFu << (8 * c);
                    bool colour = (frame.redMask | frame.greenMask | frame.blueMask) & mask;
                    to[x + c] = colour ? static_cast<uint8_t>(table_[from[x + c]]) : from[x + c];
                }
            }
        }
    }
    out_ = frame;
    out_.pixels = pixels_.data();
    return out_;
}

CBrightness& Brightness() {
    static CBrightness brightness;
    return brightness;
}

}  // namespace Platform
