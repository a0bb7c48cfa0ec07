// Norvik's GDI declarations: device contexts on surfaces and in memory,
// bitmaps, pens, brushes, fonts and text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: the rows run top down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

#define BI_RGB 0
#define DIB_RGB_COLORS 0

struct ABC {
    int abcA;
    UINT abcB;
    int abcC;
};

struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

#define IMAGE_BITMAP 0
#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
#define LR_CREATEDIBSECTION 0x00002000

#define SRCCOPY 0x00CC0020u
#define CLR_INVALID 0xFFFFFFFFu

#define PS_SOLID 0
#define PS_NULL 5

#define TRANSPARENT 1
#define OPAQUE 2

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400

#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

// Device contexts. A null source for CreateCompatibleDC means the screen.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int which);
int GetObjectA(HGDIOBJ object, int size, LPVOID out);

// Bitmaps. The program has no resources: a look-up in a module finds nothing.
HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int width, int height, UINT flags);
HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

// Pixels and blits. COLORREF is 0x00BBGGRR. GetPixel and SetPixel are
// defined inline below.
inline COLORREF GetPixel(HDC dc, int x, int y);
inline COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sx, int sy,
            DWORD rop);
BOOL StretchBlt(HDC destination, int x, int y, int width, int height, HDC source, int sx, int sy,
                int sourceWidth, int sourceHeight, DWORD rop);
// Copies a device-independent bitmap of 24 or 32 bits a pixel (blue, green,
// red bytes; rows padded to 4 bytes) to the context, each pixel stored as
// SetPixel stores its colour. Whole bitmaps only: the source rectangle is
// (0, 0) and the bits hold every row (startScan 0, lines = the height).
// Returns the rows copied, 0 when refused.
int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int sourceX, int sourceY,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                      UINT colourUse);

// Pens, brushes and shapes.
HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);

// Text.
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR faceName);
// Returns the height of the drawn text; format 0 (left, top) or DT_CENTER,
// also DT_RIGHT, DT_VCENTER with DT_SINGLELINE and DT_CALCRECT.
int DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
BOOL GetCharABCWidthsA(HDC dc, UINT first, UINT last, ABC* widths);
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size);
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);

namespace Platform {
// Every device context owns a slot of one fixed table; its handle names the
// slot and the slot's generation, so a handle is decoded with a shift and a
// mask and a stale or foreign handle never matches its slot. The pixel calls
// read the slot directly: painting a texture takes thousands of them.
struct CDcTarget {
    uintptr_t handle;  // the live handle of this slot; 0 while the slot is free
    uint8_t* pixels;
    int32_t pitch;
    // The extent the inline pixel calls may store to: the context's size when
    // it draws to 5-6-5 pixels, 0 x 0 otherwise (every other format, and
    // every refused call, goes through the out-of-line calls).
    uint32_t fastWidth;
    uint32_t fastHeight;
    uint32_t unused;
};
constexpr int DC_HANDLE_SLOT_SHIFT = 4;
constexpr size_t DC_SLOT_COUNT = size_t{1} << 16;
// The table, maintained by gdi.cpp.
extern CDcTarget dcTargets[DC_SLOT_COUNT];
COLORREF GetPixelOutOfLine(HDC dc, int x, int y);
COLORREF SetPixelOutOfLine(HDC dc, int x, int y, COLORREF colour);

// The slot of a live 5-6-5 device context holding (x, y), or null.
inline const CDcTarget* Rgb565Target(HDC dc, int x, int y) {
    auto handle = reinterpret_cast<uintptr_t>(dc);
    const CDcTarget* target = &dcTargets[(handle >> DC_HANDLE_SLOT_SHIFT) & (DC_SLOT_COUNT - 1)];
    if (target->handle != handle || static_cast<uint32_t>(x) >= target->fastWidth ||
        static_cast<uint32_t>(y) >= target->fastHeight)
        return nullptr;
    return target;
}

// A bitmap decoded from the bytes of a bitmap file, as LoadImageA makes it
// from a file; null for anything that is not a bitmap it can decode.
HBITMAP BitmapFromMemory(const void* data, size_t size);
}  // namespace Platform

inline COLORREF GetPixel(HDC dc, int x, int y) {
    const Platform::CDcTarget* target = Platform::Rgb565Target(dc, x, y);
    if (!target) return Platform::GetPixelOutOfLine(dc, x, y);
    uint32_t v = reinterpret_cast<const uint16_t*>(target->pixels + y * target->pitch)[x];
    return ((v >> 8) & 0xF8) | ((v << 5) & 0xFC00) | ((v & 0x1F) << 19);
}

// Returns the colour the pixel now holds, reduced to 5-6-5 without reading
// it back.
inline COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
    const Platform::CDcTarget* target = Platform::Rgb565Target(dc, x, y);
    if (!target) return Platform::SetPixelOutOfLine(dc, x, y, colour);
    // Rows and pixels are 2-byte aligned.
    reinterpret_cast<uint16_t*>(target->pixels + y * target->pitch)[x] = static_cast<uint16_t>(
        ((colour & 0xF8) << 8) | ((colour >> 5) & 0x07E0) | ((colour >> 19) & 0x1F));
    return colour & 0xF8FCF8;
}
