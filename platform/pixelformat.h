// Conversion between 8-bit RGB and the packed pixels of a DDPIXELFORMAT.
#pragma once

#include <cstdint>

#include "platform/ddraw.h"

namespace Platform {

// Channel positions of an RGB format. Reading expands each channel by
// shifting it to the top of a byte (as GDI reads 16-bit pixels); writing
// keeps the top bits of each byte.
struct CPixelLayout {
    int bytesPerPixel = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    int shifts[4] = {0, 0, 0, 0};      // lowest bit of each channel
    int bits[4] = {0, 0, 0, 0};        // width of each channel

    static CPixelLayout From(const DDPIXELFORMAT& format) {
        CPixelLayout layout;
        layout.bytesPerPixel = static_cast<int>(format.dwRGBBitCount + 7) / 8;
        uint32_t m[4] = {format.dwRBitMask, format.dwGBitMask, format.dwBBitMask,
                         (format.dwFlags & DDPF_ALPHAPIXELS) ? format.dwRGBAlphaBitMask : 0u};
        for (int c = 0; c < 4; ++c) {
            layout.masks[c] = m[c];
            if (!m[c]) continue;
            int shift = 0;
            while (!((m[c] >> shift) & 1)) ++shift;
            int width = 0;
            while (shift + width < 32 && ((m[c] >> (shift + width)) & 1)) ++width;
            layout.shifts[c] = shift;
            layout.bits[c] = width;
        }
        return layout;
    }

    // 0x00RRGGBB (alpha ignored).
    uint32_t ToRgb(uint32_t pixel) const {
        uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) {
            if (!bits[c]) continue;
            uint32_t v = (pixel & masks[c]) >> shifts[c];
            v = bits[c] >= 8 ? v >> (bits[c] - 8) : v << (8 - bits[c]);
            rgb |= v << (16 - 8 * c);
        }
        return rgb;
    }

    // 0x00RRGGBB with narrow channels widened by repeating their top bits,
    // so that full intensity reads as 255 (pictures, textures).
    uint32_t ToRgbFull(uint32_t pixel) const {
        uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) {
            if (!bits[c]) continue;
            uint32_t v = (pixel & masks[c]) >> shifts[c];
            if (bits[c] >= 8) {
                v >>= bits[c] - 8;
            } else {
                uint32_t out = v << (8 - bits[c]);
                for (int filled = bits[c]; filled < 8; filled += bits[c]) out |= out >> bits[c];
                v = out & 0xFF;
            }
            rgb |= v << (16 - 8 * c);
        }
        return rgb;
    }

    // From 0x00RRGGBB; alpha, when the format has it, is opaque.
    uint32_t FromRgb(uint32_t rgb) const {
        uint32_t pixel = 0;
        for (int c = 0; c < 3; ++c) {
            if (!bits[c]) continue;
            uint32_t v = (rgb >> (16 - 8 * c)) & 0xFF;
            v = bits[c] >= 8 ? v << (bits[c] - 8) : v >> (8 - bits[c]);
            pixel |= (v << shifts[c]) & masks[c];
        }
        pixel |= masks[3];
        return pixel;
    }

    uint32_t Read(const uint8_t* p) const {
        switch (bytesPerPixel) {
            case 1:
                return p[0];
            case 2:
                return static_cast<uint32_t>(p[0] | (p[1] << 8));
            case 3:
                return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
            case 4:
                return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
                       (static_cast<uint32_t>(p[3]) << 24);
            default:
                return 0;
        }
    }

    void Write(uint8_t* p, uint32_t pixel) const {
        switch (bytesPerPixel) {
            case 4:
                p[3] = static_cast<uint8_t>(pixel >> 24);
                [[fallthrough]];
            case 3:
                p[2] = static_cast<uint8_t>(pixel >> 16);
                [[fallthrough]];
            case 2:
                p[1] = static_cast<uint8_t>(pixel >> 8);
                [[fallthrough]];
            case 1:
                p[0] = static_cast<uint8_t>(pixel);
                break;
            default:
                break;
        }
    }
};

// Writes `count` texels of three bytes each (red, green, blue) as pixels of
// the layout, each as FromRgb makes it. The 5-6-5 and 8-8-8 layouts without
// alpha go eight at a time where the processor allows; nothing past the
// last texel is read.
void WriteRgbTexels(const CPixelLayout& layout, const uint8_t* rgb, int count, uint8_t* out);

// Writes `count` pixels of four bytes each (blue, green, red, unused) as
// 5-6-5 pixels, eight at a time where the processor allows.
void WriteXrgbAs565(const uint8_t* xrgb, int count, uint8_t* out);

// Reads `count` 16-bit pixels of the layout as 0x00RRGGBB, each as ToRgbFull
// reads it. Channels of 4 to 8 bits (5-6-5, 5-5-5, 4-4-4) go many at a time.
void ReadRgbFull16(const CPixelLayout& layout, const uint8_t* pixels, int count, uint32_t* out);

inline DDPIXELFORMAT MakeRgbFormat(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a = 0) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof(DDPIXELFORMAT);
    f.dwFlags = DDPF_RGB | (a ? DDPF_ALPHAPIXELS : 0);
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    f.dwRGBAlphaBitMask = a;
    return f;
}

inline DDPIXELFORMAT MakeZFormat(DWORD depthBits, DWORD stencilBits) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof(DDPIXELFORMAT);
    f.dwFlags = DDPF_ZBUFFER | (stencilBits ? DDPF_STENCILBUFFER : 0);
    f.dwZBufferBitDepth = depthBits;
    f.dwStencilBitDepth = stencilBits;
    return f;
}

// What was worked out for the last few keys, in a ring: surfaces and device
// contexts come by the thousand in a handful of formats. Get returns the
// kept value for a key that same() matches, else keeps make(key) in place
// of the oldest.
template <typename Key, typename Value, int Size>
class CRecentValues {
public:
    template <typename Same, typename Make>
    const Value& Get(const Key& key, Same same, Make make) {
        for (int i = 0; i < count; ++i)
            if (same(key, kept[i].key)) return kept[i].value;
        CSlot& slot = kept[next];
        next = (next + 1) % Size;
        if (count < Size) ++count;
        slot.key = key;
        slot.value = make(key);
        return slot.value;
    }

private:
    struct CSlot {
        Key key{};
        Value value{};
    };
    CSlot kept[Size] = {};
    int count = 0, next = 0;
};

}  // namespace Platform
