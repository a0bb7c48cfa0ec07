// Four colour fractions to a 32-bit ARGB value.
#pragma once

#include <cstdint>

namespace ColourDetail {
// The product with 255 truncated toward zero; values that do not fit an
// int give 0.
inline uint32_t Channel(float fraction) {
    float product = fraction * 255.0f;
    if (!(product > -2147483648.0f && product < 2147483648.0f)) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(product));
}
}  // namespace ColourDetail

// Channels are ORed without clamping: a fraction above 1 spills into the
// next higher channel.
inline uint32_t MakeColour(float red, float green, float blue, float alpha) {
    using ColourDetail::Channel;
    return (Channel(alpha) << 24) | (Channel(red) << 16) | (Channel(green) << 8) | Channel(blue);
}
