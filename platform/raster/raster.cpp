// Triangle and line rasterization. Triangles are walked row by row: each
// row's span comes from the three edge functions in 28.4 fixed point, which
// gives the top-left fill rule exactly (shared edges draw every pixel once).
// Spans are shaded in chunks of up to CHUNK pixels, one pass per step (depth
// test, coordinates, texture sampling, stage combining, output), so that the
// state is looked at once per chunk and each pass is a tight loop. The
// viewer's configurations (textured stages, 5-6-5 output) take a fused pass
// instead where AVX2 is present: eight pixels at a time kept in registers,
// texels fetched from per-texture tables of bilinear neighbourhoods, with
// exactly the pixels of the chunk passes.
#include "platform/raster/raster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define NORVIK_RASTER_SSE2 1
#endif
// AVX2 code is compiled for x86-64 with GCC or Clang and chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NORVIK_RASTER_AVX2 1
#endif

namespace Raster {
namespace {

constexpr int CHUNK = 64;
constexpr int SUBPIXEL_BITS = 4;  // 28.4 fixed point
constexpr int SUBPIXELS = 1 << SUBPIXEL_BITS;
// Coordinates beyond this many pixels are refused: the device clips
// geometry to a guard band well inside it.
constexpr float COORD_LIMIT = 1 << 20;

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
int64_t CeilDiv(int64_t a, int64_t b) {  // b > 0
    return -FloorDiv(-a, b);
}

// Per-pixel values of one chunk.
struct CChunk {
    int count = 0;
    bool contiguous = true;  // a span: pixels x[0], x[0] + 1, ... on row y[0]
    int x[CHUNK], y[CHUNK];
    float z[CHUNK], invW[CHUNK];
    float uw[RASTER_COORD_SETS][CHUNK], vw[RASTER_COORD_SETS][CHUNK];
    float u[RASTER_COORD_SETS][CHUNK], v[RASTER_COORD_SETS][CHUNK];
    float w[CHUNK];
    float r[CHUNK], g[CHUNK], b[CHUNK], a[CHUNK];
    uint8_t live[CHUNK];
    uint32_t diffuse[CHUNK], texel[CHUNK], current[CHUNK], factor[CHUNK];
};

// Depth test of a chunk: sets live[] and writes passing depths.
int DepthTest(const CRasterConfig& cfg, CChunk& c) {
    if (!cfg.depth || !cfg.depthTest) {
        std::memset(c.live, 1, static_cast<size_t>(c.count));
        return c.count;
    }
    bool write = cfg.depthWrite;
    auto run = [&](auto compare) {
        int passed = 0;
        if (c.contiguous) {
            float* zb = cfg.depth + static_cast<ptrdiff_t>(c.y[0]) * cfg.depthPitch + c.x[0];
            for (int i = 0; i < c.count; ++i) {
                bool pass = compare(c.z[i], zb[i]);
                c.live[i] = pass;
                passed += pass;
                if (write && pass) zb[i] = c.z[i];
            }
        } else {
            for (int i = 0; i < c.count; ++i) {
                float* zb = cfg.depth + static_cast<ptrdiff_t>(c.y[i]) * cfg.depthPitch + c.x[i];
                bool pass = compare(c.z[i], *zb);
                c.live[i] = pass;
                passed += pass;
                if (write && pass) *zb = c.z[i];
            }
        }
        return passed;
    };
#if NORVIK_RASTER_SSE2
    // The viewer's comparisons on a span, four pixels at a time.
    if (c.contiguous &&
        (cfg.depthFunc == DepthFunc::LESS_EQUAL || cfg.depthFunc == DepthFunc::LESS)) {
        float* zb = cfg.depth + static_cast<ptrdiff_t>(c.y[0]) * cfg.depthPitch + c.x[0];
        bool lessEqual = cfg.depthFunc == DepthFunc::LESS_EQUAL;
        int passed = 0, i = 0;
        for (; i + 4 <= c.count; i += 4) {
            __m128 z = _mm_loadu_ps(c.z + i), d = _mm_loadu_ps(zb + i);
            __m128 pass = lessEqual ? _mm_cmple_ps(z, d) : _mm_cmplt_ps(z, d);
            int mask = _mm_movemask_ps(pass);
            if (write)
                _mm_storeu_ps(zb + i, _mm_or_ps(_mm_and_ps(pass, z), _mm_andnot_ps(pass, d)));
            static const uint32_t LIVE[16] = {0x00000000, 0x00000001, 0x00000100, 0x00000101,
                                              0x00010000, 0x00010001, 0x00010100, 0x00010101,
                                              0x01000000, 0x01000001, 0x01000100, 0x01000101,
                                              0x01010000, 0x01010001, 0x01010100, 0x01010101};
            static const uint8_t COUNT[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
            std::memcpy(c.live + i, &LIVE[mask], 4);  // little-endian: byte k is pixel k
            passed += COUNT[mask];
        }
        for (; i < c.count; ++i) {
            bool pass = lessEqual ? c.z[i] <= zb[i] : c.z[i] < zb[i];
            c.live[i] = pass;
            passed += pass;
            if (write && pass) zb[i] = c.z[i];
        }
        return passed;
    }
#endif
    switch (cfg.depthFunc) {
        case DepthFunc::NEVER:
            std::memset(c.live, 0, static_cast<size_t>(c.count));
            return 0;
        case DepthFunc::LESS:
            return run([](float z, float d) { return z < d; });
        case DepthFunc::EQUAL:
            return run([](float z, float d) { return z == d; });
        case DepthFunc::LESS_EQUAL:
            return run([](float z, float d) { return z <= d; });
        case DepthFunc::GREATER:
            return run([](float z, float d) { return z > d; });
        case DepthFunc::NOT_EQUAL:
            return run([](float z, float d) { return z != d; });
        case DepthFunc::GREATER_EQUAL:
            return run([](float z, float d) { return z >= d; });
        case DepthFunc::ALWAYS:
            return run([](float, float) { return true; });
    }
    return 0;
}

uint32_t Pack(float r, float g, float b, float a) {
    auto channel = [](float v) {
        v = v >= 0 ? (v > 255 ? 255 : v) : 0;  // NaN gives 0
        return static_cast<uint32_t>(v + 0.5f);
    };
    return (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// Texture coordinate wrapping for one axis: texel index in 0 ... size - 1.
inline int Address(int i, int size, int shift, bool clamp) {
    if (clamp) return i < 0 ? 0 : (i >= size ? size - 1 : i);
    if (shift >= 0) return i & (size - 1);
    int m = i % size;
    return m < 0 ? m + size : m;
}

#if !NORVIK_RASTER_SSE2
// Blend of two packed texels, f in 0 ... 256 (weight of b).
inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t f) {
    uint32_t nf = 256 - f;
    uint32_t rb = (((a & 0x00FF00FFu) * nf + (b & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
    uint32_t ag = (((a >> 8) & 0x00FF00FFu) * nf + ((b >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
    return rb | ag;
}
#endif

// Texel coordinates are kept within this range before conversion to
// integers; wrapping makes larger values equivalent anyway.
constexpr float TEXCOORD_LIMIT = 1 << 22;

inline float ClampCoord(float t) {
    if (!(t > -TEXCOORD_LIMIT)) return -TEXCOORD_LIMIT;  // also NaN
    return t < TEXCOORD_LIMIT ? t : TEXCOORD_LIMIT;
}

// floor() for values within the int range, without the library call that
// plain SSE2 code makes of std::floor.
inline int FloorToInt(float t) {
    int i = static_cast<int>(t);
    return i - (t < static_cast<float>(i));
}

void SampleBilinear(const CTextureLevel& level, const CStageConfig& stage, float u, float v,
                    uint32_t* out) {
    float fu = ClampCoord(u * level.width - 0.5f) * 256.0f;
    float fv = ClampCoord(v * level.height - 0.5f) * 256.0f;
    int iu = FloorToInt(fu), iv = FloorToInt(fv);
    uint32_t wu = static_cast<uint32_t>(iu & 255), wv = static_cast<uint32_t>(iv & 255);
    int x0 = iu >> 8, y0 = iv >> 8;
    int xa = Address(x0, level.width, level.widthShift, stage.clampU);
    int xb = Address(x0 + 1, level.width, level.widthShift, stage.clampU);
    int ya = Address(y0, level.height, level.heightShift, stage.clampV);
    int yb = Address(y0 + 1, level.height, level.heightShift, stage.clampV);
    const uint32_t* rowA = level.texels + static_cast<ptrdiff_t>(ya) * level.width;
    const uint32_t* rowB = level.texels + static_cast<ptrdiff_t>(yb) * level.width;
#if NORVIK_RASTER_SSE2
    // All four channels of both columns at once in 16-bit lanes: first the
    // two rows blended by wv, then the two columns by wu.
    const __m128i zero = _mm_setzero_si128();
    __m128i top =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(rowA[xa])),
                                             _mm_cvtsi32_si128(static_cast<int>(rowA[xb]))),
                          zero);
    __m128i bottom =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(rowB[xa])),
                                             _mm_cvtsi32_si128(static_cast<int>(rowB[xb]))),
                          zero);
    __m128i vertical = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<short>(256 - wv))),
                      _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<short>(wv)))),
        8);
    __m128i weights = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(256 - wu)),
                                         _mm_set1_epi16(static_cast<short>(wu)));
    __m128i weighted = _mm_mullo_epi16(vertical, weights);
    __m128i sum = _mm_srli_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), 8);
    *out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
#else
    *out = Lerp(Lerp(rowA[xa], rowA[xb], wu), Lerp(rowB[xa], rowB[xb], wu), wv);
#endif
}

void SamplePoint(const CTextureLevel& level, const CStageConfig& stage, float u, float v,
                 uint32_t* out) {
    int iu = FloorToInt(ClampCoord(u * level.width));
    int iv = FloorToInt(ClampCoord(v * level.height));
    int x = Address(iu, level.width, level.widthShift, stage.clampU);
    int y = Address(iv, level.height, level.heightShift, stage.clampV);
    *out = level.texels[static_cast<ptrdiff_t>(y) * level.width + x];
}

