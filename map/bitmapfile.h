// Writes 24-bit Windows bitmap files: the texture bitmaps that lie beside
// a compiled map (placeholders, generated samples, test fixtures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes a bottom-up 24-bit bitmap at a host path; pixels are 0x00RRGGBB,
// row after row from the top. False when the sizes do not match the pixels
// or the file cannot be written.
bool WriteBitmapFile(const std::string& path, int width, int height,
                     const std::vector<uint32_t>& pixels);
