// Small helpers to damage a written map image in place.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "map/mapformat.h"

inline MapHeader HeaderOf(const std::vector<uint8_t>& image) {
    MapHeader header;
    std::memcpy(&header, image.data(), sizeof(header));
    return header;
}

inline void SetHeader(std::vector<uint8_t>& image, const MapHeader& header) {
    std::memcpy(image.data(), &header, sizeof(header));
}

inline void SetLump(std::vector<uint8_t>& image, MapLumpIndex which, uint32_t offset,
                    uint32_t length) {
    MapHeader header = HeaderOf(image);
    header.lumps[which] = {offset, length};
    SetHeader(image, header);
}

// Overwrites 32-bit word `word` of a lump.
inline void SetLumpWord(std::vector<uint8_t>& image, MapLumpIndex which, size_t word,
                        int32_t value) {
    std::memcpy(image.data() + HeaderOf(image).lumps[which].offset + word * 4, &value, 4);
}