// The nearest mip level for the pixel: the footprint of one pixel in texels
// of level 0 is rho = |d(u, v)/d(x, y)| (chain rule through 1/w), and the
// level is log2(rho) rounded, taken from the float's exponent.
int MipLevel(const CSetup& s, int set, float w, float u, float v, const CTextureLevel& top,
             int levels) {
    float iwx = static_cast<float>(s.invW.dx), iwy = static_cast<float>(s.invW.dy);
    float dudx = w * (static_cast<float>(s.uw[set].dx) - u * iwx) * top.width;
    float dvdx = w * (static_cast<float>(s.vw[set].dx) - v * iwx) * top.height;
    float dudy = w * (static_cast<float>(s.uw[set].dy) - u * iwy) * top.width;
    float dvdy = w * (static_cast<float>(s.vw[set].dy) - v * iwy) * top.height;
    float rho2 = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
    if (!(rho2 > 1.0f)) return 0;
    if (!(rho2 < 1e30f)) return levels - 1;
    uint32_t bits;
    std::memcpy(&bits, &rho2, 4);
    int log2rho2 = static_cast<int>((bits >> 23) & 0xFF) - 127;  // floor(log2(rho^2))
    int level = (log2rho2 + 1) >> 1;
    return level < levels ? level : levels - 1;
}

#if NORVIK_RASTER_SSE2
// Texel indices of one axis for four pixels: floor(t * 256) split into the
// texel (>> 8, wrapped or clamped into a power-of-two size) and its weight.
inline void Axis4(__m128 t, int size, bool clamp, __m128i* first, __m128i* second,
                  __m128i* weight) {
    const __m128 limit = _mm_set1_ps(TEXCOORD_LIMIT);
    t = _mm_sub_ps(_mm_mul_ps(t, _mm_set1_ps(static_cast<float>(size))), _mm_set1_ps(0.5f));
    // max first: a NaN becomes the lower limit.
    t = _mm_min_ps(_mm_max_ps(t, _mm_sub_ps(_mm_setzero_ps(), limit)), limit);
    t = _mm_mul_ps(t, _mm_set1_ps(256.0f));
    __m128i i = _mm_cvttps_epi32(t);
    // Truncation rounds negative values up; step those back down.
    i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(t, _mm_cvtepi32_ps(i))));
    *weight = _mm_and_si128(i, _mm_set1_epi32(255));
    __m128i a = _mm_srai_epi32(i, 8);
    __m128i b = _mm_add_epi32(a, _mm_set1_epi32(1));
    if (clamp) {
        const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(size - 1);
        auto clampInt = [&](__m128i x) {
            x = _mm_andnot_si128(_mm_cmplt_epi32(x, zero), x);
            __m128i over = _mm_cmpgt_epi32(x, top);
            return _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, x));
        };
        *first = clampInt(a);
        *second = clampInt(b);
    } else {
        const __m128i mask = _mm_set1_epi32(size - 1);
        *first = _mm_and_si128(a, mask);
        *second = _mm_and_si128(b, mask);
    }
}

// Bilinear samples of four pixels from a level with power-of-two sides.
void SampleBilinear4(const CTextureLevel& level, const CStageConfig& stage, const float* u,
                     const float* v, uint32_t* out) {
    __m128i xa, xb, wu, ya, yb, wv;
    Axis4(_mm_loadu_ps(u), level.width, stage.clampU, &xa, &xb, &wu);
    Axis4(_mm_loadu_ps(v), level.height, stage.clampV, &ya, &yb, &wv);
    alignas(16) int32_t ixa[4], ixb[4], iwu[4], iya[4], iyb[4], iwv[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ixa), xa);
    _mm_store_si128(reinterpret_cast<__m128i*>(ixb), xb);
    _mm_store_si128(reinterpret_cast<__m128i*>(iwu), wu);
    _mm_store_si128(reinterpret_cast<__m128i*>(iya), _mm_slli_epi32(ya, level.widthShift));
    _mm_store_si128(reinterpret_cast<__m128i*>(iyb), _mm_slli_epi32(yb, level.widthShift));
    _mm_store_si128(reinterpret_cast<__m128i*>(iwv), wv);
    const __m128i zero = _mm_setzero_si128();
    // Per pixel k: lanes of 256 - wv[k] and wv[k], and the column weights
    // 256 - wu[k] (low half) and wu[k] (high half), from 16-bit packs.
    const __m128i full = _mm_set1_epi32(256);
    __m128i wv16 = _mm_packs_epi32(wv, wv), nwv16 = _mm_packs_epi32(_mm_sub_epi32(full, wv), zero);
    __m128i wu16 = _mm_packs_epi32(wu, wu), nwu16 = _mm_packs_epi32(_mm_sub_epi32(full, wu), zero);
    alignas(16) int64_t rowWeights[4][2];
    alignas(16) int64_t columnWeights[4][2];
    {
        // Lane k of each pack repeated four times: 64 bits per weight.
        __m128i a = _mm_unpacklo_epi16(nwv16, nwv16), b = _mm_unpacklo_epi16(wv16, wv16);
        __m128i c = _mm_unpacklo_epi16(nwu16, nwu16), d = _mm_unpacklo_epi16(wu16, wu16);
        __m128i nv[2] = {_mm_unpacklo_epi32(a, a), _mm_unpackhi_epi32(a, a)};
        __m128i v2[2] = {_mm_unpacklo_epi32(b, b), _mm_unpackhi_epi32(b, b)};
        __m128i nu[2] = {_mm_unpacklo_epi32(c, c), _mm_unpackhi_epi32(c, c)};
        __m128i u2[2] = {_mm_unpacklo_epi32(d, d), _mm_unpackhi_epi32(d, d)};
        for (int h = 0; h < 2; ++h) {
            _mm_store_si128(reinterpret_cast<__m128i*>(rowWeights[2 * h]),
                            _mm_unpacklo_epi64(nv[h], v2[h]));
            _mm_store_si128(reinterpret_cast<__m128i*>(rowWeights[2 * h + 1]),
                            _mm_unpackhi_epi64(nv[h], v2[h]));
            _mm_store_si128(reinterpret_cast<__m128i*>(columnWeights[2 * h]),
                            _mm_unpacklo_epi64(nu[h], u2[h]));
            _mm_store_si128(reinterpret_cast<__m128i*>(columnWeights[2 * h + 1]),
                            _mm_unpackhi_epi64(nu[h], u2[h]));
        }
    }
    for (int k = 0; k < 4; ++k) {
        const uint32_t* rowA = level.texels + iya[k];
        const uint32_t* rowB = level.texels + iyb[k];
        __m128i top =
            _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(rowA[ixa[k]])),
                                                 _mm_cvtsi32_si128(static_cast<int>(rowA[ixb[k]]))),
                              zero);
        __m128i bottom =
            _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(rowB[ixa[k]])),
                                                 _mm_cvtsi32_si128(static_cast<int>(rowB[ixb[k]]))),
                              zero);
        // rowWeights[k]: 256 - wv in the low 64 bits, wv in the high ones.
        __m128i rw = _mm_load_si128(reinterpret_cast<const __m128i*>(rowWeights[k]));
        __m128i vertical =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, _mm_unpacklo_epi64(rw, rw)),
                                         _mm_mullo_epi16(bottom, _mm_unpackhi_epi64(rw, rw))),
                           8);
        __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(columnWeights[k]));
        __m128i weighted = _mm_mullo_epi16(vertical, weights);
        __m128i sum = _mm_srli_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), 8);
        out[k] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
    }
}
#endif

#if NORVIK_RASTER_AVX2
#define NORVIK_AVX2 __attribute__((target("avx2")))

// Texel indices of one axis for eight pixels (as Axis4).
NORVIK_AVX2 inline void Axis8(__m256 t, int size, bool clamp, __m256i* first, __m256i* second,
                              __m256i* weight) {
    const __m256 limit = _mm256_set1_ps(TEXCOORD_LIMIT);
    t = _mm256_sub_ps(_mm256_mul_ps(t, _mm256_set1_ps(static_cast<float>(size))),
                      _mm256_set1_ps(0.5f));
    // max first: a NaN becomes the lower limit.
    t = _mm256_min_ps(_mm256_max_ps(t, _mm256_sub_ps(_mm256_setzero_ps(), limit)), limit);
    t = _mm256_floor_ps(_mm256_mul_ps(t, _mm256_set1_ps(256.0f)));
    __m256i i = _mm256_cvttps_epi32(t);
    *weight = _mm256_and_si256(i, _mm256_set1_epi32(255));
    __m256i a = _mm256_srai_epi32(i, 8);
    __m256i b = _mm256_add_epi32(a, _mm256_set1_epi32(1));
    if (clamp) {
        const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(size - 1);
        *first = _mm256_min_epi32(_mm256_max_epi32(a, zero), top);
        *second = _mm256_min_epi32(_mm256_max_epi32(b, zero), top);
    } else {
        const __m256i mask = _mm256_set1_epi32(size - 1);
        *first = _mm256_and_si256(a, mask);
        *second = _mm256_and_si256(b, mask);
    }
}

// (a * na + b * nb) / 256 in 16-bit lanes.
NORVIK_AVX2 inline __m256i Lerp8(__m256i a, __m256i na, __m256i b, __m256i nb) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, na), _mm256_mullo_epi16(b, nb)),
                             8);
}

// Whether the column pairs of bilinear samples are read as one 64-bit load
// each (half the gathered elements) rather than as two texels. For tests.
bool pairedColumns = true;

// Prepares the columns of eight samples for paired loads: the pair starts
// at xa, whose right neighbour must be the second column. A clamped edge
// (both columns the same texel) takes the pair that ends or starts with it
// and a weight that selects that texel alone, which blends to exactly that
// texel as before. A wrapped pair (last column, then the first) is not
// adjacent: false, and the texels are gathered one by one.
NORVIK_AVX2 inline bool PairColumns(int width, bool clamp, __m256i& xa, __m256i xb,
                                    __m256i* weight) {
    if (width < 2) return false;
    const __m256i last = _mm256_set1_epi32(width - 1);
    if (!clamp) return _mm256_movemask_epi8(_mm256_cmpeq_epi32(xa, last)) == 0;
    __m256i edge = _mm256_cmpeq_epi32(xa, xb);
    __m256i right = _mm256_and_si256(edge, _mm256_cmpeq_epi32(xa, last));
    // Right edge: weight 256 on the second texel of the pair (w - 2, w - 1);
    // left edge: weight 0 on the first of (0, 1).
    __m256i edgeWeight = _mm256_and_si256(right, _mm256_set1_epi32(256));
    *weight = _mm256_blendv_epi8(*weight, edgeWeight, edge);
    xa = _mm256_min_epi32(xa, _mm256_set1_epi32(width - 2));
    return true;
}

