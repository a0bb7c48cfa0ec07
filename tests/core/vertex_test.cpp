#include <gtest/gtest.h>

#include <cstring>

#include "core/colour.h"
#include "core/vertex.h"

namespace {

TEST(Vertex, ConstructorsFillTheFixedFields) {
    CLVertex lit(CVector(1, 2, 3), 0x80FF0000u, 0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(lit.reserved, 0u);
    EXPECT_EQ(lit.specular, 0u);
    EXPECT_EQ(lit.diffuse, 0x80FF0000u);
    EXPECT_EQ(lit.tv2, 0.4f);
    CLVertex unfilled;
    EXPECT_EQ(unfilled.Position(), CVector(0, 0, 0));
    EXPECT_EQ(unfilled.diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(unfilled.tu1, 0);

    CTLVertex screen(CVector(10, 20, 1), 0xFFFFFFFFu, 1, 0, 0, 0);
    EXPECT_EQ(screen.rhw, 1.0f);
    EXPECT_EQ(screen.tu1, 1.0f);
    CTLVertex blank;
    EXPECT_EQ(blank.rhw, 1.0f);
    EXPECT_EQ(blank.diffuse, 0u);

    CVertex plain(CVector(1, 2, 3), CVector(0, 1, 0), 5, 6, 7, 8);
    EXPECT_EQ(plain.ny, 1);
    EXPECT_EQ(plain.values[2], 7);
    CVertex zero;
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.values[3], 0);
}

TEST(Vertex, FieldsLieWhereTheDeviceReadsThem) {
    // The device reads the vertex formats' fields at these byte offsets.
    CLVertex lit(CVector(1, 2, 3), 0x11223344u, 5, 6, 7, 8);
    float f;
    uint32_t u;
    std::memcpy(&u, reinterpret_cast<const char*>(&lit) + 16, 4);
    EXPECT_EQ(u, 0x11223344u);
    std::memcpy(&f, reinterpret_cast<const char*>(&lit) + 32, 4);
    EXPECT_EQ(f, 7);

    CTLVertex screen(CVector(1, 2, 3), 0x55667788u, 5, 6, 7, 8);
    std::memcpy(&f, reinterpret_cast<const char*>(&screen) + 12, 4);
    EXPECT_EQ(f, 1.0f);
    std::memcpy(&u, reinterpret_cast<const char*>(&screen) + 16, 4);
    EXPECT_EQ(u, 0x55667788u);
    std::memcpy(&f, reinterpret_cast<const char*>(&screen) + 32, 4);
    EXPECT_EQ(f, 8);
}

TEST(MakeColour, TruncatesChannelsAndDoesNotClamp) {
    struct Case {
        float r, g, b, a;
        uint32_t colour;
    };
    const Case cases[] = {
        {1, 1, 1, 1, 0xFFFFFFFFu},          {1, 0, 0, 1, 0xFFFF0000u},
        {0.5f, 0.5f, 0.5f, 0, 0x007F7F7Fu}, {1, 1, 1, 0.15f, 0x26FFFFFFu},
        {0, 0, 1.5f, 0, 0x0000017Eu},    // blue spills into green
        {0, 2.0f, 0, 0, 0x0001FE00u},    // green spills into red
        {0.999f, 0, 0, 0, 0x00FE0000u},  // truncated, not rounded
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeColour(c.r, c.g, c.b, c.a), c.colour)
            << c.r << " " << c.g << " " << c.b << " " << c.a;
    // Out-of-range fractions stay defined.
    EXPECT_EQ(MakeColour(NAN, 0, 0, 0), 0u);
    EXPECT_EQ(MakeColour(0, 0, 0, 1e30f), 0u);
}

}  // namespace
