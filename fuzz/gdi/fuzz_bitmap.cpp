// Any bytes as a bitmap file: decoded, measured and stretched onto a small
// 16-bit surface.
#include <cstddef>
#include <cstdint>

#include "platform/ddraw.h"
#include "platform/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HBITMAP bitmap = Platform::BitmapFromMemory(data, size);
    if (!bitmap) return 0;
    BITMAP info{};
    GetObjectA(bitmap, sizeof(info), &info);
    static IDirectDraw7* dd = [] {
        void* created = nullptr;
        DirectDrawCreateEx(nullptr, &created, IID_IDirectDraw7, nullptr);
        auto* object = static_cast<IDirectDraw7*>(created);
        object->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        return object;
    }();
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = 24;
    desc.dwHeight = 16;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7* surface = nullptr;
    if (dd->CreateSurface(&desc, &surface, nullptr) == DD_OK) {
        HDC target = nullptr;
        if (surface->GetDC(&target) == DD_OK) {
            HDC memory = CreateCompatibleDC(nullptr);
            HGDIOBJ previous = SelectObject(memory, bitmap);
            StretchBlt(target, 0, 0, 24, 16, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
            StretchBlt(target, 20, 10, -30, 9, memory, info.bmWidth - 1, 0, -info.bmWidth, 3,
                       SRCCOPY);
            GetPixel(memory, info.bmWidth - 1, info.bmHeight - 1);
            SelectObject(memory, previous);
            DeleteDC(memory);
            surface->ReleaseDC(target);
        }
        surface->Release();
    }
    DeleteObject(bitmap);
    return 0;
}
