// How a face's texture is laid over its plane (the 44-byte map record).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/vector.h"

struct CTexMapping {
    CVector sAxis;
    CVector tAxis;
    int32_t sOffset;  // texels
    int32_t tOffset;  // texels
    float sScale;
    float tScale;
    float rotation;  // degrees, already applied to the two axes
};

static_assert(sizeof(CTexMapping) == 44);
static_assert(offsetof(CTexMapping, tAxis) == 12);
static_assert(offsetof(CTexMapping, sOffset) == 24);
static_assert(offsetof(CTexMapping, sScale) == 32);
static_assert(offsetof(CTexMapping, rotation) == 40);