// Whether each of the four vectors holds one value in all its lanes.
NORVIK_AVX2 inline __m256i LanesEqualFirst(__m256i v) {
    return _mm256_cmpeq_epi32(v, _mm256_permutevar8x32_epi32(v, _mm256_setzero_si256()));
}

NORVIK_AVX2 inline bool AllLanesEqual(__m256i a, __m256i b, __m256i c, __m256i d) {
    __m256i all = _mm256_and_si256(_mm256_and_si256(LanesEqualFirst(a), LanesEqualFirst(b)),
                                   _mm256_and_si256(LanesEqualFirst(c), LanesEqualFirst(d)));
    return _mm256_movemask_epi8(all) == -1;
}

// One row of eight samples' texels from pairs of adjacent texels: two
// 64-bit gathers, the pixels gathered in the order 0 1 4 5 and 2 3 6 7 so
// that one shuffle per 128-bit half separates the two columns.
NORVIK_AVX2 inline void GatherPairRow(const uint32_t* texels, __m256i rowStart, __m256i xa,
                                      __m256i* first, __m256i* second) {
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const auto* base = reinterpret_cast<const long long*>(texels);
    __m256i index = _mm256_permutevar8x32_epi32(_mm256_add_epi32(rowStart, xa), order);
    __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(index), 4));
    __m256 b =
        _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_extracti128_si256(index, 1), 4));
    *first = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    *second = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Bilinear samples of eight pixels from a level with power-of-two sides,
// on processors with AVX2: indices in vectors, the four texels of each
// pixel gathered, and each blend done on red-blue and alpha-green pairs in
// 16-bit lanes.
NORVIK_AVX2 void SampleBilinear8(const CTextureLevel& level, const CStageConfig& stage,
                                 const float* u, const float* v, uint32_t* out) {
    __m256i xa, xb, wu, ya, yb, wv;
    Axis8(_mm256_loadu_ps(u), level.width, stage.clampU, &xa, &xb, &wu);
    Axis8(_mm256_loadu_ps(v), level.height, stage.clampV, &ya, &yb, &wv);
    __m128i shift = _mm_cvtsi32_si128(level.widthShift);
    ya = _mm256_sll_epi32(ya, shift);
    yb = _mm256_sll_epi32(yb, shift);
    __m256i t00, t10, t01, t11;
    if (AllLanesEqual(xa, xb, ya, yb)) {
        // All eight samples between the same four texels (a magnified
        // texture such as a lightmap): four loads instead of gathers.
        int column = _mm_cvtsi128_si32(_mm256_castsi256_si128(xa));
        int columnB = _mm_cvtsi128_si32(_mm256_castsi256_si128(xb));
        const uint32_t* rowA = level.texels + _mm_cvtsi128_si32(_mm256_castsi256_si128(ya));
        const uint32_t* rowB = level.texels + _mm_cvtsi128_si32(_mm256_castsi256_si128(yb));
        t00 = _mm256_set1_epi32(static_cast<int>(rowA[column]));
        t10 = _mm256_set1_epi32(static_cast<int>(rowA[columnB]));
        t01 = _mm256_set1_epi32(static_cast<int>(rowB[column]));
        t11 = _mm256_set1_epi32(static_cast<int>(rowB[columnB]));
    } else if (pairedColumns && PairColumns(level.width, stage.clampU, xa, xb, &wu)) {
        GatherPairRow(level.texels, ya, xa, &t00, &t10);
        GatherPairRow(level.texels, yb, xa, &t01, &t11);
    } else {
        const int* texels = reinterpret_cast<const int*>(level.texels);
        t00 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(ya, xa), 4);
        t10 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(ya, xb), 4);
        t01 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(yb, xa), 4);
        t11 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(yb, xb), 4);
    }
    // Weights in both 16-bit halves of each lane.
    const __m256i full = _mm256_set1_epi32(256);
    __m256i nwu = _mm256_sub_epi32(full, wu), nwv = _mm256_sub_epi32(full, wv);
    __m256i fu = _mm256_or_si256(wu, _mm256_slli_epi32(wu, 16));
    __m256i nu = _mm256_or_si256(nwu, _mm256_slli_epi32(nwu, 16));
    __m256i fv = _mm256_or_si256(wv, _mm256_slli_epi32(wv, 16));
    __m256i nv = _mm256_or_si256(nwv, _mm256_slli_epi32(nwv, 16));
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    __m256i rb = Lerp8(Lerp8(_mm256_and_si256(t00, low), nu, _mm256_and_si256(t10, low), fu), nv,
                       Lerp8(_mm256_and_si256(t01, low), nu, _mm256_and_si256(t11, low), fu), fv);
    __m256i g00 = _mm256_and_si256(_mm256_srli_epi32(t00, 8), low);
    __m256i g10 = _mm256_and_si256(_mm256_srli_epi32(t10, 8), low);
    __m256i g01 = _mm256_and_si256(_mm256_srli_epi32(t01, 8), low);
    __m256i g11 = _mm256_and_si256(_mm256_srli_epi32(t11, 8), low);
    __m256i ag = Lerp8(Lerp8(g00, nu, g10, fu), nv, Lerp8(g01, nu, g11, fu), fv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_or_si256(rb, _mm256_slli_epi32(ag, 8)));
}

bool wideVectorsAllowed = true;

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && wideVectorsAllowed;
}
#endif

// The columns lo ... hi of a row's span from the edges' bounds at that row
// (lo > hi: none).
inline void RowSpan(const CRasterConfig& cfg, const CSpanBound bounds[3], int64_t* lo,
                    int64_t* hi) {
    *lo = cfg.clipX0;
    *hi = cfg.clipX1 - 1;
    for (int e = 0; e < 3; ++e) {
        const CSpanBound& b = bounds[e];
        if (b.kind > 0)
            *lo = std::max(*lo, b.q);
        else if (b.kind < 0)
            *hi = std::min(*hi, b.q);
        else if (b.q < 0)
            *hi = *lo - 1;
    }
}

// Steps the bounds to the next row. Without branches: whether the
// remainder carries changes from row to row with no pattern the processor
// could predict.
inline void NextRow(CSpanBound bounds[3]) {
    for (int e = 0; e < 3; ++e) {
        CSpanBound& b = bounds[e];
        b.q += b.qs;
        b.r += b.rs;
        int64_t carry = -static_cast<int64_t>(b.r >= b.D);
        b.q -= carry;
        b.r -= b.D & carry;
    }
}

// Whether triangle spans may take the fused eight-pixel pass. For tests.
bool fusedAllowed = true;

// The quad table of level 0 for the stage's address mode, built on first
// use; null when the level is not a power of two on both sides or too large
// to be worth two copies of its texels.
const CQuadTable* QuadsFor(const CTexture& texture, bool clampU, bool clampV) {
    if (texture.levels.empty()) return nullptr;
    const CTextureLevel& level = texture.levels[0];
    constexpr int MAX_SIDE = 1024;
    if (level.widthShift < 0 || level.heightShift < 0 || level.width > MAX_SIDE ||
        level.height > MAX_SIDE || !level.texels)
        return nullptr;
    CQuadTable& q = texture.quads[(clampU ? 1 : 0) + (clampV ? 2 : 0)];
    if (q.source == level.texels && q.width == level.width && q.height == level.height) return &q;
    int w = level.width, h = level.height;
    int columns = w + 1 + (clampU ? 1 : 0), rows = h + (clampV ? 1 : 0);
    q.pairs.assign(static_cast<size_t>(rows) * columns * 2, 0);
    // Entry i of an axis: the texel at i - c (clamped or wrapped), and for
    // rows the one after it.
    auto column = [&](int i) { return clampU ? std::clamp(i - 1, 0, w - 1) : i & (w - 1); };
    for (int j = 0; j < rows; ++j) {
        int ya = clampV ? std::clamp(j - 1, 0, h - 1) : j;
        int yb = clampV ? std::clamp(j, 0, h - 1) : (j + 1) & (h - 1);
        const uint32_t* rowA = level.texels + static_cast<ptrdiff_t>(ya) * w;
        const uint32_t* rowB = level.texels + static_cast<ptrdiff_t>(yb) * w;
        uint32_t* entry = q.pairs.data() + static_cast<size_t>(j) * columns * 2;
        for (int i = 0; i < columns; ++i, entry += 2) {
            entry[0] = rowA[column(i)];
            entry[1] = rowB[column(i)];
        }
    }
    q.stride = columns;
    q.source = level.texels;
    q.width = w;
    q.height = h;
    return &q;
}

// Whether the config is one the fused pass draws exactly as the chunk
// passes do: stage 0 selects a texture, stage 1 (if any) modulates the
// current colour by a texture, each bilinear or point-sampled from a fixed
// level 0 with power-of-two sides; no diffuse colour or factor; depth off or a float
// less / less-or-equal test; 5-6-5 output.
bool PlanFused(const CRasterConfig& cfg, CFusedPlan* plan) {
#if NORVIK_RASTER_AVX2
    if (!fusedAllowed || !HasAvx2() || cfg.plain) return false;
#else
    return false;
#endif
    if (cfg.format != TargetFormat::RGB565 || cfg.usesDiffuse || cfg.usesFactor) return false;
    if (cfg.stageCount < 1 || cfg.stageCount > 2) return false;
    plan->depthTest = cfg.depth && cfg.depthTest;
    if (plan->depthTest) {
        if (cfg.depthFunc != DepthFunc::LESS_EQUAL && cfg.depthFunc != DepthFunc::LESS)
            return false;
        plan->lessEqual = cfg.depthFunc == DepthFunc::LESS_EQUAL;
        plan->depthWrite = cfg.depthWrite;
    }
    for (int s = 0; s < cfg.stageCount; ++s) {
        const CStageConfig& stage = cfg.stages[s];
        bool shape = false;
        if (s == 0)
            shape = (stage.op == CombineOp::SELECT_ARG1 && stage.arg1 == Arg::TEXTURE) ||
                    (stage.op == CombineOp::SELECT_ARG2 && stage.arg2 == Arg::TEXTURE);
        else
            shape = stage.op == CombineOp::MODULATE &&
                    ((stage.arg1 == Arg::TEXTURE && stage.arg2 == Arg::CURRENT) ||
                     (stage.arg1 == Arg::CURRENT && stage.arg2 == Arg::TEXTURE));
        if (!shape || !stage.texture || stage.texture->levels.empty()) return false;
        if (stage.mipmaps && stage.texture->levels.size() > 1) return false;
        CFusedStage& f = plan->stages[s];
        f.table = nullptr;
        f.level = nullptr;
        if (stage.bilinear) {
            f.table = QuadsFor(*stage.texture, stage.clampU, stage.clampV);
            if (!f.table) return false;
        } else {
            const CTextureLevel& level = stage.texture->levels[0];
            if (level.widthShift < 0 || level.heightShift < 0 || !level.texels) return false;
            f.level = &level;
        }
        f.set = stage.coordSet & 1;
        f.clampU = stage.clampU;
        f.clampV = stage.clampV;
    }
    plan->stageCount = cfg.stageCount;
    return true;
}

