// An integer colour with an intensity, as the lightmapper accumulates it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/vector.h"

struct CLightRecord {
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
    int32_t intensity = 0;  // non-zero only for glowing surfaces
    int32_t reserved = 0;   // always 0

    void AddRgb(const CLightRecord& other) {
        red = Saturate(int64_t(red) + other.red);
        green = Saturate(int64_t(green) + other.green);
        blue = Saturate(int64_t(blue) + other.blue);
    }
    // Each channel times s, truncated toward zero.
    void ScaleRgb(float s) {
        red = Scale(red, s);
        green = Scale(green, s);
        blue = Scale(blue, s);
    }
    // Adds the other's channels; a sum of 256 or more becomes 255.
    void AddClamped(const CLightRecord& other) {
        red = Clamp(int64_t(red) + other.red);
        green = Clamp(int64_t(green) + other.green);
        blue = Clamp(int64_t(blue) + other.blue);
    }

private:
    static int32_t Scale(int32_t value, float s) {
        float product = static_cast<float>(value) * s;
        // Products beyond the integer range (or not a number) become 0
        // instead of overflowing the conversion.
        if (!(product > -2147483648.0f && product < 2147483648.0f)) return 0;
        return static_cast<int32_t>(product);
    }
    // No lower clamp; sums below the integer range stop at its end.
    static int32_t Clamp(int64_t value) {
        if (value >= 256) return 255;
        return value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
    }
    // Sums beyond the integer range stop at its ends.
    static int32_t Saturate(int64_t value) {
        if (value > INT32_MAX) return INT32_MAX;
        return value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
    }
};

static_assert(sizeof(CLightRecord) == 20);

// One lightmap sample: the corner of a lightmap texel on its face.
struct CLuxel {
    float area = 0;
    CVector position{};
    CLightRecord colour;
    uint32_t emissive = 0;  // 8-bit flag
};

constexpr int32_t LIGHTMAP_SIZE = 16;  // luxels per row and column
constexpr int32_t LIGHTMAP_LUXELS = LIGHTMAP_SIZE * LIGHTMAP_SIZE;

// The 16 x 16 luxels of one face, luxel (column c, row r) at r * 16 + c.
struct CFaceLightmap {
    CVector normal{};
    std::vector<CLuxel> luxels;
    int32_t luxelCount = 0;  // 256 once created
    CLightRecord colour;     // the face's emitted colour

    // Null outside the grid or without luxels.
    CLuxel* Luxel(int32_t column, int32_t row) {
        int32_t index = row * LIGHTMAP_SIZE + column;
        if (column < 0 || row < 0 || column >= LIGHTMAP_SIZE || index >= luxelCount ||
            index >= static_cast<int32_t>(luxels.size()))
            return nullptr;
        return &luxels[index];
    }
};
