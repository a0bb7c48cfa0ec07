// 2D drawing on the display: blits and colour fills onto the back buffer,
// colour conversion to the display format, and off-screen image surfaces.
#include "framework/application.h"
#include "platform/gdi.h"

uint32_t CApplication::Draw(const RECT* destination, IDirectDrawSurface7* source,
                            const RECT* sourceRect, DWORD flags, DWORD colour) {
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = colour;
    fx.ddckSrcColorkey.dwColorSpaceLowValue = colour;
    fx.ddckSrcColorkey.dwColorSpaceHighValue = colour;
    if (!backBuffer || FAILED(backBuffer->Blt(const_cast<RECT*>(destination), source,
                                              const_cast<RECT*>(sourceRect), flags, &fx)))
        throw CError("Draw: Blt failed.");
    return 0;
}

uint32_t CApplication::ColourToPixel(float red, float green, float blue,
                                     const DDPIXELFORMAT* format) {
    const DDPIXELFORMAT* used = format ? format : &displayFormat;
    if (!primarySurface) return 0;
    if (!CountBits(used->dwRBitMask) || !CountBits(used->dwGBitMask) ||
        !CountBits(used->dwBBitMask)) {
        displayFormat.dwSize = sizeof(DDPIXELFORMAT);
        primarySurface->GetPixelFormat(&displayFormat);
        used = &displayFormat;
    }
    DWORD r = CountBits(used->dwRBitMask);
    DWORD g = CountBits(used->dwGBitMask);
    DWORD b = CountBits(used->dwBBitMask);
    // Channels wider than 8 bits have no maximum under this rule.
    auto maximum = [](DWORD bits) { return bits > 8 ? 0u : 0xFFu >> (8 - bits); };
    auto scale = [](DWORD max, float fraction) {
        float value = static_cast<float>(max) * fraction;
        if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0u;
        return static_cast<DWORD>(static_cast<int32_t>(value));
    };
    DWORD red32 = scale(maximum(r), red), green32 = scale(maximum(g), green);
    DWORD blue32 = scale(maximum(b), blue);
    auto shift = [](DWORD value, DWORD bits) { return bits >= 32 ? 0u : value << bits; };
    return (shift(red32, g + b) & used->dwRBitMask) | (shift(green32, b) & used->dwGBitMask) |
           (blue32 & used->dwBBitMask);
}

DWORD CApplication::CountBits(DWORD mask) {
    DWORD count = 0;
    for (; mask; mask &= mask - 1) ++count;
    return count;
}

IDirectDrawSurface7* CApplication::CreateImage(DWORD width, DWORD height, COLORREF colour) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.dwWidth = width;
    desc.dwHeight = height;
    if (!directDraw) throw CError("CreateImage: DirectDraw interface in not available.");
    IDirectDrawSurface7* surface = nullptr;
    if (FAILED(directDraw->CreateSurface(&desc, &surface, nullptr)) || !surface)
        throw CError("CreateImage: Cannot create a surface.");
    HDC dc = nullptr;
    if (FAILED(surface->GetDC(&dc)) || !dc) {
        surface->Release();
        throw CError("CreateImage: Failed to aquire a device content.");
    }
    SelectSolidPen(dc, 0, colour);
    SelectSolidBrush(dc, colour);
    Rectangle(dc, 0, 0, static_cast<int>(width), static_cast<int>(height));
    // Give the stock objects back so that the fill's pen and brush can go.
    DeleteObject(SelectObject(dc, GetStockObject(BLACK_PEN)));
    DeleteObject(SelectObject(dc, GetStockObject(WHITE_BRUSH)));
    surface->ReleaseDC(dc);
    return surface;
}

IDirectDrawSurface7* CApplication::LoadImage(const char* name, int width, int height) {
    HBITMAP bitmap = LoadBitmapA(instance, name);
    if (!bitmap)
        bitmap = static_cast<HBITMAP>(
            LoadImageA(instance, name, IMAGE_BITMAP, width, height, LR_CREATEDIBSECTION));
    if (!bitmap)
        bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, name, IMAGE_BITMAP, width, height,
                                                 LR_CREATEDIBSECTION | LR_LOADFROMFILE));
    if (!bitmap) throw CError("LoadImage: File not found.");

    BITMAP info{};
    GetObjectA(bitmap, sizeof(info), &info);
    if (width == 0) width = info.bmWidth;
    if (height == 0) height = info.bmHeight;

    IDirectDrawSurface7* surface = nullptr;
    try {
        surface = CreateImage(static_cast<DWORD>(width), static_cast<DWORD>(height), 0);
    } catch (CError&) {
        DeleteObject(bitmap);
        throw;
    }
    if (!surface) {
        DeleteObject(bitmap);
        throw CError("LoadImage: Failed to create surface.");
    }
    HDC memory = CreateCompatibleDC(nullptr);
    if (!memory) {
        surface->Release();
        DeleteObject(bitmap);
        throw CError("LoadImage: Failed to create a cmpatible device content.");
    }
    HGDIOBJ previous = SelectObject(memory, bitmap);
    HDC dc = nullptr;
    if (FAILED(surface->GetDC(&dc)) || !dc) {
        surface->Release();
        SelectObject(memory, previous);
        DeleteDC(memory);
        DeleteObject(bitmap);
        throw CError("LoadImage: Failed to aquire a device content.");
    }
    StretchBlt(dc, 0, 0, width, height, memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    surface->ReleaseDC(dc);
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
    return surface;
}

uint32_t CApplication::SelectSolidPen(HDC dc, int width, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, width, colour);
    if (!pen) return 1;
    HGDIOBJ old = SelectObject(dc, pen);
    if (!old) {
        DeleteObject(pen);
        return 1;
    }
    return DeleteObject(old) ? 0 : 2;
}

uint32_t CApplication::SelectSolidBrush(HDC dc, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    if (!brush) return 1;
    HGDIOBJ old = SelectObject(dc, brush);
    if (!old) {
        DeleteObject(brush);
        return 1;
    }
    return DeleteObject(old) ? 0 : 2;
}