#if NORVIK_RASTER_AVX2
#define NORVIK_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Quad table entries of one axis for eight pixels, as Axis8 computes the
// texels: floor((t * size - 0.5) * 256), here as t * (size * 256) - 128
// with the limits scaled alike, which is the same number (the size is a
// power of two, so both products are exact and the one rounding of the
// difference scales with them). The entry is the first texel's index (plus
// one where clamped); the weight, the low 8 bits, comes back in both 16-bit
// halves of each lane.
NORVIK_AVX2_INLINE void QuadAxis8(__m256 t, int size, bool clamp, __m256i* entry, __m256i* weight) {
    const __m256 limit = _mm256_set1_ps(TEXCOORD_LIMIT * 256.0f);
    t = _mm256_sub_ps(_mm256_mul_ps(t, _mm256_set1_ps(static_cast<float>(size) * 256.0f)),
                      _mm256_set1_ps(128.0f));
    // max first: a NaN becomes the lower limit.
    t = _mm256_min_ps(_mm256_max_ps(t, _mm256_sub_ps(_mm256_setzero_ps(), limit)), limit);
    __m256i i = _mm256_cvttps_epi32(_mm256_floor_ps(t));
    const __m256i lowByteTwice =
        _mm256_setr_epi8(0, -128, 0, -128, 4, -128, 4, -128, 8, -128, 8, -128, 12, -128, 12, -128,
                         0, -128, 0, -128, 4, -128, 4, -128, 8, -128, 8, -128, 12, -128, 12, -128);
    *weight = _mm256_shuffle_epi8(i, lowByteTwice);
    __m256i a = _mm256_srai_epi32(i, 8);
    if (clamp)
        *entry = _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(a, _mm256_set1_epi32(-1)),
                                                   _mm256_set1_epi32(size - 1)),
                                  _mm256_set1_epi32(1));
    else
        *entry = _mm256_and_si256(a, _mm256_set1_epi32(size - 1));
}

// The four texels of the samples at entries p and q (each entry and the
// next) in the two halves of a vector.
NORVIK_AVX2_INLINE __m256i LoadQuadPair(const uint32_t* pairs, int p, int q) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * q)), 1);
}

// Where eight samples read a quad table and how they blend: the entries and
// the column and row weights, kept between the two halves of the fused pass.
struct alignas(32) CQuadCoords {
    int32_t entry[8];
    __m256i fu, fv;
};

NORVIK_AVX2_INLINE void QuadCoords8(const CFusedStage& stage, __m256 u, __m256 v,
                                    CQuadCoords* out) {
    const CQuadTable& q = *stage.table;
    __m256i column, row;
    QuadAxis8(u, q.width, stage.clampU, &column, &out->fu);
    QuadAxis8(v, q.height, stage.clampV, &row, &out->fv);
    __m256i entry = _mm256_add_epi32(_mm256_mullo_epi32(row, _mm256_set1_epi32(q.stride)), column);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out->entry), entry);
}

// Texel index of one axis for eight point samples, as SamplePoint computes
// it: floor(t * size) clamped or wrapped into the level.
NORVIK_AVX2_INLINE __m256i PointAxis8(__m256 t, int size, bool clamp) {
    const __m256 limit = _mm256_set1_ps(TEXCOORD_LIMIT);
    t = _mm256_mul_ps(t, _mm256_set1_ps(static_cast<float>(size)));
    // max first: a NaN becomes the lower limit.
    t = _mm256_min_ps(_mm256_max_ps(t, _mm256_sub_ps(_mm256_setzero_ps(), limit)), limit);
    __m256i i = _mm256_cvttps_epi32(_mm256_floor_ps(t));
    if (clamp)
        return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()),
                                _mm256_set1_epi32(size - 1));
    return _mm256_and_si256(i, _mm256_set1_epi32(size - 1));
}

// Texel indices of eight point samples, kept in the entries.
NORVIK_AVX2_INLINE void PointCoords8(const CFusedStage& stage, __m256 u, __m256 v,
                                     CQuadCoords* out) {
    const CTextureLevel& level = *stage.level;
    __m256i x = PointAxis8(u, level.width, stage.clampU);
    __m256i y = PointAxis8(v, level.height, stage.clampV);
    __m256i index = _mm256_add_epi32(_mm256_sll_epi32(y, _mm_cvtsi32_si128(level.widthShift)), x);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out->entry), index);
}

// Point samples of eight pixels, red-blue and alpha-green apart in 16-bit
// lanes as BlendQuads8 gives them. Always gathered: a broadcast where all
// eight take one texel (a magnified lightmap) was slower, since whether
// they do changes from group to group and the branch is mispredicted.
NORVIK_AVX2_INLINE void FetchPoints8(const CTextureLevel& level, const CQuadCoords& at, __m256i* rb,
                                     __m256i* ag) {
    __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(at.entry));
    __m256i texel = _mm256_i32gather_epi32(reinterpret_cast<const int*>(level.texels), index, 4);
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    *rb = _mm256_and_si256(texel, low);
    *ag = _mm256_and_si256(_mm256_srli_epi32(texel, 8), low);
}

// Bilinear samples of eight pixels from a quad table: one 16-byte load per
// pixel (upper and lower texel of two columns) and a 4 x 4 transpose into
// the four corner vectors, then the blend of SampleBilinear8 (without a
// branch for eight samples between the same four texels, for the reason
// FetchPoints8 gives). Red-blue and alpha-green come back apart, in 16-bit
// lanes.
NORVIK_AVX2_INLINE void BlendQuads8(const CQuadTable& q, const CQuadCoords& at, __m256i* rb,
                                    __m256i* ag) {
    const uint32_t* base = q.pairs.data();
    __m256i a = LoadQuadPair(base, at.entry[0], at.entry[4]);
    __m256i b = LoadQuadPair(base, at.entry[1], at.entry[5]);
    __m256i c = LoadQuadPair(base, at.entry[2], at.entry[6]);
    __m256i d = LoadQuadPair(base, at.entry[3], at.entry[7]);
    __m256i abLow = _mm256_unpacklo_epi32(a, b), abHigh = _mm256_unpackhi_epi32(a, b);
    __m256i cdLow = _mm256_unpacklo_epi32(c, d), cdHigh = _mm256_unpackhi_epi32(c, d);
    __m256i t00 = _mm256_unpacklo_epi64(abLow, cdLow);
    __m256i t01 = _mm256_unpackhi_epi64(abLow, cdLow);
    __m256i t10 = _mm256_unpacklo_epi64(abHigh, cdHigh);
    __m256i t11 = _mm256_unpackhi_epi64(abHigh, cdHigh);
    const __m256i full = _mm256_set1_epi16(256);
    __m256i fu = at.fu, fv = at.fv;
    __m256i nu = _mm256_sub_epi16(full, fu), nv = _mm256_sub_epi16(full, fv);
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    *rb = Lerp8(Lerp8(_mm256_and_si256(t00, low), nu, _mm256_and_si256(t10, low), fu), nv,
                Lerp8(_mm256_and_si256(t01, low), nu, _mm256_and_si256(t11, low), fu), fv);
    // The high byte of each 16-bit lane: alpha and green.
    __m256i g00 = _mm256_srli_epi16(t00, 8), g10 = _mm256_srli_epi16(t10, 8);
    __m256i g01 = _mm256_srli_epi16(t01, 8), g11 = _mm256_srli_epi16(t11, 8);
    *ag = Lerp8(Lerp8(g00, nu, g10, fu), nv, Lerp8(g01, nu, g11, fu), fv);
}

// One stage's eight samples, from the coordinates its kind computed.
NORVIK_AVX2_INLINE void SampleFused8(const CFusedStage& stage, const CQuadCoords& at, __m256i* rb,
                                     __m256i* ag) {
    if (stage.table)
        BlendQuads8(*stage.table, at, rb, ag);
    else
        FetchPoints8(*stage.level, at, rb, ag);
}

