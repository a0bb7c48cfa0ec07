#!/usr/bin/env python3
"""Writes the bitmap fixtures of the GDI tests: one 7 x 5 image in every
kind of Windows bitmap file that image editors write, and damaged files.

Pixel (x, y), y = 0 the top row, has palette index (x + 2 * y) % colours."""
import struct

W, H = 7, 5


def palette(i):
    return ((i * 37) & 255, (i * 91 + 20) & 255, (i * 53 + 200) & 255)


def index(x, y, colours):
    return (x + 2 * y) % colours


def info_header(bits, compression, image_size, colours_used=0, top_down=False, size=40,
                masks=None):
    h = struct.pack('<IiiHHIIiiII', size, W, -H if top_down else H, 1, bits, compression,
                    image_size, 2835, 2835, colours_used, 0)
    if size >= 52:
        r, g, b, a = masks if masks else (0, 0, 0, 0)
        h += struct.pack('<IIII', r, g, b, a)
    if size >= 108:
        h += struct.pack('<I', 0x73524742) + b'\0' * 36 + struct.pack('<III', 0, 0, 0)
    if size >= 124:
        h += struct.pack('<IIII', 4, 0, 0, 0)
    return h


def file_with(header, extra, pixels):
    offset = 14 + len(header) + len(extra)
    return b'BM' + struct.pack('<IHHI', offset + len(pixels), 0, 0, offset) + header + extra + \
        pixels


def rows(bottom_up=True):
    return range(H - 1, -1, -1) if bottom_up else range(H)


def pad(row):
    return row + b'\0' * ((4 - len(row) % 4) % 4)


def paletted(bits, colours):
    data = b''
    for y in rows():
        value, count, row = 0, 0, b''
        for x in range(W):
            value = (value << bits) | index(x, y, colours)
            count += bits
            if count == 8:
                row += bytes([value])
                value, count = 0, 0
        if count:
            row += bytes([value << (8 - count)])
        data += pad(row)
    table = b''.join(bytes([b, g, r, 0]) for r, g, b in map(palette, range(colours)))
    return file_with(info_header(bits, 0, len(data), colours), table, data)


def rle8():
    data = b''
    for y in rows():
        xs = [index(x, y, 16) for x in range(W)]
        data += bytes([0, W]) + bytes(xs) + b'\0'  # absolute mode, padded to a word
        data += bytes([0, 0])  # end of line
    data += bytes([0, 1])  # end of bitmap
    table = b''.join(bytes([b, g, r, 0]) for r, g, b in map(palette, range(16)))
    return file_with(info_header(8, 1, len(data), 16), table, data)


def rle4():
    data = b''
    for y in rows():
        xs = [index(x, y, 16) for x in range(W)]
        # Encoded runs of two pixels each: count, then the two nibbles.
        x = 0
        while x < W:
            n = min(2, W - x)
            a = xs[x]
            b = xs[x + 1] if n == 2 else 0
            data += bytes([n, (a << 4) | b])
            x += n
        data += bytes([0, 0])
    data += bytes([0, 1])
    table = b''.join(bytes([b, g, r, 0]) for r, g, b in map(palette, range(16)))
    return file_with(info_header(4, 2, len(data), 16), table, data)


def rgb(x, y):
    return palette(index(x, y, 16))


def sixteen(bitfields):
    data = b''
    for y in rows():
        row = b''
        for x in range(W):
            r, g, b = rgb(x, y)
            if bitfields:
                v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
            else:
                v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
            row += struct.pack('<H', v)
        data += pad(row)
    if bitfields:
        return file_with(info_header(16, 3, len(data)), struct.pack('<III', 0xF800, 0x07E0, 0x001F),
                         data)
    return file_with(info_header(16, 0, len(data)), b'', data)


def truecolour(bits, top_down=False, size=40, bitfields=False):
    data = b''
    for y in rows(not top_down):
        row = b''
        for x in range(W):
            r, g, b = rgb(x, y)
            row += bytes([b, g, r]) + (b'\xff' if bits == 32 else b'')
        data += pad(row)
    compression = 3 if bitfields else 0
    if bitfields and size == 40:
        return file_with(info_header(bits, 3, len(data)),
                         struct.pack('<III', 0xFF0000, 0xFF00, 0xFF), data)
    masks = (0xFF0000, 0xFF00, 0xFF, 0) if bitfields else None
    return file_with(info_header(bits, compression, len(data), 0, top_down, size, masks), b'', data)


def core24():
    data = b''
    for y in rows():
        row = b''
        for x in range(W):
            r, g, b = rgb(x, y)
            row += bytes([b, g, r])
        data += pad(row)
    header = struct.pack('<IHHHH', 12, W, H, 1, 24)
    return file_with(header, b'', data)


files = {
    'pal1.bmp': paletted(1, 2),
    'pal4.bmp': paletted(4, 16),
    'pal8.bmp': paletted(8, 16),
    'rle4.bmp': rle4(),
    'rle8.bmp': rle8(),
    'rgb555.bmp': sixteen(False),
    'rgb565.bmp': sixteen(True),
    'rgb24.bmp': truecolour(24),
    'rgb24topdown.bmp': truecolour(24, top_down=True),
    'rgb32.bmp': truecolour(32),
    'rgb32fields.bmp': truecolour(32, bitfields=True),
    'core24.bmp': core24(),
    'v4rgb24.bmp': truecolour(24, size=108),
    'v5rgb24.bmp': truecolour(24, size=124),
}
good = files['rgb24.bmp']
files['damaged_truncated.bmp'] = good[:len(good) - 40]
files['damaged_header.bmp'] = good[:30]
huge = bytearray(good)
struct.pack_into('<ii', huge, 18, 100000, 100000)
files['damaged_size.bmp'] = bytes(huge)
bad_rle = bytearray(files['rle8.bmp'])
offset = struct.unpack_from('<I', bad_rle, 10)[0]
bad_rle[offset:offset + 4] = bytes([255, 3, 255, 3])  # runs past the end of the row
files['damaged_rle8.bmp'] = bytes(bad_rle)
bad_offset = bytearray(good)
struct.pack_into('<I', bad_offset, 10, 0x7FFFFFF0)
files['damaged_offset.bmp'] = bytes(bad_offset)
for name, data in files.items():
    with open(name, 'wb') as f:
        f.write(data)
