// Device context handles: only a live context's own handle reaches its
// pixels; stale, altered and made-up handles are refused, slots are reused,
// the table's end is reported, and memory contexts follow their bitmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ddraw.h"
#include "platform/gdi.h"
#include "platform/testing.h"
#include "tests/platform/dd_surface_fixture.h"

namespace {

class GdiHandles : public CDirectDrawTest {
protected:
    static HDC Altered(HDC dc, uintptr_t bits) {
        return reinterpret_cast<HDC>(reinterpret_cast<uintptr_t>(dc) ^ bits);
    }
};

TEST_F(GdiHandles, OnlyTheLiveHandleReachesThePixels) {
    IDirectDrawSurface7* surface = Surface(16, 16, RGB565);
    ASSERT_NE(surface, nullptr);
    HDC dc = nullptr;
    ASSERT_EQ(surface->GetDC(&dc), DD_OK);
    ASSERT_EQ(SetPixel(dc, 3, 4, RGB(255, 0, 0)), RGB(248, 0, 0));
    int local = 0;
    const HDC refused[] = {
        nullptr,
        Altered(dc, uintptr_t{1} << 20),  // the same slot, another generation
        Altered(dc, uintptr_t{1} << 4),   // another slot
        Altered(dc, 8),                   // the same slot without its tag
        Altered(dc, 1),
        reinterpret_cast<HDC>(&local),
        reinterpret_cast<HDC>(~uintptr_t{0}),
        reinterpret_cast<HDC>(uintptr_t{0x10}),
    };
    for (HDC handle : refused) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
        EXPECT_EQ(SetPixel(handle, 3, 4, RGB(0, 255, 0)), CLR_INVALID);
        EXPECT_EQ(GetPixel(handle, 3, 4), CLR_INVALID);
        EXPECT_EQ(SetTextColor(handle, 0), CLR_INVALID);
        EXPECT_FALSE(DeleteDC(handle));
    }
    EXPECT_EQ(GetPixel(dc, 3, 4), RGB(248, 0, 0)) << "untouched by the refused calls";
    EXPECT_EQ(surface->ReleaseDC(dc), DD_OK);
    surface->Release();
}

// A surface that goes while its context is out takes the context with it:
// the handle no longer reaches the freed pixels.
TEST_F(GdiHandles, AContextGoesWithItsSurface) {
    IDirectDrawSurface7* surface = Surface(16, 16, RGB565);
    ASSERT_NE(surface, nullptr);
    HDC dc = nullptr;
    ASSERT_EQ(surface->GetDC(&dc), DD_OK);
    EXPECT_EQ(surface->Release(), 0u);
    EXPECT_EQ(SetPixel(dc, 1, 1, RGB(255, 255, 255)), CLR_INVALID);
    EXPECT_EQ(GetPixel(dc, 1, 1), CLR_INVALID);
    EXPECT_FALSE(DeleteDC(dc));
}

// A freed slot is taken by the next context; the old handle stays refused
// while the new one draws on its own surface.
TEST_F(GdiHandles, ReusedSlotsRefuseTheirOldHandles) {
    IDirectDrawSurface7* first = Surface(16, 16, RGB565);
    IDirectDrawSurface7* second = Surface(16, 16, XRGB8888);
    ASSERT_TRUE(first && second);
    std::vector<HDC> old;
    for (int round = 0; round < 4; ++round) {
        IDirectDrawSurface7* surface = round % 2 ? second : first;
        HDC dc = nullptr;
        ASSERT_EQ(surface->GetDC(&dc), DD_OK);
        for (HDC stale : old) {
            EXPECT_NE(stale, dc);
            EXPECT_EQ(SetPixel(stale, 0, 0, RGB(9, 9, 9)), CLR_INVALID);
        }
        EXPECT_EQ(SetPixel(dc, round, 0, RGB(0, 0, 255)), RGB(0, 0, round % 2 ? 255 : 248));
        old.push_back(dc);
        surface->ReleaseDC(dc);
    }
    HDC dc = nullptr;
    ASSERT_EQ(first->GetDC(&dc), DD_OK);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 248));
    EXPECT_EQ(GetPixel(dc, 1, 0), 0u) << "painted through the other surface's context";
    EXPECT_EQ(GetPixel(dc, 2, 0), RGB(0, 0, 248));
    first->ReleaseDC(dc);
    first->Release();
    second->Release();
}

