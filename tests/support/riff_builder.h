// Builds RIFF files byte by byte for the mmio and WAV reader tests.
#pragma once

#include <cstdint>
#include <string>

namespace riff {

inline std::string U32(uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                       char((v >> 24) & 0xFF)};
}
inline std::string U16(uint16_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)};
}
// A chunk with its header, its size as given (default: the payload's) and
// the pad byte that keeps the next chunk on an even offset.
inline std::string Chunk(const std::string& id, const std::string& payload, int64_t size = -1) {
    std::string out =
        id + U32(size < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(size)) +
        payload;
    if (payload.size() & 1) out += '\0';
    return out;
}
inline std::string Riff(const std::string& form, const std::string& chunks, int64_t size = -1) {
    return "RIFF" +
           U32(size < 0 ? static_cast<uint32_t>(4 + chunks.size()) : static_cast<uint32_t>(size)) +
           form + chunks;
}
// The first 16 bytes of a format chunk.
inline std::string Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                          uint16_t blockAlign = 0) {
    if (!blockAlign) blockAlign = static_cast<uint16_t>(channels * bits / 8);
    return U16(tag) + U16(channels) + U32(rate) + U32(rate * blockAlign) + U16(blockAlign) +
           U16(bits);
}
inline std::string Wave(const std::string& fmt, const std::string& samples) {
    return Riff("WAVE", Chunk("fmt ", fmt) + Chunk("data", samples));
}

}  // namespace riff
