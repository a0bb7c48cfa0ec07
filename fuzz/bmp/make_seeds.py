#!/usr/bin/env python3
"""Writes the seed bitmaps of fuzz_bmp (fuzz/corpus/fuzz_bmp/): small valid
files of the kinds texture files come in. Usage: make_seeds.py OUTPUT-FOLDER"""
import os
import struct
import sys


def bmp(width, height, bits, rows, palette=b"", compression=0, masks=b"", core=False):
    """rows: the pixel bytes of each stored row, unpadded, in file order."""
    data = b""
    if compression in (1, 2):  # run-length data is passed whole
        data = rows
    else:
        for row in rows:
            data += row + b"\0" * (-len(row) % 4)
    if core:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data),
                           2835, 2835, len(palette) // 4, 0)
    offset = 14 + len(info) + len(masks) + len(palette)
    head = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    return head + info + masks + palette + data


def rgb24(w, h):
    return [b"".join(bytes((x * 40 % 256, y * 60 % 256, (x + y) * 20 % 256)) for x in range(w))
            for y in range(h)]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    grey = b"".join(bytes((i, i, i, 0)) for i in range(256))
    seeds = {
        "rgb24_4x4.bmp": bmp(4, 4, 24, rgb24(4, 4)),
        "rgb24_odd_3x5.bmp": bmp(3, 5, 24, rgb24(3, 5)),
        "rgb24_topdown_4x2.bmp": bmp(4, -2, 24, rgb24(4, 2)),
        "rgb32_2x2.bmp": bmp(2, 2, 32, [b"\x10\x20\x30\0\x40\x50\x60\0"] * 2),
        "pal8_4x4.bmp": bmp(4, 4, 8, [bytes(y * 64 + x * 16 for x in range(4)) for y in range(4)],
                            palette=grey),
        "pal4_5x3.bmp": bmp(5, 3, 4, [b"\x01\x23\x40"] * 3,
                            palette=b"".join(bytes((i * 16, 255 - i * 16, i * 8, 0))
                                             for i in range(16))),
        "mono_9x2.bmp": bmp(9, 2, 1, [b"\xAA\x80", b"\x55\x00"],
                            palette=b"\0\0\0\0\xff\xff\xff\0"),
        "rgb565_2x2.bmp": bmp(2, 2, 16, [b"\x00\xF8\xE0\x07", b"\x1F\x00\xFF\xFF"],
                              compression=3, masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)),
        "rgb555_3x1.bmp": bmp(3, 1, 16, [b"\x00\x7C\xE0\x03\x1F\x00"]),
        "rle8_4x2.bmp": bmp(4, 2, 8, b"\x04\x01\x00\x00\x02\x02\x02\x03\x00\x01",
                            palette=grey[:16], compression=1),
        "core24_2x2.bmp": bmp(2, 2, 24, rgb24(2, 2), core=True),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
