// Bitmap files for tests, benchmarks and fuzzers, written with the map
// tools' 24-bit bitmap writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "map/bitmapfile.h"

// A width x height bitmap; pixel(x, y) gives 0x00RRGGBB. False when the file
// could not be written.
template <class PixelFunction>
bool WriteBitmap(const std::filesystem::path& file, int width, int height, PixelFunction pixel) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x] = pixel(x, y);
    return WriteBitmapFile(file.string(), width, height, pixels);
}

// A side x side bitmap of one colour.
inline bool WriteFlatBitmap(const std::filesystem::path& file, int side,
                            uint32_t colour = 0x808080) {
    return WriteBitmap(file, side, side, [colour](int, int) { return colour; });
}
