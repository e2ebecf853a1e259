#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""ico_to_png.py ICON FOLDER: writes every image of the Windows icon group ICON as
FOLDER/<size>.png. Frames stored as PNG are copied; 32-bit bitmap frames (bottom-up BGRA, with
their mask after them) become RGBA PNGs. Other bit depths are refused."""
import os
import struct
import sys
import zlib


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    raw = b''.join(b'\0' + row for row in rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def bitmap_to_png(data):
    header_size, width, double_height, _, bits = struct.unpack_from('<IiiHH', data)
    height = double_height // 2
    if bits != 32 or width <= 0 or height <= 0:
        raise ValueError('only 32-bit icon bitmaps are handled (got %d bits)' % bits)
    stride = width * 4
    pixels = data[header_size:header_size + stride * height]
    if len(pixels) != stride * height:
        raise ValueError('icon bitmap cut short')
    rows = []
    for y in range(height - 1, -1, -1):  # stored bottom-up
        row = bytearray(pixels[y * stride:(y + 1) * stride])
        row[0::4], row[2::4] = row[2::4], row[0::4]  # BGRA to RGBA
        rows.append(bytes(row))
    return width, png(width, height, rows)


def main():
    icon, folder = sys.argv[1:3]
    data = open(icon, 'rb').read()
    reserved, kind, count = struct.unpack_from('<HHH', data)
    if reserved != 0 or kind != 1:
        sys.exit('%s is not an icon file' % icon)
    os.makedirs(folder, exist_ok=True)
    for index in range(count):
        width, _, _, _, _, _, size, offset = struct.unpack_from('<BBBBHHII', data, 6 + 16 * index)
        frame = data[offset:offset + size]
        if frame.startswith(b'\x89PNG'):
            width = struct.unpack_from('>I', frame, 16)[0]
        else:
            width, frame = bitmap_to_png(frame)
        with open(os.path.join(folder, '%d.png' % width), 'wb') as out:
            out.write(frame)


if __name__ == '__main__':
    main()