// Shades the pixels x0 ... x1 - 1 of row y in one pass per eight pixels:
// attribute ramps, depth test and write, perspective divide, both samples,
// the modulate, the 5-6-5 pack and the store, all in registers. Attribute
// values start afresh every CHUNK pixels exactly as Span computes them, so
// the pixels are those of the chunk passes.
NORVIK_AVX2_INLINE void FusedSpan(const CRasterConfig& cfg, const CSetup& s, const CFusedPlan& plan,
                                  int y, int x0, int x1, bool prefetchNext, CRasterStats* stats) {
    double py = y + 0.5;
    auto* row = reinterpret_cast<uint16_t*>(cfg.colour + static_cast<ptrdiff_t>(y) * cfg.pitch);
    float* depthRow =
        plan.depthTest ? cfg.depth + static_cast<ptrdiff_t>(y) * cfg.depthPitch : nullptr;
    const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    bool usesSet[RASTER_COORD_SETS] = {false, false};
    for (int k = 0; k < plan.stageCount; ++k) usesSet[plan.stages[k].set] = true;
    uint64_t fragments = 0, passedTotal = 0;
    for (int start = x0; start < x1; start += CHUNK) {
        int n = std::min(CHUNK, x1 - start);
        double px = start + 0.5;
        fragments += static_cast<uint64_t>(n);
        // The next row's depth and colour under this chunk, asked for a
        // chunk at a time so that the requests do not queue up at once.
        if (prefetchNext) {
            const char* nextDepth =
                plan.depthTest ? reinterpret_cast<const char*>(depthRow + cfg.depthPitch + start)
                               : nullptr;
            const char* nextColour = reinterpret_cast<const char*>(row + start) + cfg.pitch;
            for (int k = 0; k < n; k += 16) {
                if (nextDepth) _mm_prefetch(nextDepth + 4 * k, _MM_HINT_T0);
                if (!(k & 16)) _mm_prefetch(nextColour + 2 * k, _MM_HINT_T0);
            }
            if (nextDepth) _mm_prefetch(nextDepth + 4 * (n - 1), _MM_HINT_T0);
            _mm_prefetch(nextColour + 2 * (n - 1), _MM_HINT_T0);
        }
        auto base = [&](const CGradient& g) { return static_cast<float>(g.At(px, py)); };
        auto step = [](const CGradient& g) { return static_cast<float>(g.dx); };
        const __m256 z0 = _mm256_set1_ps(base(s.z)), dz = _mm256_set1_ps(step(s.z));
        const __m256 iw0 = _mm256_set1_ps(base(s.invW)), diw = _mm256_set1_ps(step(s.invW));
        __m256 u0[RASTER_COORD_SETS], du[RASTER_COORD_SETS], v0[RASTER_COORD_SETS],
            dv[RASTER_COORD_SETS];
        for (int k = 0; k < RASTER_COORD_SETS; ++k) {
            if (!usesSet[k]) {
                u0[k] = du[k] = v0[k] = dv[k] = _mm256_setzero_ps();
                continue;
            }
            u0[k] = _mm256_set1_ps(base(s.uw[k]));
            du[k] = _mm256_set1_ps(step(s.uw[k]));
            v0[k] = _mm256_set1_ps(base(s.vw[k]));
            dv[k] = _mm256_set1_ps(step(s.vw[k]));
        }
        // First half: depth test and write, the divide and each stage's
        // texel entries and weights, for every group of the chunk; second
        // half: texel loads, blends and the output. Each half's groups are
        // independent of one another, so that the processor overlaps them.
        alignas(32) CQuadCoords coords[CHUNK / 8][RASTER_STAGES];
        int masks[CHUNK / 8];
        for (int j = 0; j < n; j += 8) {
            int& mask = masks[j / 8];
            bool whole = n - j >= 8;
            __m256i valid = whole ? _mm256_set1_epi32(-1)
                                  : _mm256_cmpgt_epi32(_mm256_set1_epi32(n - j), laneIndex);
            __m256 index = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(j)), lanes);
            if (plan.depthTest) {
                __m256 z = _mm256_add_ps(z0, _mm256_mul_ps(dz, index));
                float* zb = depthRow + start + j;
                __m256 old = whole ? _mm256_loadu_ps(zb) : _mm256_maskload_ps(zb, valid);
                __m256 pass = plan.lessEqual ? _mm256_cmp_ps(z, old, _CMP_LE_OQ)
                                             : _mm256_cmp_ps(z, old, _CMP_LT_OQ);
                pass = _mm256_and_ps(pass, _mm256_castsi256_ps(valid));
                mask = _mm256_movemask_ps(pass);
                if (!mask) continue;
                if (plan.depthWrite) {
                    __m256 kept = _mm256_blendv_ps(old, z, pass);
                    if (whole)
                        _mm256_storeu_ps(zb, kept);
                    else
                        _mm256_maskstore_ps(zb, valid, kept);
                }
            } else {
                mask = _mm256_movemask_ps(_mm256_castsi256_ps(valid));
            }
            passedTotal += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(mask)));
            __m256 w =
                _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_add_ps(iw0, _mm256_mul_ps(diw, index)));
            __m256 u[RASTER_COORD_SETS], v[RASTER_COORD_SETS];
            for (int k = 0; k < RASTER_COORD_SETS; ++k) {
                if (!usesSet[k]) continue;
                u[k] = _mm256_mul_ps(_mm256_add_ps(u0[k], _mm256_mul_ps(du[k], index)), w);
                v[k] = _mm256_mul_ps(_mm256_add_ps(v0[k], _mm256_mul_ps(dv[k], index)), w);
            }
            for (int k = 0; k < plan.stageCount; ++k) {
                const CFusedStage& stage = plan.stages[k];
                if (stage.table)
                    QuadCoords8(stage, u[stage.set], v[stage.set], &coords[j / 8][k]);
                else
                    PointCoords8(stage, u[stage.set], v[stage.set], &coords[j / 8][k]);
            }
        }
        for (int j = 0; j < n; j += 8) {
            int mask = masks[j / 8];
            if (!mask) continue;
            bool whole = n - j >= 8;
            __m256i rb, ag;
            SampleFused8(plan.stages[0], coords[j / 8][0], &rb, &ag);
            if (plan.stageCount > 1) {
                __m256i rb1, ag1;
                SampleFused8(plan.stages[1], coords[j / 8][1], &rb1, &ag1);
                // Each channel (a * b + 255) / 256, as Combine's modulate.
                const __m256i round = _mm256_set1_epi16(255);
                rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(rb, rb1), round), 8);
                ag = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(ag, ag1), round), 8);
            }
            __m256i pixel = _mm256_or_si256(
                _mm256_or_si256(
                    _mm256_and_si256(_mm256_srli_epi32(rb, 8), _mm256_set1_epi32(0xF800)),
                    _mm256_and_si256(_mm256_slli_epi32(ag, 3), _mm256_set1_epi32(0x07E0))),
                _mm256_and_si256(_mm256_srli_epi32(rb, 3), _mm256_set1_epi32(0x001F)));
            // 32-bit lanes to 16 bits; the pack works per 128-bit half.
            __m128i packed = _mm256_castsi256_si128(
                _mm256_permute4x64_epi64(_mm256_packus_epi32(pixel, pixel), 0x08));
            uint16_t* out = row + start + j;
            if (mask == 0xFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
            } else if (whole) {
                const __m128i bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
                __m128i live = _mm_cmpeq_epi16(
                    _mm_and_si128(_mm_set1_epi16(static_cast<short>(mask)), bits), bits);
                __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 _mm_blendv_epi8(old, packed, live));
            } else {
                alignas(16) uint16_t values[8];
                _mm_store_si128(reinterpret_cast<__m128i*>(values), packed);
                for (int k = 0; k < 8; ++k)
                    if (mask & (1 << k)) out[k] = values[k];
            }
        }
    }
    if (stats) {
        stats->fragments += fragments;
        stats->pixels += passedTotal;
    }
}

// The rows yFirst ... yLast of a triangle the fused pass draws, the span
// bounds at yFirst: the row walk of DrawTriangleRows inside one function
// with the spans, so that each row costs no call.
NORVIK_AVX2 void FusedRows(const CRasterConfig& cfg, const CPreparedTriangle& t,
                           CSpanBound bounds[3], int64_t yFirst, int64_t yLast,
                           CRasterStats* stats) {
    for (int64_t y = yFirst; y <= yLast; ++y) {
        int64_t lo, hi;
        RowSpan(cfg, bounds, &lo, &hi);
        if (lo <= hi)
            FusedSpan(cfg, t.setup, t.plan, static_cast<int>(y), static_cast<int>(lo),
                      static_cast<int>(hi) + 1, y < yLast, stats);
        NextRow(bounds);
    }
}
#endif

void SampleStage(const CStageConfig& stage, const CSetup& setup, CChunk& c, bool wide) {
    if (!stage.texture || stage.texture->levels.empty()) {
        for (int i = 0; i < c.count; ++i) c.texel[i] = 0xFFFFFFFFu;
        return;
    }
    const auto& levels = stage.texture->levels;
    int set = stage.coordSet;
    const float* u = c.u[set];
    const float* v = c.v[set];
    bool mip = stage.mipmaps && setup.hasGradients && levels.size() > 1;
    int levelCount = static_cast<int>(levels.size());
    // The level changes slowly across a span: when both ends of the chunk
    // agree, the whole chunk takes that level.
    int first = 0, last = c.count - 1;
    while (first < c.count && !c.live[first]) ++first;
    while (last > first && !c.live[last]) --last;
    if (first >= c.count) return;
    int chunkLevel = 0;
    bool perPixel = false;
    if (mip) {
        chunkLevel = MipLevel(setup, set, c.w[first], u[first], v[first], levels[0], levelCount);
        int lastLevel = MipLevel(setup, set, c.w[last], u[last], v[last], levels[0], levelCount);
        perPixel = lastLevel != chunkLevel;
    }
    const CTextureLevel* fixed = &levels[static_cast<size_t>(chunkLevel)];
#if NORVIK_RASTER_SSE2
    // Groups of four from a power-of-two level; the arrays have room up to
    // CHUNK, and dead pixels are sampled harmlessly.
    if (!perPixel && stage.bilinear && fixed->widthShift >= 0 && fixed->heightShift >= 0) {
#if NORVIK_RASTER_AVX2
        if (wide && HasAvx2()) {
            // Groups whose pixels all failed the depth test are skipped:
            // their texels are never written out.
            for (int i = first & ~7; i <= last; i += 8) {
                uint64_t live;
                std::memcpy(&live, c.live + i, 8);
                if (live) SampleBilinear8(*fixed, stage, u + i, v + i, c.texel + i);
            }
            return;
        }
#endif
        for (int i = first & ~3; i <= last; i += 4) {
            uint32_t live;
            std::memcpy(&live, c.live + i, 4);
            if (live) SampleBilinear4(*fixed, stage, u + i, v + i, c.texel + i);
        }
        return;
    }
#endif
#if NORVIK_RASTER_SSE2
    // The ends disagree: groups of four whose own ends agree still take one
    // level and are sampled in vectors.
    if (perPixel && stage.bilinear) {
        for (int g = first & ~3; g <= last; g += 4) {
            int lo = std::max(g, first), hi = std::min(g + 3, last);
            while (lo < hi && !c.live[lo]) ++lo;
            while (hi > lo && !c.live[hi]) --hi;
            if (!c.live[lo]) continue;
            int level = MipLevel(setup, set, c.w[lo], u[lo], v[lo], levels[0], levelCount);
            const CTextureLevel& l = levels[static_cast<size_t>(level)];
            bool same = hi == lo ||
                        MipLevel(setup, set, c.w[hi], u[hi], v[hi], levels[0], levelCount) == level;
            if (same && l.widthShift >= 0 && l.heightShift >= 0) {
                SampleBilinear4(l, stage, u + g, v + g, c.texel + g);
                continue;
            }
            for (int i = lo; i <= hi; ++i) {
                if (!c.live[i]) continue;
                SampleBilinear(levels[static_cast<size_t>(MipLevel(setup, set, c.w[i], u[i], v[i],
                                                                   levels[0], levelCount))],
                               stage, u[i], v[i], &c.texel[i]);
            }
        }
        return;
    }
#endif
    for (int i = first; i <= last; ++i) {
        if (!c.live[i]) continue;
        const CTextureLevel& level =
            perPixel ? levels[MipLevel(setup, set, c.w[i], u[i], v[i], levels[0], levelCount)]
                     : *fixed;
        if (stage.bilinear)
            SampleBilinear(level, stage, u[i], v[i], &c.texel[i]);
        else
            SamplePoint(level, stage, u[i], v[i], &c.texel[i]);
    }
}