// Many contexts at once, each on its own surface.
TEST_F(GdiHandles, ManyLiveContextsKeepTheirOwnTargets) {
    constexpr int COUNT = 300;
    std::vector<IDirectDrawSurface7*> surfaces;
    std::vector<HDC> dcs;
    for (int i = 0; i < COUNT; ++i) {
        surfaces.push_back(Surface(16, 16, i % 3 ? RGB565 : XRGB8888));
        ASSERT_NE(surfaces.back(), nullptr);
        HDC dc = nullptr;
        ASSERT_EQ(surfaces.back()->GetDC(&dc), DD_OK);
        dcs.push_back(dc);
    }
    for (int i = 0; i < COUNT; ++i) SetPixel(dcs[i], i % 16, i / 16 % 16, RGB(i % 256, 8, 16));
    for (int i = 0; i < COUNT; ++i) {
        COLORREF expected = i % 3 ? RGB(i % 256 & 0xF8, 8, 16) : RGB(i % 256, 8, 16);
        EXPECT_EQ(GetPixel(dcs[i], i % 16, i / 16 % 16), expected) << i;
        EXPECT_EQ(GetPixel(dcs[i], (i + 1) % 16, i / 16 % 16), 0u) << i;
    }
    for (int i = 0; i < COUNT; ++i) {
        EXPECT_EQ(surfaces[i]->ReleaseDC(dcs[i]), DD_OK);
        surfaces[i]->Release();
    }
}

// When every slot is taken, no context is made, and a freed slot is used
// again.
TEST_F(GdiHandles, AFullTableRefusesNewContexts) {
    std::vector<HDC> dcs;
    for (size_t i = 0; i < Platform::DC_SLOT_COUNT + 1; ++i) {
        HDC dc = CreateCompatibleDC(nullptr);
        if (!dc) break;
        dcs.push_back(dc);
    }
    EXPECT_LE(dcs.size(), Platform::DC_SLOT_COUNT);
    EXPECT_GT(dcs.size(), Platform::DC_SLOT_COUNT - 16) << "others may hold a few";
    IDirectDrawSurface7* surface = Surface(16, 16, RGB565);
    ASSERT_NE(surface, nullptr);
    HDC dc = nullptr;
    EXPECT_EQ(surface->GetDC(&dc), DDERR_CANTCREATEDC);
    EXPECT_EQ(dc, nullptr);
    ASSERT_TRUE(DeleteDC(dcs.back()));
    dcs.pop_back();
    ASSERT_EQ(surface->GetDC(&dc), DD_OK);
    EXPECT_EQ(SetPixel(dc, 15, 15, RGB(0, 255, 0)), RGB(0, 252, 0));
    surface->ReleaseDC(dc);
    surface->Release();
    for (HDC d : dcs) EXPECT_TRUE(DeleteDC(d));
}

// A memory context draws on the bitmap selected into it, within its size.
TEST_F(GdiHandles, MemoryContextsFollowTheirBitmap) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HBITMAP small = CreateCompatibleBitmap(dc, 4, 4);
    HBITMAP large = CreateCompatibleBitmap(dc, 8, 8);
    ASSERT_TRUE(small && large);
    HGDIOBJ original = SelectObject(dc, small);
    EXPECT_EQ(SetPixel(dc, 3, 3, RGB(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(SetPixel(dc, 4, 0, RGB(1, 2, 3)), CLR_INVALID);
    SelectObject(dc, large);
    EXPECT_EQ(SetPixel(dc, 4, 0, RGB(4, 5, 6)), RGB(4, 5, 6));
    EXPECT_EQ(GetPixel(dc, 3, 3), 0u) << "the large bitmap is untouched there";
    SelectObject(dc, small);
    EXPECT_EQ(GetPixel(dc, 3, 3), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(dc, 4, 0), CLR_INVALID);
    SelectObject(dc, original);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(small));
    EXPECT_TRUE(DeleteObject(large));
}

}  // namespace
