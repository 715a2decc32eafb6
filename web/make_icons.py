#!/usr/bin/env python3
"""Draws the page's app icons, a floppy disk on a blue tile, as PNG files of
192 and 512 pixels (the sizes a web manifest needs): make_icons.py FOLDER.

The picture is a few shapes on a 512-unit grid, tested pixel by pixel; the
PNG is written with zlib (deflate and the chunks' CRC32)."""
import os
import struct
import sys
import zlib

BLUE = (0x1F, 0x5F, 0xA8, 255)
WHITE = (255, 255, 255, 255)
LABEL = (0xD6, 0xE4, 0xF5, 255)
NONE = (0, 0, 0, 0)


def colour(x, y):
    """The colour at (x, y) on the 512-unit grid."""
    # The tile: a square with corners rounded by 96 units.
    cx = min(max(x, 96), 416)
    cy = min(max(y, 96), 416)
    if (x - cx) ** 2 + (y - cy) ** 2 > 96 ** 2:
        return NONE
    # The disk: 112..416 across, 96..416 down, its top right corner cut.
    if not (112 <= x < 416 and 96 <= y < 416) or x - y > 264:
        return BLUE
    if 176 <= x < 336 and y < 208:  # the shutter, with its window
        return WHITE if 288 <= x < 320 and 112 <= y < 192 else BLUE
    if 160 <= x < 368 and y >= 280:  # the label, with two lines of writing
        return BLUE if 184 <= x < 344 and (312 <= y < 324 or 344 <= y < 356) else LABEL
    return WHITE


def png(size):
    rows = []
    for row in range(size):
        line = bytearray([0])  # filter type: none
        for column in range(size):
            line.extend(colour((column + 0.5) * 512 / size, (row + 0.5) * 512 / size))
        rows.append(bytes(line))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for size in (192, 512):
    with open(os.path.join(folder, f"icon-{size}.png"), "wb") as f:
        f.write(png(size))