const uint32_t* ArgValues(Arg arg, CChunk& c) {
    switch (arg) {
        case Arg::DIFFUSE:
            return c.diffuse;
        case Arg::CURRENT:
            return c.current;
        case Arg::TEXTURE:
            return c.texel;
        case Arg::TFACTOR:
            return c.factor;
    }
    return c.current;
}

inline uint32_t Modulate(uint32_t a, uint32_t b, int shift) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        uint32_t p = (((a >> s) & 0xFF) * ((b >> s) & 0xFF) + 255) >> 8;
        p <<= shift;
        out |= (p > 255 ? 255 : p) << s;
    }
    return out;
}

inline uint32_t AddSaturate(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        uint32_t p = ((a >> s) & 0xFF) + ((b >> s) & 0xFF);
        out |= (p > 255 ? 255 : p) << s;
    }
    return out;
}

void Combine(const CStageConfig& stage, CChunk& c) {
    const uint32_t* a1 = ArgValues(stage.arg1, c);
    const uint32_t* a2 = ArgValues(stage.arg2, c);
    uint32_t* out = c.current;
    int n = c.count;
    switch (stage.op) {
        case CombineOp::DISABLE:
            break;
        case CombineOp::SELECT_ARG1:
            if (a1 != out) std::memcpy(out, a1, sizeof(uint32_t) * static_cast<size_t>(n));
            break;
        case CombineOp::SELECT_ARG2:
            if (a2 != out) std::memcpy(out, a2, sizeof(uint32_t) * static_cast<size_t>(n));
            break;
        case CombineOp::MODULATE: {
            int i = 0;
#if NORVIK_RASTER_SSE2
            // Four pixels at a time, each channel (a * b + 255) / 256.
            const __m128i zero = _mm_setzero_si128();
            const __m128i round = _mm_set1_epi16(255);
            for (; i + 4 <= n; i += 4) {
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a1 + i));
                __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a2 + i));
                __m128i lo = _mm_srli_epi16(
                    _mm_add_epi16(
                        _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero)),
                        round),
                    8);
                __m128i hi = _mm_srli_epi16(
                    _mm_add_epi16(
                        _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero)),
                        round),
                    8);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
            }
#endif
            for (; i < n; ++i) out[i] = Modulate(a1[i], a2[i], 0);
            break;
        }
        case CombineOp::MODULATE2X:
            for (int i = 0; i < n; ++i) out[i] = Modulate(a1[i], a2[i], 1);
            break;
        case CombineOp::ADD:
            for (int i = 0; i < n; ++i) out[i] = AddSaturate(a1[i], a2[i]);
            break;
    }
}

inline uint32_t ToTarget(uint32_t c, TargetFormat format) {
    switch (format) {
        case TargetFormat::RGB565:
            return ((c >> 8) & 0xF800u) | ((c >> 5) & 0x07E0u) | ((c >> 3) & 0x001Fu);
        case TargetFormat::RGB555:
            return ((c >> 9) & 0x7C00u) | ((c >> 6) & 0x03E0u) | ((c >> 3) & 0x001Fu);
        case TargetFormat::XRGB8888:
            return c & 0x00FFFFFFu;
    }
    return 0;
}

void Write(const CRasterConfig& cfg, const CChunk& c) {
    bool wide = cfg.format == TargetFormat::XRGB8888;
    if (c.contiguous) {
        uint8_t* row = cfg.colour + static_cast<ptrdiff_t>(c.y[0]) * cfg.pitch;
        if (wide) {
            auto* p = reinterpret_cast<uint32_t*>(row) + c.x[0];
            for (int i = 0; i < c.count; ++i)
                if (c.live[i]) p[i] = ToTarget(c.current[i], cfg.format);
        } else {
            auto* p = reinterpret_cast<uint16_t*>(row) + c.x[0];
            int i = 0;
#if NORVIK_RASTER_SSE2
            if (cfg.format == TargetFormat::RGB565) {
                // Eight pixels at a time: pack to 5-6-5 and keep the old
                // pixel where the depth test failed.
                const __m128i zero = _mm_setzero_si128();
                const __m128i bias = _mm_set1_epi32(0x8000);
                const __m128i biasBack = _mm_set1_epi16(static_cast<short>(0x8000));
                auto pack = [&](__m128i colour) {
                    __m128i r = _mm_and_si128(_mm_srli_epi32(colour, 8), _mm_set1_epi32(0xF800));
                    __m128i g = _mm_and_si128(_mm_srli_epi32(colour, 5), _mm_set1_epi32(0x07E0));
                    __m128i b = _mm_and_si128(_mm_srli_epi32(colour, 3), _mm_set1_epi32(0x001F));
                    // Biased so that the signed pack keeps all 16 bits.
                    return _mm_sub_epi32(_mm_or_si128(_mm_or_si128(r, g), b), bias);
                };
                for (; i + 8 <= c.count; i += 8) {
                    __m128i lo =
                        pack(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.current + i)));
                    __m128i hi =
                        pack(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.current + i + 4)));
                    __m128i pixels = _mm_add_epi16(_mm_packs_epi32(lo, hi), biasBack);
                    uint64_t liveBytes;
                    std::memcpy(&liveBytes, c.live + i, 8);
                    // All eight passed: store without reading the old pixels,
                    // which are rarely in the cache.
                    if (liveBytes == 0x0101010101010101ull) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), pixels);
                        continue;
                    }
                    __m128i live8 = _mm_cvtsi64_si128(static_cast<long long>(liveBytes));
                    // Live bytes are 0 or 1: widen to 16-bit lanes of all ones or zero.
                    __m128i keep = _mm_cmpeq_epi16(_mm_unpacklo_epi8(live8, zero), zero);
                    __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                    __m128i out =
                        _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, pixels));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), out);
                }
            }
#endif
            for (; i < c.count; ++i)
                if (c.live[i]) p[i] = static_cast<uint16_t>(ToTarget(c.current[i], cfg.format));
        }
        return;
    }
    for (int i = 0; i < c.count; ++i) {
        if (!c.live[i]) continue;
        uint8_t* row = cfg.colour + static_cast<ptrdiff_t>(c.y[i]) * cfg.pitch;
        if (wide)
            reinterpret_cast<uint32_t*>(row)[c.x[i]] = ToTarget(c.current[i], cfg.format);
        else
            reinterpret_cast<uint16_t*>(row)[c.x[i]] =
                static_cast<uint16_t>(ToTarget(c.current[i], cfg.format));
    }
}

// Everything after the attribute values are in the chunk.
void ShadeChunk(const CRasterConfig& cfg, const CSetup& setup, CChunk& c, CRasterStats* stats) {
    int passed = DepthTest(cfg, c);
    if (stats) {
        stats->fragments += static_cast<uint64_t>(c.count);
        stats->pixels += static_cast<uint64_t>(passed);
    }
    if (!passed) return;
    int n = c.count;
    // Perspective correction: the interpolated attribute/w divided by the
    // interpolated 1/w gives the attribute at the pixel.
    bool anyCoords = cfg.usesCoords[0] || cfg.usesCoords[1];
    if (anyCoords) {
#if NORVIK_RASTER_SSE2
        // Whole groups of four: the arrays have room up to CHUNK.
        const __m128 one = _mm_set1_ps(1.0f);
        for (int i = 0; i < n; i += 4)
            _mm_storeu_ps(c.w + i, _mm_div_ps(one, _mm_loadu_ps(c.invW + i)));
        for (int s = 0; s < RASTER_COORD_SETS; ++s) {
            if (!cfg.usesCoords[s]) continue;
            for (int i = 0; i < n; i += 4) {
                __m128 w = _mm_loadu_ps(c.w + i);
                _mm_storeu_ps(c.u[s] + i, _mm_mul_ps(_mm_loadu_ps(c.uw[s] + i), w));
                _mm_storeu_ps(c.v[s] + i, _mm_mul_ps(_mm_loadu_ps(c.vw[s] + i), w));
            }
        }
#else
        for (int i = 0; i < n; ++i) c.w[i] = 1.0f / c.invW[i];
        for (int s = 0; s < RASTER_COORD_SETS; ++s) {
            if (!cfg.usesCoords[s]) continue;
            for (int i = 0; i < n; ++i) {
                c.u[s][i] = c.uw[s][i] * c.w[i];
                c.v[s][i] = c.vw[s][i] * c.w[i];
            }
        }
#endif
    }
    if (cfg.usesDiffuse)
        for (int i = 0; i < n; ++i) c.diffuse[i] = Pack(c.r[i], c.g[i], c.b[i], c.a[i]);
    std::memcpy(c.current, c.diffuse, sizeof(uint32_t) * static_cast<size_t>(n));
    if (cfg.usesFactor)
        for (int i = 0; i < n; ++i) c.factor[i] = cfg.textureFactor;
    for (int s = 0; s < cfg.stageCount; ++s) {
        const CStageConfig& stage = cfg.stages[s];
        bool needsTexture = stage.arg1 == Arg::TEXTURE || stage.arg2 == Arg::TEXTURE;
        if (stage.op == CombineOp::SELECT_ARG1) needsTexture = stage.arg1 == Arg::TEXTURE;
        if (stage.op == CombineOp::SELECT_ARG2) needsTexture = stage.arg2 == Arg::TEXTURE;
        if (needsTexture) SampleStage(stage, setup, c, !cfg.plain);
        Combine(stage, c);
    }
    Write(cfg, c);
}

