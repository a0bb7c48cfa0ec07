#include "platform/pixelformat.h"

#if defined(__x86_64__) || defined(__i386__) || defined(__SSE2__)
#include <immintrin.h>
#define NORVIK_RGB_TEXELS_SIMD 1
#endif

namespace Platform {
namespace {

enum class TexelTarget { RGB565, XRGB8888, OTHER };

TexelTarget TargetOf(const CPixelLayout& l) {
    auto masks = [&](uint32_t r, uint32_t g, uint32_t b) {
        return l.masks[0] == r && l.masks[1] == g && l.masks[2] == b && l.masks[3] == 0;
    };
    if (l.bytesPerPixel == 2 && masks(0xF800, 0x07E0, 0x001F)) return TexelTarget::RGB565;
    if (l.bytesPerPixel == 4 && masks(0xFF0000, 0xFF00, 0xFF)) return TexelTarget::XRGB8888;
    return TexelTarget::OTHER;
}

#ifdef NORVIK_RGB_TEXELS_SIMD
// Eight lanes of blue | green << 8 | red << 16 to eight 5-6-5 pixels, each
// as FromRgb makes it.
inline __m128i Pack565(__m128i low, __m128i high) {
    const __m128i red = _mm_set1_epi32(0xF800), green = _mm_set1_epi32(0x07E0),
                  blue = _mm_set1_epi32(0x001F), bias = _mm_set1_epi32(0x8000);
    auto lanes = [&](__m128i v) {
        __m128i p = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 8), red),
                                              _mm_and_si128(_mm_srli_epi32(v, 5), green)),
                                 _mm_and_si128(_mm_srli_epi32(v, 3), blue));
        return _mm_sub_epi32(p, bias);  // into the signed range that packing keeps
    };
    return _mm_add_epi16(_mm_packs_epi32(lanes(low), lanes(high)), _mm_set1_epi16(-0x8000));
}

// Eight texels at a time: two overlapping loads of 16 bytes cover the 24
// bytes of eight texels without reading past them; a byte shuffle spreads
// each texel into a 32-bit lane.
__attribute__((target("ssse3"))) int WriteEightsSsse3(TexelTarget target, const uint8_t* rgb,
                                                      int count, uint8_t* out) {
    constexpr char Z = static_cast<char>(0x80);  // a zero byte
    // Lanes of blue | green << 8 | red << 16: 8-8-8 pixels themselves, and
    // what the 5-6-5 packing reads. The second load starts 8 bytes in, so
    // texels 4 ... 7 sit at bytes 4, 7, 10, 13.
    const __m128i low888 = _mm_setr_epi8(2, 1, 0, Z, 5, 4, 3, Z, 8, 7, 6, Z, 11, 10, 9, Z);
    const __m128i high888 = _mm_setr_epi8(6, 5, 4, Z, 9, 8, 7, Z, 12, 11, 10, Z, 15, 14, 13, Z);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* in = rgb + i * 3;
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
        __m128i low = _mm_shuffle_epi8(a, low888), high = _mm_shuffle_epi8(b, high888);
        if (target == TexelTarget::RGB565) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 2), Pack565(low, high));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4 + 16), high);
        }
    }
    return i;
}
#endif

}  // namespace

void WriteRgbTexels(const CPixelLayout& layout, const uint8_t* rgb, int count, uint8_t* out) {
    int i = 0;
#ifdef NORVIK_RGB_TEXELS_SIMD
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    TexelTarget target = TargetOf(layout);
    if (ssse3 && target != TexelTarget::OTHER) i = WriteEightsSsse3(target, rgb, count, out);
#endif
    for (; i < count; ++i) {
        const uint8_t* t = rgb + i * 3;
        uint32_t colour = (uint32_t{t[0]} << 16) | (uint32_t{t[1]} << 8) | t[2];
        layout.Write(out + i * layout.bytesPerPixel, layout.FromRgb(colour));
    }
}

void WriteXrgbAs565(const uint8_t* xrgb, int count, uint8_t* out) {
    int i = 0;
#ifdef NORVIK_RGB_TEXELS_SIMD
    for (; i + 8 <= count; i += 8) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xrgb + i * 4));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xrgb + i * 4 + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 2), Pack565(low, high));
    }
#endif
    for (; i < count; ++i) {
        const uint8_t* p = xrgb + i * 4;
        auto pixel =
            static_cast<uint16_t>(((p[2] & 0xF8) << 8) | ((p[1] & 0xFC) << 3) | (p[0] >> 3));
        out[i * 2] = static_cast<uint8_t>(pixel);
        out[i * 2 + 1] = static_cast<uint8_t>(pixel >> 8);
    }
}

void ReadRgbFull16(const CPixelLayout& layout, const uint8_t* pixels, int count, uint32_t* out) {
    auto read = [&](int i) {
        return static_cast<uint32_t>(pixels[2 * i]) |
               (static_cast<uint32_t>(pixels[2 * i + 1]) << 8);
    };
    bool even = true;
    for (int c = 0; c < 3; ++c) even = even && layout.bits[c] >= 4 && layout.bits[c] <= 8;
    if (!even) {
        for (int i = 0; i < count; ++i) out[i] = layout.ToRgbFull(read(i));
        return;
    }
    // A channel of b bits (4 <= b <= 8) widens to v << (8 - b) | v >> (2b - 8):
    // its top bits once more fill the byte. The shifts are the same for every
    // pixel, so the loop runs on vectors.
    uint32_t shift[3], mask[3], up[3], down[3];
    for (int c = 0; c < 3; ++c) {
        shift[c] = static_cast<uint32_t>(layout.shifts[c]);
        mask[c] = (1u << layout.bits[c]) - 1;
        up[c] = static_cast<uint32_t>(8 - layout.bits[c]);
        down[c] = static_cast<uint32_t>(2 * layout.bits[c] - 8);
    }
    int i = 0;
#ifdef __SSE2__
    // Eight pixels at a time in 16-bit lanes; green and blue, then red, are
    // interleaved into 32-bit lanes.
    __m128i shifts[3], masks[3], ups[3], downs[3];
    for (int c = 0; c < 3; ++c) {
        shifts[c] = _mm_cvtsi32_si128(static_cast<int>(shift[c]));
        masks[c] = _mm_set1_epi16(static_cast<short>(mask[c]));
        ups[c] = _mm_cvtsi32_si128(static_cast<int>(up[c]));
        downs[c] = _mm_cvtsi32_si128(static_cast<int>(down[c]));
    }
    auto channel = [&](__m128i p, int c) {
        __m128i v = _mm_and_si128(_mm_srl_epi16(p, shifts[c]), masks[c]);
        return _mm_or_si128(_mm_sll_epi16(v, ups[c]), _mm_srl_epi16(v, downs[c]));
    };
    for (; i + 8 <= count; i += 8) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 2 * i));
        __m128i gb = _mm_or_si128(_mm_slli_epi16(channel(p, 1), 8), channel(p, 2));
        __m128i r = channel(p, 0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(gb, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(gb, r));
    }
#endif
    for (; i < count; ++i) {
        uint32_t p = read(i);
        uint32_t r = (p >> shift[0]) & mask[0], g = (p >> shift[1]) & mask[1],
                 b = (p >> shift[2]) & mask[2];
        out[i] = ((r << up[0] | r >> down[0]) << 16) | ((g << up[1] | g >> down[1]) << 8) |
                 (b << up[2] | b >> down[2]);
    }
}

}  // namespace Platform
