// Image files from other tools (PNG, TGA, JPEG and BMP) decoded to plain
// pixels, for the tools that turn them into the viewer's bitmaps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// Decodes the image at a host path into 0x00RRGGBB pixels, row after row
// from the top. False with the decoder's reason in error; an image wider
// or taller than maxSide is refused too.
bool ReadImageFile(const std::string& hostPath, int& width, int& height,
                   std::vector<uint32_t>& pixels, std::string& error, int maxSide = 4096);

}  // namespace Platform
