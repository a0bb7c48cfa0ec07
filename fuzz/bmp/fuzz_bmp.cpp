// Fuzzes LoadImageA(LR_LOADFROMFILE) on a bitmap file read through the
// drive mapping, then what texture loading does with the result: the size
// from GetObjectA, pixels read back, and a stretched copy into a small
// bitmap. The input's last byte picks the size asked for (0 x 0 keeps the
// file's own), so the rescaling road is fuzzed as well. Headers that claim
// more than a megapixel are skipped: the reader accepts up to 64 M pixels
// from a file of any length, and decoding such a picture takes a second,
// which would leave the fuzzer a handful of executions per run.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/gdi.h"
#include "platform/win32.h"
#include "tests/support/temp_drive.h"

namespace {

const std::string& DriveFolder() {
    static const CTempDrive drive("norvik_fuzz_bmp");
    static const std::string folder = drive.folder.string();
    return folder;
}

// The picture size the header claims, in pixels (0 when it has none).
int64_t ClaimedPixels(const uint8_t* data, size_t size) {
    if (size < 26) return 0;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | (data[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (u32(14) == 12) return int64_t{u16(18)} * u16(20);
    int64_t width = static_cast<int32_t>(u32(18)), height = static_cast<int32_t>(u32(22));
    return (width < 0 ? -width : width) * (height < 0 ? -height : height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ClaimedPixels(data, size) > (int64_t{1} << 20)) return 0;
    std::ofstream(DriveFolder() + "/fuzz.bmp", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const uint8_t pick = size ? data[size - 1] : 0;
    const int asked = (pick & 3) == 0 ? 0 : 1 + (pick >> 2) % 64;
    auto bitmap = static_cast<HBITMAP>(
        LoadImageA(nullptr, "C:\\FUZZ.BMP", IMAGE_BITMAP, asked, asked, LR_LOADFROMFILE));
    if (!bitmap) return 0;
    BITMAP info{};
    if (GetObjectA(bitmap, sizeof(info), &info) != sizeof(info)) __builtin_trap();
    if (info.bmWidth <= 0 || info.bmHeight <= 0) __builtin_trap();
    if (asked && (info.bmWidth != asked || info.bmHeight != asked)) __builtin_trap();

    HDC source = CreateCompatibleDC(nullptr);
    HDC target = CreateCompatibleDC(nullptr);
    HBITMAP small = CreateCompatibleBitmap(source, 16, 16);
    HGDIOBJ oldSource = SelectObject(source, bitmap);
    HGDIOBJ oldTarget = SelectObject(target, small);
    const int w = info.bmWidth, h = info.bmHeight;
    const int xs[] = {0, w / 2, w - 1, w, -1};
    const int ys[] = {0, h / 2, h - 1, h, -1};
    for (int x : xs)
        for (int y : ys) {
            COLORREF c = GetPixel(source, x, y);
            bool inside = x >= 0 && y >= 0 && x < w && y < h;
            if (inside == (c == CLR_INVALID)) __builtin_trap();
        }
    StretchBlt(target, 0, 0, 16, 16, source, 0, 0, w, h, SRCCOPY);
    StretchBlt(target, 15, 15, -16, -16, source, w / 3, h / 3, w, h, SRCCOPY);
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    DeleteDC(source);
    DeleteDC(target);
    DeleteObject(small);
    DeleteObject(bitmap);
    return 0;
}