// out[i] = v0 + d * i for i < n, written in whole groups of four (chunk
// arrays have room up to CHUNK).
inline void Ramp(float v0, float d, int n, float* out) {
#if NORVIK_RASTER_SSE2
    const __m128 base = _mm_set1_ps(v0), step = _mm_set1_ps(d), four = _mm_set1_ps(4.0f);
    __m128 index = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    for (int i = 0; i < n; i += 4) {
        _mm_storeu_ps(out + i, _mm_add_ps(base, _mm_mul_ps(step, index)));
        index = _mm_add_ps(index, four);
    }
#else
    for (int i = 0; i < n; ++i) out[i] = v0 + d * static_cast<float>(i);
#endif
}

// Shades the pixels x0 ... x1 - 1 of row y.
void Span(const CRasterConfig& cfg, const CSetup& s, int y, int x0, int x1, CChunk& c,
          CRasterStats* stats) {
    double py = y + 0.5;
    for (int start = x0; start < x1; start += CHUNK) {
        int n = std::min(CHUNK, x1 - start);
        double px = start + 0.5;
        c.count = n;
        c.contiguous = true;
        c.x[0] = start;
        c.y[0] = y;
        auto fill = [&](const CGradient& g, float* out) {
            Ramp(static_cast<float>(g.At(px, py)), static_cast<float>(g.dx), n, out);
        };
        fill(s.z, c.z);
        if (cfg.usesCoords[0] || cfg.usesCoords[1]) {
            fill(s.invW, c.invW);
            for (int k = 0; k < RASTER_COORD_SETS; ++k) {
                if (!cfg.usesCoords[k]) continue;
                fill(s.uw[k], c.uw[k]);
                fill(s.vw[k], c.vw[k]);
            }
        }
        if (cfg.usesDiffuse) {
            fill(s.r, c.r);
            fill(s.g, c.g);
            fill(s.b, c.b);
            fill(s.a, c.a);
        }
        ShadeChunk(cfg, s, c, stats);
    }
}

CGradient Gradient(double x0, double y0, double x1, double y1, double x2, double y2, double q0,
                   double q1, double q2, double invDet) {
    double dx1 = x1 - x0, dy1 = y1 - y0, dx2 = x2 - x0, dy2 = y2 - y0;
    CGradient g;
    g.dx = ((q1 - q0) * dy2 - (q2 - q0) * dy1) * invDet;
    g.dy = ((q2 - q0) * dx1 - (q1 - q0) * dx2) * invDet;
    g.c = q0 - g.dx * x0 - g.dy * y0;
    return g;
}

// Asks for the depth and colour of row y, columns lo ... hi, to be brought
// into the cache: the next row's span lies about there, and the buffers are
// too large to stay cached, so its depth test would otherwise wait on them.
void PrefetchRow(const CRasterConfig& cfg, int y, int64_t lo, int64_t hi) {
#if NORVIK_RASTER_SSE2
    constexpr int LINE = 64, MAX_LINES = 16;
    auto fetch = [](const uint8_t* first, const uint8_t* last) {
        auto at = reinterpret_cast<uintptr_t>(first) & ~uintptr_t{LINE - 1};
        for (int n = 0; n < MAX_LINES && at <= reinterpret_cast<uintptr_t>(last); ++n, at += LINE)
            _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
    };
    if (cfg.depth && cfg.depthTest) {
        const float* row = cfg.depth + static_cast<ptrdiff_t>(y) * cfg.depthPitch;
        fetch(reinterpret_cast<const uint8_t*>(row + lo),
              reinterpret_cast<const uint8_t*>(row + hi));
    }
    int bytes = cfg.format == TargetFormat::XRGB8888 ? 4 : 2;
    const uint8_t* row = cfg.colour + static_cast<ptrdiff_t>(y) * cfg.pitch;
    fetch(row + lo * bytes, row + hi * bytes);
#else
    (void)cfg, (void)y, (void)lo, (void)hi;
#endif
}

bool Finite(const CScreenVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) &&
           std::isfinite(v.invW) && std::fabs(v.x) < COORD_LIMIT && std::fabs(v.y) < COORD_LIMIT;
}

// No gradients: lines use the largest mip level.
const CSetup LINE_SETUP{};

// The chunk that collects line pixels (scattered, not a span); static for
// the same reason as the triangles' one.
CChunk& LineChunk() {
    static thread_local CChunk chunk;
    chunk.contiguous = false;
    chunk.count = 0;
    return chunk;
}

// The chunk of a line batch, apart from the one of single lines.
CChunk& BatchChunk() {
    static thread_local CChunk chunk;
    chunk.contiguous = false;
    return chunk;
}

void FlushLines(const CRasterConfig& cfg, CChunk& chunk, CRasterStats* stats) {
    if (chunk.count) ShadeChunk(cfg, LINE_SETUP, chunk, stats);
    chunk.count = 0;
}

// Adds the pixels of a line from a to b, the end point excluded, to the
// chunk of line pixels, shading the chunk whenever it fills. Lines added
// one after another shade as if each were drawn alone: the depth test of a
// chunk of scattered pixels takes them in order, each seeing the depths
// written before it, and later pixels are written over earlier ones.
void AddLine(const CRasterConfig& cfg, const CScreenVertex& a, const CScreenVertex& b,
             CChunk& chunk, CRasterStats* stats) {
    if (!Finite(a) || !Finite(b) || !cfg.colour) return;
    // Pixel centres along the major axis from a to b, the end excluded.
    float dx = b.x - a.x, dy = b.y - a.y;
    float length = std::max(std::fabs(dx), std::fabs(dy));
    int steps = static_cast<int>(std::lround(length));
    if (steps <= 0) return;
    // Only the steps near the clip rectangle can draw: the step range where
    // the line is within it along each axis, widened by a pixel and two
    // steps for the rounding of the per-step positions. Every step in the
    // range is still tested below, so the pixels drawn are the same.
    int iFirst = 0, iLast = steps - 1;
    auto narrow = [&](double start, double delta, int lo, int hi) {
        if (delta == 0) {
            if (std::floor(start) < lo || std::floor(start) >= hi) iLast = -1;
            return;
        }
        // Steps i with lo <= start + delta * (i + 0.5) / steps < hi.
        double t0 = (lo - 1 - start) / delta * steps - 0.5;
        double t1 = (hi + 1 - start) / delta * steps - 0.5;
        if (t0 > t1) std::swap(t0, t1);
        double first = std::floor(t0) - 2, last = std::ceil(t1) + 2;
        if (first > iFirst) iFirst = first > steps ? steps : static_cast<int>(first);
        if (last < iLast) iLast = last < -1 ? -1 : static_cast<int>(last);
    };
    narrow(a.x, dx, cfg.clipX0, cfg.clipX1);
    narrow(a.y, dy, cfg.clipY0, cfg.clipY1);
    bool anyCoords = cfg.usesCoords[0] || cfg.usesCoords[1];
    // Positions four steps at a time (the same operations as one by one,
    // so the same pixels), then each step in order.
    alignas(16) float ts[4];
    alignas(16) int32_t xs[4], ys[4];
    for (int i = iFirst; i <= iLast; ++i) {
        int lane = (i - iFirst) & 3;
        if (lane == 0) {
#if NORVIK_RASTER_SSE2
            const __m128 steps4 = _mm_set1_ps(static_cast<float>(steps));
            __m128 index = _mm_add_ps(_mm_set1_ps(static_cast<float>(i)), _mm_setr_ps(0, 1, 2, 3));
            __m128 t4 = _mm_div_ps(_mm_add_ps(index, _mm_set1_ps(0.5f)), steps4);
            auto floor4 = [](__m128 v) {
                __m128i n = _mm_cvttps_epi32(v);
                return _mm_add_epi32(n, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(n))));
            };
            _mm_store_ps(ts, t4);
            _mm_store_si128(reinterpret_cast<__m128i*>(xs),
                            floor4(_mm_add_ps(_mm_set1_ps(a.x), _mm_mul_ps(_mm_set1_ps(dx), t4))));
            _mm_store_si128(reinterpret_cast<__m128i*>(ys),
                            floor4(_mm_add_ps(_mm_set1_ps(a.y), _mm_mul_ps(_mm_set1_ps(dy), t4))));
#else
            for (int k = 0; k < 4; ++k) {
                ts[k] = (static_cast<float>(i + k) + 0.5f) / static_cast<float>(steps);
                xs[k] = FloorToInt(a.x + dx * ts[k]);
                ys[k] = FloorToInt(a.y + dy * ts[k]);
            }
#endif
        }
        float t = ts[lane];
        int x = xs[lane], y = ys[lane];
        if (x < cfg.clipX0 || x >= cfg.clipX1 || y < cfg.clipY0 || y >= cfg.clipY1) continue;
        int n = chunk.count++;
        chunk.x[n] = x;
        chunk.y[n] = y;
        // Only the attributes the stages read (the others stay unread).
        auto mix = [t](float p, float q) { return p + (q - p) * t; };
        chunk.z[n] = mix(a.z, b.z);
        if (anyCoords) {
            chunk.invW[n] = mix(a.invW, b.invW);
            for (int k = 0; k < RASTER_COORD_SETS; ++k) {
                if (!cfg.usesCoords[k]) continue;
                chunk.uw[k][n] = mix(a.uw[k], b.uw[k]);
                chunk.vw[k][n] = mix(a.vw[k], b.vw[k]);
            }
        }
        if (cfg.usesDiffuse) {
            chunk.r[n] = mix(a.r, b.r);
            chunk.g[n] = mix(a.g, b.g);
            chunk.b[n] = mix(a.b, b.b);
            chunk.a[n] = mix(a.a, b.a);
        }
        if (chunk.count == CHUNK) FlushLines(cfg, chunk, stats);
    }
}

// Snaps the vertices to 28.4 fixed point; returns twice the signed area
// (positive: clockwise, with y pointing down).
int64_t SnapVertices(const CScreenVertex* const v[3], int64_t X[3], int64_t Y[3]) {
    for (int i = 0; i < 3; ++i) {
        X[i] = std::lrint(v[i]->x * SUBPIXELS);
        Y[i] = std::lrint(v[i]->y * SUBPIXELS);
    }
    return (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
}

// Whether a triangle of this snapped area is not drawn: empty or culled.
bool Skipped(const CRasterConfig& cfg, int64_t area) {
    return area == 0 || (cfg.cull == Cull::CW && area > 0) || (cfg.cull == Cull::CCW && area < 0);
}

}  // namespace

