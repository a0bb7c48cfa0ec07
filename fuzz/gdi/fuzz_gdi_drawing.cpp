// Any bytes as a sequence of GDI and blit calls with their arguments: fonts
// of any height, text in any format and rectangle, lines, fills, pixels and
// blits between surfaces of two formats.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ddraw.h"
#include "platform/gdi.h"

namespace {

class CReader {
public:
    CReader(const uint8_t* data, size_t size) : data(data), size(size) {}
    template <class T>
    T Take() {
        T value{};
        size_t n = offset < size ? (sizeof(T) < size - offset ? sizeof(T) : size - offset) : 0;
        if (n) std::memcpy(&value, data + offset, n);
        offset += sizeof(T);
        return value;
    }
    bool Empty() const { return offset >= size; }

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};

IDirectDrawSurface7* Surface(IDirectDraw7* dd, DWORD bits) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = 37;
    desc.dwHeight = 23;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = bits;
    desc.ddpfPixelFormat.dwRBitMask = bits == 32 ? 0xFF0000 : 0xF800;
    desc.ddpfPixelFormat.dwGBitMask = bits == 32 ? 0xFF00 : 0x07E0;
    desc.ddpfPixelFormat.dwBBitMask = bits == 32 ? 0xFF : 0x1F;
    IDirectDrawSurface7* s = nullptr;
    dd->CreateSurface(&desc, &s, nullptr);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static IDirectDraw7* dd = [] {
        void* created = nullptr;
        DirectDrawCreateEx(nullptr, &created, IID_IDirectDraw7, nullptr);
        auto* object = static_cast<IDirectDraw7*>(created);
        object->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        return object;
    }();
    static IDirectDrawSurface7* narrow = Surface(dd, 16);
    static IDirectDrawSurface7* wide = Surface(dd, 32);
    CReader in(data, size);
    HDC dc = nullptr;
    if (narrow->GetDC(&dc) != DD_OK) return 0;
    HFONT font = nullptr;
    for (int step = 0; step < 16 && !in.Empty(); ++step) {
        uint8_t op = in.Take<uint8_t>();
        int a = in.Take<int16_t>(), b = in.Take<int16_t>(), c = in.Take<int16_t>(),
            d = in.Take<int16_t>();
        switch (op % 8) {
            case 0: {
                const char* faces[] = {"", "Arial", "Courier New", "No Such Face", "System"};
                HFONT next = CreateFontA(a % 300, 0, 0, 0, (b & 1) ? FW_BOLD : FW_NORMAL, c & 1, 0,
                                         0, ANSI_CHARSET, 0, 0, static_cast<DWORD>(d & 7), 0,
                                         faces[(op >> 3) % 5]);
                if (next) {
                    HGDIOBJ old = SelectObject(dc, next);
                    if (old && old != static_cast<HGDIOBJ>(font)) DeleteObject(old);
                    if (font) DeleteObject(font);
                    font = next;
                }
                break;
            }
            case 1: {
                char text[24];
                for (char& ch : text) ch = static_cast<char>(in.Take<uint8_t>());
                RECT rect{a % 100, b % 100, c % 100, d % 100};
                DrawTextA(dc, text, static_cast<int>(op >> 3) % 24, &rect,
                          static_cast<UINT>(in.Take<uint16_t>()) & 0x53F);
                break;
            }
            case 2: {
                POINT points[3] = {{a % 200, b % 200}, {c % 200, d % 200}, {b % 50, a % 50}};
                HPEN pen = CreatePen(PS_SOLID, (op >> 3) % 40, static_cast<COLORREF>(a * b));
                HGDIOBJ old = SelectObject(dc, pen);
                Polyline(dc, points, 3);
                SelectObject(dc, old);
                DeleteObject(pen);
                break;
            }
            case 3: {
                RECT rect{a % 100, b % 100, c % 100, d % 100};
                HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(c * d));
                FillRect(dc, &rect, brush);
                HGDIOBJ old = SelectObject(dc, brush);
                Rectangle(dc, a % 100, b % 100, c % 100, d % 100);
                SelectObject(dc, old);
                DeleteObject(brush);
                break;
            }
            case 4:
                SetPixel(dc, a, b, static_cast<COLORREF>(c));
                GetPixel(dc, c, d);
                break;
            case 5: {
                ABC widths[256];
                UINT first = static_cast<uint8_t>(a), last = static_cast<uint8_t>(b);
                GetCharABCWidthsA(dc, first, last, widths);
                break;
            }
            case 6: {
                RECT to{a % 64, b % 64, c % 64, d % 64}, from{b % 64, a % 64, d % 64, c % 64};
                narrow->ReleaseDC(dc);
                wide->Blt(&to, narrow, &from, (op & 0x80) ? DDBLT_KEYSRCOVERRIDE : 0, nullptr);
                narrow->Blt(&from, wide, nullptr, 0, nullptr);
                if (narrow->GetDC(&dc) != DD_OK) dc = nullptr;
                if (dc && font) SelectObject(dc, font);
                break;
            }
            default:
                SetBkMode(dc, (op & 8) ? TRANSPARENT : OPAQUE);
                SetTextColor(dc, static_cast<COLORREF>(a));
                break;
        }
        if (!dc) break;
    }
    if (dc) {
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        narrow->ReleaseDC(dc);
    }
    if (font) DeleteObject(font);
    return 0;
}
