// Texture packages of the level editors: WAD2 files (8-bit textures over a
// palette shared by the package) and WAD3 files (each texture with its own
// palette), read into plain pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CWadTexture {
    std::string name;  // as the package spells it (up to 15 characters)
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, row after row from the top
};

// What a package holds. A WAD2 texture takes its colours from the
// package's "palette" lump, or else from the palette given (768 bytes of
// red, green, blue), or else from a grey ramp (greyPalette is then set).
struct CWadContents {
    std::vector<CWadTexture> textures;
    bool greyPalette = false;
};

// Reads a package from memory. False, with the fault and the byte offset
// where it lies in error, when the header, the directory or a texture is
// damaged; nothing is read outside the buffer.
bool ReadWadImage(const uint8_t* data, size_t size, CWadContents& out, std::string& error,
                  const std::vector<uint8_t>& palette = {});
// The same for a file; error starts with the path.
bool ReadWadFile(const std::string& path, CWadContents& out, std::string& error,
                 const std::vector<uint8_t>& palette = {});