CLineBatch::CLineBatch(const CRasterConfig& config, CRasterStats* stats)
    : config(config), stats(stats) {
    BatchChunk().count = 0;
}

CLineBatch::~CLineBatch() {
    FlushLines(config, BatchChunk(), stats);
}

void CLineBatch::Add(const CScreenVertex& a, const CScreenVertex& b) {
    AddLine(config, a, b, BatchChunk(), stats);
}

void AllowWideVectors(bool allowed) {
#if NORVIK_RASTER_AVX2
    wideVectorsAllowed = allowed;
#else
    (void)allowed;
#endif
}

void PrepareShared(const CRasterConfig& cfg) {
    CFusedPlan plan;
    PlanFused(cfg, &plan);
}

void AllowFusedSpans(bool allowed) {
    fusedAllowed = allowed;
}

void AllowPairedColumns(bool allowed) {
#if NORVIK_RASTER_AVX2
    pairedColumns = allowed;
#else
    (void)allowed;
#endif
}

void ResolveStages(CRasterConfig& cfg) {
    cfg.stageCount = 0;
    cfg.usesDiffuse = false;
    cfg.usesCoords[0] = cfg.usesCoords[1] = false;
    cfg.usesFactor = false;
    bool currentIsDiffuse = true;
    for (int s = 0; s < RASTER_STAGES; ++s) {
        CStageConfig& stage = cfg.stages[s];
        if (stage.op == CombineOp::DISABLE) break;
        cfg.stageCount = s + 1;
        bool use1 = stage.op != CombineOp::SELECT_ARG2;
        bool use2 = stage.op != CombineOp::SELECT_ARG1;
        auto note = [&](Arg arg) {
            if (arg == Arg::DIFFUSE || (arg == Arg::CURRENT && currentIsDiffuse))
                cfg.usesDiffuse = true;
            if (arg == Arg::TEXTURE && stage.texture) cfg.usesCoords[stage.coordSet & 1] = true;
            if (arg == Arg::TFACTOR) cfg.usesFactor = true;
        };
        if (use1) note(stage.arg1);
        if (use2) note(stage.arg2);
        currentIsDiffuse = false;
        stage.coordSet &= 1;
    }
    if (cfg.stageCount == 0) cfg.usesDiffuse = true;
}

bool PrepareTriangle(const CRasterConfig& cfg, const CScreenVertex& a, const CScreenVertex& b,
                     const CScreenVertex& c, CPreparedTriangle* out, CRasterStats* stats) {
    if (!Finite(a) || !Finite(b) || !Finite(c) || !cfg.colour) return false;
    const CScreenVertex* v[3] = {&a, &b, &c};
    int64_t X[3], Y[3];
    int64_t area = SnapVertices(v, X, Y);
    if (Skipped(cfg, area)) return false;
    if (stats) ++stats->triangles;
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
        area = -area;
    }

    // The rows it covers (none: nothing to set up).
    int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    int64_t yStart = CeilDiv(minY - SUBPIXELS / 2, SUBPIXELS);
    int64_t yEnd = FloorDiv(maxY - SUBPIXELS / 2, SUBPIXELS);
    yStart = std::max<int64_t>(yStart, cfg.clipY0);
    yEnd = std::min<int64_t>(yEnd, cfg.clipY1 - 1);
    if (yStart > yEnd) return false;
    out->yStart = static_cast<int>(yStart);
    out->yEnd = static_cast<int>(yEnd);

    // Attribute gradients over the snapped positions.
    CSetup& s = out->setup;
    s = CSetup{};
    s.hasGradients = true;
    double xs[3], ys[3];
    for (int i = 0; i < 3; ++i) {
        xs[i] = static_cast<double>(X[i]) / SUBPIXELS;
        ys[i] = static_cast<double>(Y[i]) / SUBPIXELS;
    }
    double invDet = static_cast<double>(SUBPIXELS) * SUBPIXELS / static_cast<double>(area);
    auto grad = [&](auto member) {
        return Gradient(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], member(*v[0]), member(*v[1]),
                        member(*v[2]), invDet);
    };
    s.z = grad([](const CScreenVertex& q) { return q.z; });
    if (cfg.usesCoords[0] || cfg.usesCoords[1]) {
        s.invW = grad([](const CScreenVertex& q) { return q.invW; });
        for (int k = 0; k < RASTER_COORD_SETS; ++k) {
            if (!cfg.usesCoords[k]) continue;
            s.uw[k] = grad([k](const CScreenVertex& q) { return q.uw[k]; });
            s.vw[k] = grad([k](const CScreenVertex& q) { return q.vw[k]; });
        }
    }
    if (cfg.usesDiffuse) {
        s.r = grad([](const CScreenVertex& q) { return q.r; });
        s.g = grad([](const CScreenVertex& q) { return q.g; });
        s.b = grad([](const CScreenVertex& q) { return q.b; });
        s.a = grad([](const CScreenVertex& q) { return q.a; });
    }

    // Edge functions E(p) = dx * (py - ya) - dy * (px - xa), positive inside.
    // Pixels exactly on an edge belong to the triangle only for top and left
    // edges (bias 0); other edges need E > 0 (bias 1).
    struct CEdge {
        int64_t dx, dy, xa, ya, bias;
    } edges[3];
    for (int e = 0; e < 3; ++e) {
        int i = e, j = (e + 1) % 3;
        CEdge& edge = edges[e];
        edge.dx = X[j] - X[i];
        edge.dy = Y[j] - Y[i];
        edge.xa = X[i];
        edge.ya = Y[i];
        bool topLeft = edge.dy < 0 || (edge.dy == 0 && edge.dx > 0);
        edge.bias = topLeft ? 0 : 1;
    }
    // Each edge bounds a row's span by floor(P / D) for a numerator P that
    // grows by the same step every row: the bound is stepped as quotient
    // and remainder, exactly, without a division per row.
    int64_t py0 = yStart * SUBPIXELS + SUBPIXELS / 2;
    for (int e = 0; e < 3; ++e) {
        const CEdge& edge = edges[e];
        CSpanBound& b = out->bounds[e];
        // Covered where a * px + k >= 0, px = 16 x + 8.
        int64_t a = -edge.dy;
        int64_t k0 = edge.dx * (py0 - edge.ya) + edge.dy * edge.xa - edge.bias;
        int64_t kStep = edge.dx * SUBPIXELS;
        int64_t P, step;
        if (a > 0) {  // x >= ceil((-k - 8a) / 16a) = floor((-k - 8a + 16a - 1) / 16a)
            b.kind = 1;
            b.D = a * SUBPIXELS;
            P = -k0 - a * (SUBPIXELS / 2) + b.D - 1;
            step = -kStep;
        } else if (a < 0) {  // x <= floor((k - 8n) / 16n)
            b.kind = -1;
            b.D = -a * SUBPIXELS;
            P = k0 + a * (SUBPIXELS / 2);
            step = kStep;
        } else {
            // Horizontal: the whole row is in or out as k >= 0 or not; no
            // remainder ever carries.
            b.kind = 0;
            b.q = k0;
            b.qs = kStep;
            b.r = b.rs = 0;
            b.D = 1;
            continue;
        }
        b.q = FloorDiv(P, b.D);
        b.r = P - b.q * b.D;
        b.qs = FloorDiv(step, b.D);
        b.rs = step - b.qs * b.D;
    }
    out->fused = PlanFused(cfg, &out->plan);
    return true;
}

void DrawTriangleRows(const CRasterConfig& cfg, const CPreparedTriangle& t, int y0, int y1,
                      CRasterStats* stats) {
    int64_t yFirst = std::max(y0, t.yStart), yLast = std::min(y1 - 1, t.yEnd);
    if (yFirst > yLast) return;
    // The bounds at the first row: n steps at once, the same quotient and
    // remainder as n single steps.
    CSpanBound bounds[3];
    int64_t n = yFirst - t.yStart;
    for (int e = 0; e < 3; ++e) {
        CSpanBound b = t.bounds[e];
        if (n) {
            b.q += n * b.qs;
            int64_t r = b.r + n * b.rs;
            int64_t carry = FloorDiv(r, b.D);
            b.q += carry;
            b.r = r - carry * b.D;
        }
        bounds[e] = b;
    }
#if NORVIK_RASTER_AVX2
    if (t.fused) {
        FusedRows(cfg, t, bounds, yFirst, yLast, stats);
        return;
    }
#endif
    const CSetup& s = t.setup;
    // Static so that the groups of four past a chunk's end read values that
    // were written once, never indeterminate ones.
    static thread_local CChunk chunk;
    for (int64_t y = yFirst; y <= yLast; ++y) {
        int64_t lo, hi;
        RowSpan(cfg, bounds, &lo, &hi);
        if (lo <= hi) {
            if (y < yLast) PrefetchRow(cfg, static_cast<int>(y) + 1, lo, hi);
            Span(cfg, s, static_cast<int>(y), static_cast<int>(lo), static_cast<int>(hi) + 1, chunk,
                 stats);
        }
        NextRow(bounds);
    }
}

void DrawTriangle(const CRasterConfig& cfg, const CScreenVertex& a, const CScreenVertex& b,
                  const CScreenVertex& c, CRasterStats* stats) {
    if (cfg.wireframe) {
        if (!Finite(a) || !Finite(b) || !Finite(c) || !cfg.colour) return;
        const CScreenVertex* v[3] = {&a, &b, &c};
        int64_t X[3], Y[3];
        if (Skipped(cfg, SnapVertices(v, X, Y))) return;
        if (stats) ++stats->triangles;
        // The three edges share one chunk of line pixels.
        CChunk& lines = LineChunk();
        AddLine(cfg, a, b, lines, stats);
        AddLine(cfg, b, c, lines, stats);
        AddLine(cfg, c, a, lines, stats);
        FlushLines(cfg, lines, stats);
        return;
    }
    CPreparedTriangle t;
    if (PrepareTriangle(cfg, a, b, c, &t, stats))
        DrawTriangleRows(cfg, t, t.yStart, t.yEnd + 1, stats);
}

void DrawLine(const CRasterConfig& cfg, const CScreenVertex& a, const CScreenVertex& b,
              CRasterStats* stats) {
    CChunk& chunk = LineChunk();
    AddLine(cfg, a, b, chunk, stats);
    FlushLines(cfg, chunk, stats);
}

}  // namespace Raster
