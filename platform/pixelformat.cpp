#include "platform/pixelformat.h"

#if defined(__x86_64__) || defined(__i386__)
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

}  // namespace Platform
